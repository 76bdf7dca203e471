#!/usr/bin/env python3
"""The visual baselines over the socket, driven from outside as a client drives them: `lumora
serve` runs as its own process and each request is one line on a connection of its own. A capture
writes its images and manifest into the workspace's private state folder; a comparison draws the
slides again and reports what moved; a stored image altered on disk is refused; the limits hold at
their boundaries; one damaged manifest neither hides the other baselines nor blocks its deletion.

usage: baseline_checks.py LUMORA
"""

import hashlib
import json
import math
import os
import shutil
import stat
import struct
import sys
import tempfile

from service_client import Service, check, failures

LUMORA = sys.argv[1]

SCALE = 0.5
# The element that moves, on the second slide.
BOX = {"id": "box", "type": "rectangle", "x": 40, "y": 30, "width": 20, "height": 10, "fill": "#1040c0"}


def slide(index, children):
    return {"id": f"s{index}", "type": "frame", "name": f"Slide {index}", "x": index * 300, "y": 0,
            "width": 200, "height": 120, "fill": "#ffffff", "layout": "none", "children": children}


DECK = {"version": "2.8", "children": [
    slide(0, [{"id": "t0", "type": "text", "content": "First", "x": 10, "y": 10}]),
    slide(1, [dict(BOX)]),
    slide(2, [{"id": "t2", "type": "text", "content": "Third", "x": 10, "y": 10}]),
]}


def many_slides(count, width=100, height=100):
    return {"version": "2.8", "children": [
        {"id": f"p{i}", "type": "frame", "x": i * (width + 10), "y": 0, "width": width, "height": height,
         "layout": "none", "children": []} for i in range(count)]}


class Doc:
    """One open document and the requests made on it at its current revision."""

    def __init__(self, service, root, name, document):
        self.service, self.keys = service, 0
        with open(os.path.join(root, name), "w") as file:
            json.dump(document, file)
        self.path = name
        self.id = service.ok("open " + name, {"method": "open_document", "path": name}).get("documentId")

    def revision(self):
        return self.service.ok("state", {"method": "get_document_state", "documentId": self.id}).get("revision")

    def request(self, method, **keys):
        request = {"method": method, "documentId": self.id}
        if method != "list_visual_baselines":
            request["expectedRevision"] = self.revision()
        request.update(keys)
        return request

    def capture(self, **keys):
        return self.service.call(self.request("capture_visual_baseline", **keys))

    def compare(self, baseline, **keys):
        return self.service.call(self.request("compare_visual_baseline", baselineId=baseline, **keys))

    def edit(self, operations):
        self.keys += 1
        return self.service.ok("edit", self.request("apply_operations", idempotencyKey=f"k{self.keys}",
                                                   operations=operations))


def private(path):
    mode = os.lstat(path).st_mode
    return stat.S_ISDIR(mode) and stat.S_IMODE(mode) & 0o077 == 0


def png_size(path):
    with open(path, "rb") as file:
        head = file.read(24)
    return struct.unpack(">II", head[16:24])


def contains(outer, inner):
    return outer[0] <= inner[0] and outer[1] <= inner[1] and outer[2] >= inner[2] and outer[3] >= inner[3]


def element_pixels(x, y, width, height):
    """The pixel rectangle [left, top, right, bottom) an element covers on a slide drawn at SCALE,
    including the pixels its edges cross."""
    return [math.floor(x * SCALE), math.floor(y * SCALE), math.ceil((x + width) * SCALE),
            math.ceil((y + height) * SCALE)]


