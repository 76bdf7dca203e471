#!/usr/bin/env python3
"""Batch previews and portable packages over the socket, driven as an agent and the proposals panel
drive them: a batch is previewed with before and after images of every affected slide, paged
through, checked for being current while the document changes, applied later as the same batch
or discarded; "package_document" writes a portable copy with its own asset folder, and refuses
oversized images and destinations that appear while it writes, leaving nothing behind.

usage: preview_checks.py LUMORA [IMAGE_FOLDER]
With IMAGE_FOLDER, the before and after images of the first preview are written there to look at.
"""

import base64
import hashlib
import json
import os
import stat
import struct
import sys
import tempfile
import threading

from service_client import Service, check, failures

LUMORA = sys.argv[1]
IMAGES = sys.argv[2] if len(sys.argv) > 2 else None

MIB = 1024 * 1024


def bmp(grey, size=58):
    """A 1 × 1 BMP of one grey level, padded with trailing bytes to `size` bytes."""
    header = b"BM" + (58).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little") + (40).to_bytes(4, "little")
    header += (1).to_bytes(4, "little") * 2 + (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(24)
    image = header + bytes([grey, grey, grey, 0])
    return image + bytes(size - len(image))


# A 1920 × 1080 slide with a blue box and a green square, a slide showing an image, three plain
# slides.
DECK = {"version": "2.8",
        "metadata": {"tessary": {"version": 1, "layerLocks": {}}},
        "children": [
            {"id": "s1", "type": "frame", "name": "Opening", "x": 0, "y": 0, "width": 1920, "height": 1080,
             "layout": "none", "fill": "#ffffff", "children": [
                 {"id": "box", "type": "rectangle", "x": 100, "y": 200, "width": 300, "height": 100, "fill": "#2255ee"},
                 {"id": "other", "type": "rectangle", "x": 1200, "y": 600, "width": 200, "height": 200,
                  "fill": "#22aa44"}]},
            {"id": "s2", "type": "frame", "x": 0, "y": 1200, "width": 400, "height": 300, "layout": "none",
             "children": [{"id": "pic", "type": "rectangle", "width": 100, "height": 100,
                           "fill": {"type": "image", "url": "pic.bmp"}}]},
            {"id": "s3", "type": "frame", "x": 500, "y": 1200, "width": 400, "height": 300},
            {"id": "s4", "type": "frame", "x": 1000, "y": 1200, "width": 400, "height": 300},
            {"id": "s5", "type": "frame", "x": 1500, "y": 1200, "width": 400, "height": 300}]}


def png_size(data):
    raw = base64.b64decode(data)
    check("png signature", raw[:8] == b"\x89PNG\r\n\x1a\n")
    return struct.unpack(">II", raw[16:24])


class Deck:
    def __init__(self, service, document_id):
        self.service, self.id, self.keys = service, document_id, 0

    def revision(self):
        return self.service.ok("state", {"method": "get_document_state", "documentId": self.id})["revision"]

    def request(self, method, **keys):
        return dict({"method": method, "documentId": self.id}, **keys)

    def preview(self, name, operations, key="agent-1", **keys):
        return self.service.ok(name, self.request("preview_operations", expectedRevision=self.revision(),
                                                  idempotencyKey=key, operations=operations, **keys))

    def edit(self, name, operations):
        self.keys += 1
        return self.service.ok(name, self.request("apply_operations", expectedRevision=self.revision(),
                                                  idempotencyKey=f"edit{self.keys}", operations=operations))

    def current(self, preview_id):
        return self.service.ok("status", self.request("get_preview_status", previewId=preview_id)).get("current")


MOVE_BOX = [{"op": "update", "target": "box", "patch": {"x": 700, "fill": "#ee3322"}}]
FIVE = [{"op": "update", "target": f"s{n}", "patch": {"name": f"Slide {n}"}} for n in range(1, 6)]


def previews(service, root):
    with open(os.path.join(root, "deck.lumo"), "w") as out:
        json.dump(DECK, out)
    with open(os.path.join(root, "pic.bmp"), "wb") as out:
        out.write(bmp(90))
    deck = Deck(service, service.ok("open", {"method": "open_document", "path": "deck.lumo"})["documentId"])

    # The window's limit as a client may send it.
    for limit, shown in [(0, 1), (9, 5), (None, 4), (-2, 4), (2.5, 4), ("x", 4)]:
        keys = {} if limit is None else {"rootLimit": limit}
        result = deck.preview(f"rootLimit {limit}", FIVE, **keys)
        check(f"rootLimit {limit} renders {shown}", len(result.get("images", [])) == shown, str(len(result.get("images", []))))
    nine = [{"op": "update", "target": "box", "patch": {"x": 1}}] + FIVE + [
        {"op": "insert", "parent": "document", "node": {"type": "frame", "width": 100, "height": 100}} for _ in range(4)]
    result = deck.preview("nine roots", nine, rootLimit=9)
    check("rootLimit 9 renders 8", len(result.get("affectedRoots", [])) == 9 and len(result["images"]) == 8
          and result["nextRootOffset"] == 8, str(result.get("affectedRoots")))

    # Paging through five affected roots.
    for offset, entries, following in [(0, 4, 4), (4, 1, None), (7, 0, None)]:
        page = deck.preview(f"offset {offset}", FIVE, rootOffset=offset, rootLimit=4)
        check(f"offset {offset} entries", len(page.get("images", [])) == entries and
              page.get("nextRootOffset") == following and len(page.get("affectedRoots", [])) == 5, str(page.get("nextRootOffset")))

    # The same batch and key give the same id whatever the window, label and actor.
    first = deck.preview("first", MOVE_BOX, key="same", rootOffset=0, rootLimit=2, label="A", actor="agent")
    second = deck.preview("second", MOVE_BOX, key="same", rootOffset=3, rootLimit=7, label="B", actor={"who": 2})
    check("same previewId", first["previewId"] == second["previewId"] and len(first["previewId"]) == 64)

    # The before and after images of the moved box: the whole slide at half size and a close-up.
    entry = first["images"][0]
    check("moved root", first["affectedRoots"] == ["s1"] and entry["rootId"] == "s1", str(first["affectedRoots"]))
    for side in ("before", "after"):
        check(f"{side} is 960 × 540", png_size(entry[side]["data"]) == (960, 540))
        check(f"{side} has a close-up", "focusData" in entry[side] and entry[side]["mimeType"] == "image/png")
    focus = entry["before"]["focus"]
    expected = {"x": 76 / 1920, "y": 176 / 1080, "right": 424 / 1920, "bottom": 324 / 1080}
    check("focus box of the box", all(abs(focus[k] - v) < 1e-12 for k, v in expected.items()), str(focus))
    bounds = entry["focusBounds"]
    check("focus bounds of both sides", abs(bounds["x"] - 76 / 1920) < 1e-12
          and abs(bounds["x"] + bounds["width"] - 1024 / 1920) < 1e-12, str(bounds))
    crop_width, crop_height = png_size(entry["after"]["focusData"])
    check("close-up keeps the focus's shape", abs(crop_width / crop_height - (bounds["width"] * 1920) / (bounds["height"] * 1080)) < 0.05,
          f"{crop_width} × {crop_height}")
    if IMAGES:
        os.makedirs(IMAGES, exist_ok=True)
        for side in ("before", "after"):
            for key in ("data", "focusData"):
                with open(os.path.join(IMAGES, f"{side}-{key}.png"), "wb") as out:
                    out.write(base64.b64decode(entry[side][key]))

    # A byte appended to the image gives another id, and the stored proposal is refused.
    pictured = deck.preview("pictured", [{"op": "update", "target": "s2", "patch": {"name": "Picture"}}], key="pic")
    with open(os.path.join(root, "pic.bmp"), "ab") as out:
        out.write(b"\0")
    again = deck.preview("pictured again", [{"op": "update", "target": "s2", "patch": {"name": "Picture"}}], key="pic")
    check("image change changes the id", again["previewId"] != pictured["previewId"])
    service.fails("stale assets", deck.request("get_preview", previewId=pictured["previewId"]),
                  "Assets changed; create another preview")
    check("stale assets not current", deck.current(pictured["previewId"]) is False)

    # Inserted roots and batches without roots.
    inserted = deck.preview("insert", [{"op": "insert", "parent": "document", "handle": "new",
                                        "node": {"type": "frame", "x": 0, "y": 2000, "width": 400, "height": 300}}])
    new_id = inserted["handles"]["new"]
    check("inserted root listed", inserted["affectedRoots"] == [new_id]
          and inserted["images"][0]["before"] == {"missing": True} and "data" in inserted["images"][0]["after"])
    names = deck.preview("export names", [{"op": "set_export_names", "filenames": {}}])
    check("export names only", names["affectedRoots"] == [] and names["images"] == [] and names["changed"] is True
          and names["nextRootOffset"] is None, str(names)[:300])

    # Current while unrelated nodes change; not once its key's node changes or its layer is locked.
    update = deck.preview("update only", [{"op": "update", "target": "box", "patch": {"fill": "#000000"}}], key="upd")
    moving = deck.preview("with move", [{"op": "move", "target": "other", "parent": "s3"}], key="mv")
    stored = {p["previewId"]: p for p in service.ok("list", deck.request("list_previews"))["previews"]}
    check("current at first", deck.current(update["previewId"]) and deck.current(moving["previewId"]))
    deck.edit("unrelated edit", [{"op": "update", "target": "s4", "patch": {"name": "Elsewhere"}}])
    check("update-only stays current", deck.current(update["previewId"]) is True)
    check("a move is not current after an edit", deck.current(moving["previewId"]) is False)
    page = service.ok("page after edit", deck.request("get_preview", previewId=update["previewId"], rootLimit=1))
    check("page after edit", page.get("proposedRevision") == update["revision"] and page["previewId"] == update["previewId"])
    service.fails("move page after edit", deck.request("get_preview", previewId=moving["previewId"]),
                  f"Revision conflict: expected {moving['revision']}, current {deck.revision()}; "
                  "read get_document_state and rebase the edit")
    deck.edit("lock", [{"op": "set_layer_state", "nodeIds": ["s1"], "locked": True}])
    check("locked layer not current", deck.current(update["previewId"]) is False)
    deck.edit("unlock", [{"op": "set_layer_state", "nodeIds": ["s1"], "locked": False}])
    check("unlocked again current", deck.current(update["previewId"]) is True)
    deck.edit("box changes", [{"op": "update", "target": "box", "patch": {"fill": "#123456"}}])
    check("changed key not current", deck.current(update["previewId"]) is False)
    check("basis of a move", stored[moving["previewId"]]["slides"] == ["Opening", "s3"], str(stored[moving["previewId"]]))

    # Applying a proposal: once, under its label, then answered as a replay.
    proposal = deck.preview("proposal", [{"op": "update", "target": "s5", "patch": {"name": "Closing"}}], key="apply-me",
                            label="Name the closing slide")
    before = deck.revision()
    apply = deck.request("apply_preview", previewId=proposal["previewId"], idempotencyKey="apply-me",
                         expectedRevision=before)
    service.fails("other key", dict(apply, idempotencyKey="other"), "Preview does not match this request")
    applied = service.ok("apply", apply)
    check("applied once", deck.revision() == before + 1 and applied.get("revision") == before + 1, str(applied)[:300])
    state = service.ok("state", deck.request("get_document_state"))
    check("label of the batch", "Name the closing slide" in json.dumps(state), json.dumps(state)[:300])
    replay = service.ok("apply again", apply)
    check("second apply is a replay", replay.get("replayed") is True and deck.revision() == before + 1, str(replay)[:200])
    check("applied proposal left the store",
          proposal["previewId"] not in [p["previewId"] for p in service.ok("list", deck.request("list_previews"))["previews"]])
    service.fails("expired", deck.request("get_preview", previewId=proposal["previewId"]), "Preview expired; create it again")
    check("discard unknown", service.ok("discard", deck.request("discard_preview", previewId="none")) == {"discarded": False})
    check("discard", service.ok("discard", deck.request("discard_preview", previewId=update["previewId"])) == {"discarded": True})

    # 33 proposals leave 32, newest first.
    made = [deck.preview(f"proposal {n}", [{"op": "update", "target": "s3", "patch": {"name": f"N{n}"}}], key=f"many{n}",
                         rootLimit=1)["previewId"] for n in range(33)]
    listed = [p["previewId"] for p in service.ok("list", deck.request("list_previews"))["previews"]]
    check("32 proposals kept newest first", listed == list(reversed(made[1:])), f"{len(listed)}")


def package(service, root):
    os.makedirs(os.path.join(root, "decks"))
    created = service.ok("create native", {"method": "create_document", "path": "talk.lumo", "idempotencyKey": "c1"})
    talk = Deck(service, created["documentId"])
    images = {"a.bmp": bmp(10), "b.bmp": bmp(20), "same.bmp": bmp(10)}
    for name, data in images.items():
        with open(os.path.join(root, name), "wb") as out:
            out.write(data)
    talk.edit("images", [{"op": "insert", "parent": "document", "node": {
        "type": "frame", "name": "Pictures", "width": 400, "height": 300, "children": [
            {"type": "rectangle", "width": 10, "height": 10, "fill": {"type": "image", "url": name}} for name in images]}}])
    source_path = os.path.join(root, "talk.lumo")
    service.ok("save", talk.request("save_document", idempotencyKey="save1", expectedRevision=talk.revision()))
    with open(source_path, "rb") as source:
        source_bytes = source.read()

    result = service.ok("package", talk.request("package_document", expectedRevision=talk.revision(), path="decks/copy.lumo"))
    folder = os.path.join(root, "decks", "copy.assets")
    check("package result", result.get("path") == os.path.join(root, "decks", "copy.lumo")
          and result.get("assetDirectory") == folder and result.get("assets") == 2
          and result.get("originalUnchanged") is True, str(result))
    names = sorted(os.listdir(folder))
    check("two asset files", len(names) == 2, str(names))
    for name in names:
        with open(os.path.join(folder, name), "rb") as image:
            digest = hashlib.sha256(image.read()).hexdigest()
        check(f"asset {name} named by its sha256", name == digest + ".image" and len(digest) == 64)
        check(f"asset {name} mode 0600", stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode) == 0o600)
    with open(os.path.join(root, "decks", "copy.lumo")) as copy_file:
        copy = json.load(copy_file)
    with open(source_path, "rb") as source:
        check("source unchanged", source.read() == source_bytes)
    source_doc = json.loads(source_bytes)
    check("new document id", copy.get("documentId") not in (None, source_doc.get("documentId")))
    lineage = copy.get("lineage", {})
    check("lineage names the source", lineage.get("parentDocumentId") == source_doc.get("documentId")
          and len(lineage.get("parentContentHash", "")) == 64, str(lineage))
    urls = [shape["fill"]["url"] for shape in copy["children"][-1]["children"]]
    check("urls point into the folder", all(url.startswith("copy.assets/") and url[len("copy.assets/"):] in names
                                            for url in urls), str(urls))

    # Images at and past the limits, in a document of their own.
    big = {"exact.bin": 32 * MIB, "over.bin": 32 * MIB + 1}
    for n in range(5):
        big[f"big{n}.bin"] = 30 * MIB
    for name, size in big.items():
        with open(os.path.join(root, name), "wb") as out:
            out.write(bytes([len(name) % 251, size % 251]) * (size // 2) + b"\1" * (size % 2))

    def document_with(name, urls):
        with open(os.path.join(root, name), "w") as out:
            json.dump({"version": "2.8", "children": [{"id": "p", "type": "frame", "width": 100, "height": 100, "children": [
                {"id": f"i{n}", "type": "rectangle", "width": 1, "height": 1, "fill": {"type": "image", "url": url}}
                for n, url in enumerate(urls)]}]}, out)
        opened = service.ok(f"open {name}", {"method": "open_document", "path": name})
        return Deck(service, opened["documentId"])

    def listing():
        return sorted(os.listdir(os.path.join(root, "decks")))

    for name, urls, error in [
            ("exact.lumo", ["exact.bin"], None),
            ("over.lumo", ["over.bin"], "Asset exceeds 32 MiB"),
            ("five.lumo", [f"big{n}.bin" for n in range(5)], "Portable assets exceed 128 MiB")]:
        deck = document_with(name, urls)
        before = listing()
        request = deck.request("package_document", expectedRevision=0, path=f"decks/{name}")
        if error:
            service.fails(f"package {name}", request, error)
            check(f"nothing left after {name}", listing() == before, str(listing()))
        else:
            service.ok(f"package {name}", request)

    # A file that appears at the destination while the images are written.
    deck = document_with("race.lumo", [f"big{n}.bin" for n in range(4)])
    destination = os.path.join(root, "decks", "race.lumo")
    stop = threading.Event()

    def appear():
        while not stop.is_set():
            if os.path.isdir(os.path.join(root, "decks", "race.assets")):
                with open(destination, "x") as out:
                    out.write("someone else's file")
                return

    watcher = threading.Thread(target=appear)
    watcher.start()
    try:
        service.fails("destination appears", deck.request("package_document", expectedRevision=0, path="decks/race.lumo"),
                      "Destination already exists")
    finally:
        stop.set()
        watcher.join()
    with open(destination) as appeared:
        check("the file that appeared is untouched", appeared.read() == "someone else's file")
    check("no asset folder after the race", not os.path.exists(os.path.join(root, "decks", "race.assets")), str(listing()))
    check("no temporaries left", not [n for n in listing() if n.endswith(".tmp")], str(listing()))


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-previews-") as temp:
        home = os.path.join(temp, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, TESSARY_ASSET_CACHE=os.path.join(home, "cache"))
        root = os.path.realpath(os.path.join(temp, "previews"))
        os.mkdir(root)
        service = Service(LUMORA, root, os.path.join(temp, "s", "service.sock"), env)
        service.start()
        try:
            previews(service, root)
            package(service, root)
        finally:
            service.stop()
    if failures:
        print(f"{len(failures)} preview checks failed")
        return 1
    print("preview checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
