#!/usr/bin/env python3
"""Exports over the socket, driven from outside as the editor drives them: `lumora serve` runs as
its own process and each request is one line on a connection of its own. The export check lists
what blocks an export; "export_document" and "export_decks" write PNG and PDF files with their
reports under the export root; the PDFs are read back with the poppler tools and qpdf; and a
bounded loop of kill -9 during exports never leaves a partial file under its final name nor a
report naming a file that is not there.

usage: export_checks.py LUMORA DOCENGINE KILLS
"""

import base64
import glob
import hashlib
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from service_client import Service, check, failures

LUMORA, DOCENGINE, KILLS = sys.argv[1], sys.argv[2], int(sys.argv[3])


def png_bytes(width, height, rgb):
    """A small opaque PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def image(url, **more):
    return dict({"type": "rectangle", "width": 40, "height": 40, "fill": {"type": "image", "url": url}}, **more)


# Two enabled slides of 1920 × 1080 and 300 × 200 and a disabled one holding the images that
# cannot be found; a deck over all three, one over the disabled slide alone.
DECK = {"version": "2.8",
        "metadata": {"tessary": {"version": 1,
                                 "decks": [{"id": "d1", "name": "a - b", "nodeIds": ["s1", "s2", "s3"]},
                                           {"id": "d2", "name": "Hidden", "nodeIds": ["s3"]}]}},
        "children": [
            {"id": "s1", "type": "frame", "name": "Opening", "width": 1920, "height": 1080, "layout": "none",
             "fill": "#ffffff",
             "children": [{"id": "title", "type": "text", "content": "Quarterly review", "fontSize": 96,
                           "x": 100, "y": 100, "fill": "#112233"},
                          {"id": "frame-7", "type": "frame", "x": 1800, "y": 900, "width": 300, "height": 100,
                           "fill": "#3366cc", "layout": "none",
                           "children": [{"id": "inner", "type": "rectangle", "width": 10, "height": 10}]}]},
            {"id": "s2", "type": "frame", "width": 300, "height": 200, "layout": "none", "fill": "#eeeeee",
             "children": [dict(image("img/a%20b.png"), id="photo", x=20, y=20),
                          {"id": "caption", "type": "text", "content": "Second slide", "x": 20, "y": 100,
                           "fontSize": 24, "fill": "#000000"}]},
            {"id": "s3", "type": "frame", "width": 300, "height": 200, "enabled": False, "layout": "none",
             "children": [dict(image("../outside.png"), id="escaping"),
                          dict(image("https://example.com/never.png"), id="remote")]}]}


def open_file(service, root, name, document):
    with open(os.path.join(root, name), "w") as file:
        json.dump(document, file)
    return service.ok("open " + name, {"method": "open_document", "path": os.path.join(root, name)}).get("documentId")


def sha256_file(path):
    out = subprocess.run(["sha256sum", path], capture_output=True, text=True).stdout
    return out.split()[0] if out else None


def receipts(folder):
    return sorted(glob.glob(os.path.join(folder, ".lumora-receipts", "*.json")))


def preflight(service, root, workspace):
    doc = open_file(service, root, "deck.pen", DECK)
    report = service.ok("preflight", {"method": "preflight_document", "documentId": doc, "expectedRevision": "0"})
    roots = {entry.get("id"): entry for entry in report.get("roots", [])}
    check("preflight roots", list(roots) == ["s1", "s2"], str(report)[:300])
    check("preflight ready", report.get("ready") is True and report.get("missingNodeIds") == []
          and report.get("revision") == 0, str(report)[:300])
    issue = {"message": "frame-7 extends beyond the page bounds", "path": "frame-7"}
    check("preflight issue", issue in roots.get("s1", {}).get("issues", []), str(roots.get("s1"))[:300])
    check("preflight name", roots.get("s1", {}).get("name") == "Opening" and roots.get("s2", {}).get("name") is None)
    assets = {entry["url"]: entry for entry in report.get("assets", [])}
    check("preflight assets sorted", [entry["url"] for entry in report.get("assets", [])] == sorted(assets))
    check("escaped name is local", assets.get("img/a%20b.png", {}).get("status") == "local", str(assets)[:300])
    outside = assets.get("../outside.png", {})
    check("escaping image is missing", outside.get("status") == "missing"
          and outside.get("error") == "Missing image asset ../outside.png: Image asset escapes the document directory"
          and outside.get("candidatePath") == os.path.join(workspace, "outside.png"), str(outside))
    remote = assets.get("https://example.com/never.png", {})
    check("remote image not cached", remote.get("status") == "missing" and "candidatePath" not in remote
          and remote.get("error", "").startswith("Image is not cached locally: https://example.com/never.png. "
                                                 "Cache a local copy before exporting"), str(remote))

    # The preview sizes are the sizes of the PNGs an export at the preview scale writes.
    for slide, scale in [("s1", 512 / 1920), ("s2", 1)]:
        written = service.ok("preview-scale export " + slide,
                             {"method": "export_document", "documentId": doc, "nodeIds": [slide], "format": "png",
                              "filename": f"preview-{slide}.png", "scale": scale})
        check("pngBytes of " + slide, written.get("bytes") == roots.get(slide, {}).get("pngBytes")
              and os.path.getsize(written.get("path", "/")) == written.get("bytes"), f"{written} {roots.get(slide)}")
    return doc


def exports(service, root, doc):
    exports_root = os.path.join(root, "exports")
    pdf = service.ok("export pdf", {"method": "export_document", "documentId": doc, "deckId": "d1", "format": "pdf",
                                    "filename": "review.pdf"})
    png = service.ok("export png", {"method": "export_document", "documentId": doc, "nodeIds": ["s2"],
                                    "format": "png", "filename": "second.png", "scale": 1})
    for name, reply in [("review.pdf", pdf), ("second.png", png)]:
        path = os.path.join(exports_root, name)
        check("output path " + name, reply.get("path") == path and os.path.isfile(path), str(reply))
        report_path = reply.get("reportPath", "")
        check("report in the receipts folder", os.path.dirname(report_path) == os.path.join(exports_root,
                                                                                          ".lumora-receipts"))
        try:
            with open(report_path) as file:
                report = json.load(file)
        except OSError:
            report = {}
        receipt = report.get("receipt", {})
        digest = sha256_file(path)
        check("receipt names the output " + name, receipt.get("outputHash") == digest
              and os.path.basename(report_path) == hashlib.sha256(name.encode()).hexdigest() + "-" + digest + ".json"
              and receipt.get("format") == "lumora-export", str(receipt)[:300])
    check("pdf pages", pdf.get("pageCount") == 2 and pdf.get("missingNodeIds") == [], str(pdf))
    with open(pdf.get("reportPath", "/dev/null")) as file:
        report = json.load(file) if pdf.get("reportPath") else {}
    check("hidden slides recorded", report.get("hiddenNodeIds") == ["s3"] and report.get("nodeIds") == ["s1", "s2"],
          str(report)[:300])

    # The PDF read back by others.
    pdf_path = os.path.join(exports_root, "review.pdf")
    qpdf = subprocess.run(["qpdf", "--check", pdf_path], capture_output=True, text=True)
    check("qpdf --check", qpdf.returncode == 0 and "WARNING" not in (qpdf.stdout + qpdf.stderr).upper(),
          qpdf.stdout[-400:] + qpdf.stderr[-400:])
    fonts = subprocess.run(["pdffonts", pdf_path], capture_output=True, text=True).stdout.splitlines()[2:]
    # The columns after the encoding: emb sub uni, then the object number.
    check("fonts embedded with text maps",
          fonts and all(line.split()[-5] == "yes" and line.split()[-3] == "yes" for line in fonts),
          "\n".join(fonts))
    text = subprocess.run(["pdftotext", pdf_path, "-"], capture_output=True, text=True).stdout
    check("pdf text", "Quarterly review" in text and "Second slide" in text, text[:300])
    with tempfile.TemporaryDirectory() as temp:
        subprocess.run(["pdftoppm", "-png", "-r", "72", "-f", "2", "-l", "2", pdf_path, os.path.join(temp, "page")],
                       check=True)
        page = glob.glob(os.path.join(temp, "page*.png"))[0]
        diff = subprocess.run([DOCENGINE, "diff", page, os.path.join(exports_root, "second.png"), "--tolerance", "64"],
                              capture_output=True, text=True)
        compared = json.loads(diff.stdout or "{}").get("result", {})
        check("pdf page matches the png", compared.get("changedPixels", 1 << 30) <= 300 * 200 // 100,
              diff.stdout[:300] + diff.stderr[:300])

    # The report folder must be a real folder; nothing is written otherwise.
    for kind in ["file", "link"]:
        folder = os.path.join(root, "blocked-" + kind)
        os.mkdir(folder)
        if kind == "file":
            open(os.path.join(folder, ".lumora-receipts"), "w").close()
        else:
            os.mkdir(os.path.join(folder, "elsewhere"))
            os.symlink("elsewhere", os.path.join(folder, ".lumora-receipts"))
        service.fails("report folder a " + kind, {"method": "export_document", "documentId": doc, "nodeIds": ["s2"],
                                                  "format": "png", "filename": "x.png", "destination": folder},
                      "Export report folder must be a directory")
        check("nothing written beside a " + kind, not os.path.exists(os.path.join(folder, "x.png")))
    service.fails("disabled deck", {"method": "export_document", "documentId": doc, "deckId": "d2", "format": "pdf",
                                    "filename": "hidden.pdf"}, "No visible slides selected for export")

    outside = tempfile.mkdtemp(prefix="lumora-outside-")
    for request in [{"method": "validate_export_destination", "destination": outside, "filename": "a.pdf"},
                    {"method": "export_document", "documentId": doc, "deckId": "d1", "format": "pdf",
                     "filename": "a.pdf", "destination": outside}]:
        service.fails("outside destination " + request["method"], request, "Choose a folder inside the workspace")
    check("nothing written outside", os.listdir(outside) == [])
    os.rmdir(outside)
    valid = service.ok("valid destination", {"method": "validate_export_destination",
                                             "destination": os.path.join(exports_root, "review.pdf"),
                                             "filename": "review.pdf"})
    check("full output path as destination", valid.get("path") == exports_root, str(valid))

    # The editor's views of one root.
    inspected = service.ok("inspect_page", {"method": "inspect_page", "documentId": doc, "nodeId": "s2"})
    check("inspect_page", sorted(inspected) == ["dirty", "report", "revision"]
          and inspected["report"].get("width") == 300.0, str(inspected)[:300])
    preview = service.ok("render_preview", {"method": "render_preview", "documentId": doc, "nodeId": "s2"})
    data = base64.b64decode(preview.get("data", ""))
    check("render_preview", preview.get("mimeType") == "image/png" and data[:8] == b"\x89PNG\r\n\x1a\n"
          and struct.unpack(">II", data[16:24]) == (300, 200), str(preview)[:200])
    service.fails("render_preview root", {"method": "render_preview", "documentId": doc},
                  "Missing string field nodeId")


NAMED = {"version": "2.8",
         "metadata": {"tessary": {"version": 1, "decks": [
             {"id": "d1", "name": "a - b", "nodeIds": ["s1"]},
             {"id": "d2", "name": "Café / Plan", "nodeIds": ["s2"]},
             {"id": "d3", "name": "-Intro-", "nodeIds": ["s1", "s2"]},
             {"id": "d4", "name": "Q3", "nodeIds": ["s1"]},
             {"id": "d5", "name": "q3", "nodeIds": ["s2"]}]}},
         "children": [{"id": "s1", "type": "frame", "width": 200, "height": 100, "fill": "#ff0000",
                       "children": [{"id": "t1", "type": "text", "content": "One"}]},
                      {"id": "s2", "type": "frame", "width": 200, "height": 100, "fill": "#0000ff",
                       "children": [{"id": "t2", "type": "text", "content": "Two"}]}]}


def decks(service, root):
    doc = open_file(service, root, "named.pen", NAMED)
    destination = os.path.join(root, "deck-exports")
    os.mkdir(destination)
    reply = service.ok("export_decks", {"method": "export_decks", "documentId": doc, "expectedRevision": 0,
                                        "destination": destination})
    names = [os.path.basename(output.get("path", "")) for output in reply.get("outputs", [])]
    check("deck file names", reply.get("complete") is True
          and names == ["a---b.pdf", "café-plan.pdf", "intro.pdf", "q3.pdf", "q3 (2).pdf"], str(names))
    for name in names:
        qpdf = subprocess.run(["qpdf", "--check", os.path.join(destination, name)], capture_output=True, text=True)
        check("qpdf " + name, qpdf.returncode == 0 and "WARNING" not in qpdf.stdout.upper())
    check("a report per deck", len(receipts(destination)) == 5)
    # Again: the names are taken now.
    service.fails("taken names", {"method": "export_decks", "documentId": doc, "expectedRevision": 0,
                                  "destination": destination, "deckIds": ["d1"]},
                  "Output or report exists; choose a new filename")
    again = service.ok("versioned", {"method": "export_decks", "documentId": doc, "expectedRevision": 0,
                                     "destination": destination, "deckIds": ["d1"], "collisionPolicy": "version"})
    check("versioned name", [os.path.basename(o.get("path", "")) for o in again.get("outputs", [])] == ["a---b (2).pdf"],
          str(again)[:300])
    replaced = service.ok("replace", {"method": "export_decks", "documentId": doc, "expectedRevision": 0,
                                      "destination": destination, "deckIds": ["d2"], "collisionPolicy": "replace"})
    check("replaced", replaced.get("complete") is True
          and [os.path.basename(o.get("path", "")) for o in replaced.get("outputs", [])] == ["café-plan.pdf"],
          str(replaced)[:300])
    with open(os.path.join(destination, "stranger.pdf"), "w") as file:
        file.write("not ours")
    service.fails("replace an unverified file", {"method": "export_decks", "documentId": doc, "expectedRevision": 0,
                                                 "destination": destination, "deckIds": ["d1"],
                                                 "filenames": {"d1": "stranger.pdf"}, "collisionPolicy": "replace"},
                  "The existing file is not a verified lumora export. Choose another filename or keep both files.")
    with open(os.path.join(destination, "stranger.pdf")) as file:
        check("unverified file untouched", file.read() == "not ours")


def crash_loop(service, root):
    """SIGKILL at random moments of a stream of exports, KILLS times."""
    with open(os.path.join(root, "crash.pen"), "w") as file:
        json.dump(NAMED, file)
    exports_root = os.path.join(root, "exports")
    rng = random.Random(40)
    written = 0
    began = time.monotonic()
    for kill in range(KILLS):
        service.start()
        opened = service.call({"method": "open_document", "path": os.path.join(root, "crash.pen")})
        if not opened.get("ok"):
            check("reopen", False, str(opened)[:300])
            break
        doc = opened["result"]["documentId"]
        stop = threading.Event()

        def stream():
            nonlocal written
            while not stop.is_set():
                request = {"method": "export_document", "documentId": doc, "deckId": "d3", "format": "pdf",
                           "filename": "crash.pdf", "collisionPolicy": "version"}
                try:
                    reply = service.call(request, timeout=20)
                except (OSError, ValueError):
                    return
                if reply.get("ok"):
                    written += 1

        streamer = threading.Thread(target=stream)
        streamer.start()
        time.sleep(rng.uniform(0.0, 0.15))
        service.kill()
        stop.set()
        streamer.join(timeout=20)

        # Every file under a final name is whole, and every report names a file that is there.
        outputs = {}
        for path in glob.glob(os.path.join(exports_root, "crash*.pdf")):
            qpdf = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
            check("whole output after kill", qpdf.returncode == 0, path)
            outputs[hashlib.sha256(os.path.basename(path).encode()).hexdigest()] = sha256_file(path)
        for path in receipts(exports_root):
            name_hash, output_hash = os.path.basename(path)[:-len(".json")].split("-")
            check("report names a file that is there", outputs.get(name_hash) == output_hash, path)
            with open(path) as file:
                check("whole report after kill", json.load(file)["receipt"]["outputHash"] == output_hash, path)
        if failures:
            break
    service.start()
    print(f"crash loop: {KILLS} kills, {written} exports acknowledged, "
          f"{len(receipts(exports_root))} reports, {time.monotonic() - began:.1f} s")


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-exports-") as temp:
        home = os.path.join(temp, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, TESSARY_ASSET_CACHE=os.path.join(home, "cache"))
        workspace = os.path.realpath(os.path.join(temp, "workspace"))
        root = os.path.join(workspace, "decks")
        os.makedirs(os.path.join(root, "img"))
        with open(os.path.join(root, "img", "a b.png"), "wb") as file:
            file.write(png_bytes(4, 4, (200, 30, 30)))
        with open(os.path.join(workspace, "outside.png"), "wb") as file:
            file.write(png_bytes(2, 2, (0, 0, 0)))
        # The workspace root is the folder above the documents, so that ../outside.png lies
        # inside the workspace though it escapes the document's folder.
        service = Service(LUMORA, workspace, os.path.join(temp, "s", "service.sock"), env)
        service.start()
        began = time.monotonic()
        doc = preflight(service, root, workspace)
        exports(service, workspace, doc)
        decks(service, workspace)
        print(f"exports: {time.monotonic() - began:.2f} s")
        service.stop()

        crash_root = os.path.realpath(os.path.join(temp, "crash"))
        os.mkdir(crash_root)
        crash = Service(LUMORA, crash_root, os.path.join(temp, "c", "service.sock"), env)
        crash_loop(crash, crash_root)
        crash.stop()
    if failures:
        print(f"{len(failures)} export checks failed")
        return 1
    print("export checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