def capture_and_compare(service, root):
    deck = Doc(service, root, "deck.pen", DECK)
    folder = os.path.join(root, ".tessary", "visual-baselines",
                          hashlib.sha256(os.path.join(root, "deck.pen").encode()).hexdigest())

    listed = service.ok("empty list", deck.request("list_visual_baselines"))
    check("empty list answer", listed == {"baselines": []}, str(listed))

    name = "  Launch look  "
    reply = deck.capture(name=name, nodeIds=["s0", "s1", "s2"])
    check("capture", reply.get("ok"), str(reply)[:400])
    captured = reply.get("result", {})
    baseline = captured.get("id", "")
    check("capture answer", captured.get("name") == "Launch look" and captured.get("nodeIds") == ["s0", "s1", "s2"]
          and captured.get("sourceUnchanged") is True and captured.get("revision") == 0
          and captured.get("path") == os.path.join(folder, baseline), str(captured)[:400])

    # The folders on the way are private; the baseline holds three images per slide and a
    # pretty-printed manifest whose id is the SHA-256 of "{name}:{ms}:{source hash}".
    check("private folders", all(private(p) for p in [os.path.join(root, ".tessary"),
                                                      os.path.dirname(folder), folder,
                                                      os.path.join(folder, baseline)]))
    files = set(os.listdir(os.path.join(folder, baseline)))
    wanted = {f"{i}-{c}.png" for i in range(3) for c in ("png", "canvas", "pdf")} | {"manifest.json", "pages.pdf"}
    check("baseline files", wanted <= files and all(f in wanted or (f.startswith("pdf-") and f.endswith(".png"))
                                                    for f in files), str(sorted(files)))
    with open(os.path.join(folder, baseline, "manifest.json")) as file:
        text = file.read()
    manifest = json.loads(text)
    with open(os.path.join(root, "deck.pen"), "rb") as file:
        source_hash = hashlib.sha256(file.read()).hexdigest()
    check("manifest pretty-printed", text == json.dumps(manifest, indent=2, sort_keys=True, ensure_ascii=False),
          text[:200])
    check("baseline id", baseline == hashlib.sha256(f"{name}:{manifest.get('created')}:{source_hash}".encode())
          .hexdigest() and manifest.get("id") == baseline and manifest.get("sha256") == source_hash, baseline)
    check("manifest fields", manifest.get("path") == os.path.join(root, "deck.pen") and manifest.get("scale") == SCALE
          and manifest.get("renders", {}).get("pageCount") == 3 and manifest.get("nodeIds") == ["s0", "s1", "s2"],
          str(manifest)[:300])
    slides = manifest.get("renders", {}).get("slides", [])
    for i, entry in enumerate(slides):
        for channel in ("png", "canvas", "pdf"):
            with open(os.path.join(folder, baseline, f"{i}-{channel}.png"), "rb") as file:
                check(f"hash of {i}-{channel}", entry["channels"][channel] == hashlib.sha256(file.read()).hexdigest())
        check(f"size of {i}", all(png_size(os.path.join(folder, baseline, f"{i}-{c}.png")) == (100, 60)
                                  for c in ("png", "canvas", "pdf")))
    check("slide names", [entry.get("name") for entry in slides] == ["Slide 0", "Slide 1", "Slide 2"])
    check("pdf text", "First" in manifest.get("renders", {}).get("pdfText", ""), str(manifest.get("renders"))[:200])

    listed = service.ok("list", deck.request("list_visual_baselines")).get("baselines", [])
    check("list entry", listed == [{"created": manifest["created"], "id": baseline, "name": "Launch look",
                                    "nodeIds": ["s0", "s1", "s2"], "revision": 0, "scale": SCALE}], str(listed))

    # Right after the capture nothing differs.
    reply = deck.compare(baseline)
    check("compare", reply.get("ok"), str(reply)[:400])
    same = reply.get("result", {})
    check("unchanged", same.get("passed") is True and same.get("pdfTextChanged") is False
          and same.get("referenceRevision") == 0 and same.get("revision") == 0 and same.get("tolerance") == 0
          and same.get("sourceUnchanged") is True, str(same)[:400])
    for entry in same.get("slides", []):
        for channel, comparison in entry.get("channels", {}).items():
            check(f"unchanged {entry.get('rootId')} {channel}", comparison.get("passed") is True
                  and comparison.get("maximumDifference") == 0 and comparison.get("changedBounds") is None
                  and comparison.get("changedPixels") == 0 and comparison.get("size") == [100, 60]
                  and "before" not in comparison, str(comparison))
    check("no scratch left", sorted(os.listdir(folder)) == [baseline], str(os.listdir(folder)))

    # The box moves by 8 points: its slide changes where the box was and where it is now.
    deck.edit([{"op": "update", "target": "box", "patch": {"x": BOX["x"] + 8}}])
    moved = deck.compare(baseline, includeImages=True, imageRootOffset=1, imageRootLimit=1).get("result", {})
    check("moved fails", moved.get("passed") is False and moved.get("revision") == 1
          and moved.get("referenceRevision") == 0 and moved.get("pdfTextChanged") is False, str(moved)[:300])
    entries = {entry.get("rootId"): entry for entry in moved.get("slides", [])}
    check("other slides unchanged", entries.get("s0", {}).get("passed") is True
          and entries.get("s2", {}).get("passed") is True, str(moved)[:300])
    old_place = element_pixels(BOX["x"], BOX["y"], BOX["width"], BOX["height"])
    new_place = element_pixels(BOX["x"] + 8, BOX["y"], BOX["width"], BOX["height"])
    union = [min(old_place[0], new_place[0]), old_place[1], max(old_place[2], new_place[2]), old_place[3]]
    for channel in ("png", "canvas", "pdf"):
        comparison = entries.get("s1", {}).get("channels", {}).get(channel, {})
        bounds = comparison.get("changedBounds") or [0, 0, 0, 0]
        # The changed pixels cover both places of the box and reach at most one pixel past them.
        grown = [union[0] - 1, union[1] - 1, union[2] + 1, union[3] + 1]
        check(f"moved {channel}", comparison.get("passed") is False and comparison.get("maximumDifference", 0) > 0
              and contains(bounds, [old_place[0] + 1, old_place[1] + 1, new_place[2] - 1, new_place[3] - 1])
              and contains(grown, bounds), f"{bounds} vs {union}: {str(comparison)[:300]}")
        check(f"images of {channel}", "before" in comparison and "after" in comparison)
    check("images only in the window", all("before" not in c for s in ("s0", "s2")
                                           for c in entries.get(s, {}).get("channels", {}).values()))

    # A tolerance above every difference passes them all.
    tolerant = deck.compare(baseline, tolerance=300).get("result", {})
    check("tolerance 300 is 255", tolerant.get("tolerance") == 255 and tolerant.get("passed") is True, str(tolerant)[:200])

    # A stored image altered on disk is refused, not compared.
    image = os.path.join(folder, baseline, "1-canvas.png")
    with open(image, "ab") as file:
        file.write(b"\0")
    service.fails("tampered image", deck.request("compare_visual_baseline", baselineId=baseline),
                  "Baseline image hash mismatch")
    os.remove(image)
    os.symlink(os.path.join(folder, baseline, "0-canvas.png"), image)
    service.fails("linked image", deck.request("compare_visual_baseline", baselineId=baseline), "Invalid baseline image")
    check("no scratch after a failure", sorted(os.listdir(folder)) == [baseline], str(os.listdir(folder)))

    # The baseline ID and its folder.
    for label, value, message in [("no id", None, "Choose a visual baseline"),
                                  ("63 digits", "a" * 63, "Invalid baseline ID"),
                                  ("65 digits", "a" * 65, "Invalid baseline ID"),
                                  ("not hex", "g" * 64, "Invalid baseline ID"),
                                  ("unknown", "b" * 64, "No such file or directory")]:
        request = deck.request("compare_visual_baseline")
        if value is not None:
            request["baselineId"] = value
        service.fails(label, request, message)
    service.fails("upper case", deck.request("compare_visual_baseline", baselineId=baseline.upper()),
                  "No such file or directory")

    # Another document's baseline copied over is refused; a baseline needs expectedRevision.
    other = Doc(service, root, "other.pen", DECK)
    other_folder = os.path.join(os.path.dirname(folder), hashlib.sha256(os.path.join(root, "other.pen").encode())
                                .hexdigest())
    service.ok("other list", other.request("list_visual_baselines"))
    shutil.copytree(os.path.join(folder, baseline), os.path.join(other_folder, baseline), symlinks=True)
    service.fails("another document's", other.request("compare_visual_baseline", baselineId=baseline),
                  "Baseline belongs to another document")
    service.fails("delete another document's", other.request("delete_visual_baseline", baselineId=baseline),
                  "Baseline belongs to another document")
    service.fails("delete without revision", {"method": "delete_visual_baseline", "documentId": deck.id,
                                              "baselineId": baseline},
                  "expectedRevision is required for every mutation and save")
    deleted = service.ok("delete", deck.request("delete_visual_baseline", baselineId=baseline))
    check("deleted", deleted == {"deleted": baseline} and not os.path.exists(os.path.join(folder, baseline)),
          str(deleted))


def unreadable_manifest(service, root):
    deck = Doc(service, root, "damaged.pen", DECK)
    first = deck.capture(name="first", nodeIds=["s0"]).get("result", {}).get("id")
    second = deck.capture(name="second", nodeIds=["s2"]).get("result", {}).get("id")
    folder = os.path.join(root, ".tessary", "visual-baselines",
                          hashlib.sha256(os.path.join(root, "damaged.pen").encode()).hexdigest())
    with open(os.path.join(folder, first, "manifest.json"), "w") as file:
        file.write("{ not json")
    os.mkdir(os.path.join(folder, "unfinished"))
    listed = service.ok("list with a damaged manifest", deck.request("list_visual_baselines")).get("baselines", [])
    by_id = {entry.get("id"): entry for entry in listed}
    check("damaged listed apart", set(by_id) == {first, second} and by_id[first].get("unreadable") is True
          and by_id[first].get("error") and by_id[second].get("name") == "second"
          and "unreadable" not in by_id[second], str(listed)[:400])
    service.fails("damaged compare", deck.request("compare_visual_baseline", baselineId=first)
                  , by_id[first].get("error"))
    deleted = service.ok("delete damaged", deck.request("delete_visual_baseline", baselineId=first))
    check("damaged deleted", deleted == {"deleted": first} and not os.path.exists(os.path.join(folder, first)))
    listed = service.ok("list after", deck.request("list_visual_baselines")).get("baselines", [])
    check("the other kept", [entry.get("id") for entry in listed] == [second], str(listed)[:300])


def limits(service, root):
    deck = Doc(service, root, "limits.pen", many_slides(33))
    ids = [f"p{i}" for i in range(33)]
    for label, keys, message in [
            ("33 slides", {"name": "x", "nodeIds": ids}, "Select 1–32 visible slides"),
            ("no name", {"nodeIds": ids[:1]}, "Enter a reference name"),
            ("201 bytes", {"name": "n" * 201, "nodeIds": ids[:1]}, "Enter a reference name up to 200 bytes"),
            ("only spaces", {"name": "   ", "nodeIds": ids[:1]}, "Enter a reference name up to 200 bytes"),
            ("scale 0.09", {"name": "x", "nodeIds": ids[:1], "scale": 0.09}, "Visual scale must be 0.1–2"),
            ("scale 2.01", {"name": "x", "nodeIds": ids[:1], "scale": 2.01}, "Visual scale must be 0.1–2")]:
        reply = deck.capture(**keys)
        check(label, not reply.get("ok") and reply.get("error") == message, str(reply)[:300])
    for label, keys, scale in [("32 slides", {"nodeIds": ids[:32]}, 0.5), ("scale 0.1", {"scale": 0.1}, 0.1),
                               ("scale 2", {"scale": 2}, 2.0), ("scale as text", {"scale": "2"}, 0.5),
                               ("200 bytes", {"name": "n" * 200}, 0.5)]:
        request = dict({"name": "x", "nodeIds": ids[:1]}, **keys)
        reply = deck.capture(**request)
        check(label, reply.get("ok"), str(reply)[:300])
        folder = reply.get("result", {}).get("path", "")
        if reply.get("ok"):
            with open(os.path.join(folder, "manifest.json")) as file:
                check(label + " scale", json.load(file).get("scale") == scale)

    # 64 entries of any kind fill the document's folder.
    folder = os.path.dirname(folder)
    for i in range(64 - len(os.listdir(folder))):
        os.mkdir(os.path.join(folder, f"filler-{i}"))
    reply = deck.capture(name="one too many", nodeIds=ids[:1])
    check("65th refused", reply.get("error") == "Keep at most 64 visual baselines per document", str(reply)[:300])
    os.rmdir(os.path.join(folder, "filler-0"))
    check("64th taken", deck.capture(name="64th", nodeIds=ids[:1]).get("ok"))

    # The drawing budget: a 4000 × 4000 point slide at scale 2 is exactly 64 megapixels, which the
    # budget lets through to the PNG's own 32-megapixel limit; one point more is over the budget,
    # refused before anything is drawn, and leaves no folder behind.
    for name, side, message in [("at.pen", 4000, "PNG exceeds 32 megapixel limit"),
                                ("over.pen", 4001, "Visual check exceeds 64 megapixels; select fewer slides or a "
                                 "smaller scale")]:
        document = Doc(service, root, name, {"version": "2.8", "children": [
            {"id": "p0", "type": "frame", "width": side, "height": 4000, "layout": "none", "children": []}]})
        reply = document.capture(name="x", nodeIds=["p0"], scale=2)
        check(name + " budget", reply.get("error") == message, str(reply)[:300])
        check(name + " leaves nothing", os.listdir(os.path.join(os.path.dirname(folder), hashlib.sha256(
            os.path.join(root, name).encode()).hexdigest())) == [])

    # The canvas view keeps its own 8-megapixel window limit below the drawing budget.
    wide = Doc(service, root, "wide.pen", many_slides(1, 1920, 1080))
    reply = wide.capture(name="x", nodeIds=["p0"], scale=2)
    check("canvas limit", reply.get("error") == "Viewport exceeds 8 megapixels", str(reply)[:300])


def hanging_rasterizer(service, root, flag, pids):
    """A service whose rasteriser stand-in runs pdftoppm until `flag` exists, and then hangs."""
    deck = Doc(service, root, "hangs.pen", DECK)
    captured = deck.capture(name="before the hang", nodeIds=["s0", "s1"])
    check("capture with the stand-in", captured.get("ok"), str(captured)[:300])
    baseline = captured.get("result", {}).get("id", "")
    open(flag, "w").close()
    service.fails("hanging rasteriser", deck.request("compare_visual_baseline", baselineId=baseline),
                  "PDF visual check timed out; choose fewer slides")
    with open(pids) as file:
        pid = int(file.read().split()[-1])
    check("the hanging rasteriser is gone", not os.path.exists(f"/proc/{pid}"), str(pid))
    folder = os.path.dirname(captured.get("result", {}).get("path", "/"))
    check("no scratch after the hang", os.listdir(folder) == [baseline], str(os.listdir(folder)))
    service.fails("capture with a hang", deck.request("capture_visual_baseline", name="x", nodeIds=["s0"]),
                  "PDF visual check timed out; choose fewer slides")
    check("no folder after the hang", os.listdir(folder) == [baseline], str(os.listdir(folder)))


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-baselines-") as temp:
        home = os.path.join(temp, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, TESSARY_ASSET_CACHE=os.path.join(home, "cache"))
        root = os.path.realpath(os.path.join(temp, "work"))
        os.mkdir(root)
        service = Service(LUMORA, root, os.path.join(temp, "s", "service.sock"), env)
        service.start()
        try:
            capture_and_compare(service, root)
            unreadable_manifest(service, root)
            limits(service, root)
        finally:
            service.stop()

        # The same service with a rasteriser that hangs, killed after half a second instead of the
        # product's 20 seconds.
        flag, pids = os.path.join(temp, "hang"), os.path.join(temp, "pids")
        stand_in = os.path.join(temp, "pdftoppm")
        with open(stand_in, "w") as file:
            file.write(f"#!/bin/sh\necho $$ >> {pids}\n"
                       f"if [ -e {flag} ]; then exec sleep 30; fi\nexec /usr/bin/pdftoppm \"$@\"\n")
        os.chmod(stand_in, 0o700)
        env = dict(env, LUMORA_TEST_RASTERIZER=stand_in, LUMORA_TEST_RASTERIZER_LIMIT_MS="500")
        service = Service(LUMORA, root, os.path.join(temp, "s", "service.sock"), env)
        service.start()
        try:
            hanging_rasterizer(service, root, flag, pids)
        finally:
            service.stop()
    if failures:
        print(f"{len(failures)} baseline checks failed")
        return 1
    print("baseline checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
