#!/usr/bin/env python3
"""Pasting over the socket, as the editor pastes: elements copied and pasted back beside
themselves, pasted into another document with their images and a component instance, payloads
that are not ours refused, and an asset folder that leads out of the document's folder left
untouched.

usage: paste_checks.py LUMORA
"""

import json
import os
import subprocess
import sys
import tempfile

from service_client import Service, check, failures

LUMORA = sys.argv[1]

# A slide at (100, 50) holding a box, a box showing an image and an instance of a card component
# defined beside it; deck "main" lists the slide.
DECK = {"version": "2.8",
        "metadata": {"tessary": {"version": 1, "decks": [{"id": "main", "name": "Main", "nodeIds": ["s1"]}]}},
        "children": [
            {"id": "s1", "type": "frame", "x": 100, "y": 50, "width": 800, "height": 600, "layout": "none",
             "children": [
                 {"id": "box", "type": "rectangle", "x": 10, "y": 20, "width": 20, "height": 10, "fill": "#ff0000"},
                 {"id": "pic", "type": "rectangle", "x": 400, "y": 0, "width": 10, "height": 10,
                  "fill": {"type": "image", "url": "pic.bmp"}},
                 {"id": "inst", "type": "ref", "ref": "card", "x": 0, "y": 400}]},
            {"id": "card", "type": "frame", "reusable": True, "x": 2000, "y": 0, "width": 100, "height": 50,
             "layout": "none", "children": [{"id": "title", "type": "text", "content": "Title"}]}]}

# A document of its own folder with one empty slide and no component.
OTHER = {"version": "2.8", "children": [
    {"id": "t1", "type": "frame", "x": 0, "y": 0, "width": 400, "height": 300, "layout": "none"}]}


def bmp():
    """A 1 × 1 BMP."""
    header = b"BM" + (58).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little") + (40).to_bytes(4, "little")
    header += (1).to_bytes(4, "little") * 2 + (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(24)
    return header + b"\x07\x07\x07\x00"


class Deck:
    def __init__(self, service, path):
        self.service, self.path, self.keys = service, path, 0
        self.id = service.ok("open " + path, {"method": "open_document", "path": path}).get("documentId")

    def state(self):
        return self.service.ok("state", {"method": "get_document_state", "documentId": self.id})

    def request(self, method, **keys):
        self.keys += 1
        return dict({"method": method, "documentId": self.id, "idempotencyKey": f"{self.id}-{self.keys}",
                     "expectedRevision": self.state().get("revision"), "actor": "ui"}, **keys)

    def tree(self, root):
        """The document as saved to its file."""
        self.service.ok("save", self.request("save_document"))
        with open(os.path.join(root, self.path)) as file:
            return json.load(file)


def nodes(tree):
    """Every node of the tree by id."""
    found = {}

    def walk(node):
        for child in node.get("children", []):
            found[child.get("id")] = child
            walk(child)
    walk(tree)
    return found


def sha256sum(path):
    return subprocess.run(["sha256sum", path], check=True, capture_output=True, text=True).stdout.split()[0]


def pasted_files(folder):
    pasted = os.path.join(folder, ".tessary-assets", "pasted")
    return sorted(os.listdir(pasted)) if os.path.isdir(pasted) else []


def same_document(service, root, deck):
    copied = service.ok("copy", {"method": "copy_selection", "documentId": deck.id, "nodeIds": ["box", "pic"],
                                 "includePayload": True})
    pasted = service.ok("paste", deck.request("paste_selection", parent="s1", clipboardId=copied.get("clipboardId")))
    ids = pasted.get("selectedNodeIds") or []
    check("paste label", pasted.get("undoAction", {}).get("label") == "Paste", str(pasted)[:300])
    tree = nodes(deck.tree(root))
    box, pic = (tree.get(ids[0], {}), tree.get(ids[1], {})) if len(ids) == 2 else ({}, {})
    check("copies 20 right and down", (box.get("x"), box.get("y"), pic.get("x"), pic.get("y")) == (30, 40, 420, 20),
          str((box, pic))[:400])
    check("copy keeps its fill", box.get("fill") == "#ff0000", str(box)[:200])

    # The pasted image is the copied file, stored under its own SHA-256 and readable by its owner only.
    url = (pic.get("fill") or {}).get("url", "")
    stored = os.path.join(root, url)
    digest = sha256sum(os.path.join(root, "pic.bmp"))
    check("image named by its digest", url == f".tessary-assets/pasted/{digest}.image", url)
    check("stored bytes", os.path.isfile(stored) and sha256sum(stored) == digest, stored)
    check("stored privately", os.path.isfile(stored) and os.stat(stored).st_mode & 0o777 == 0o600,
          oct(os.stat(stored).st_mode) if os.path.exists(stored) else "missing")

    # A copied slide pasted back stands clear of the canvas and follows its slide in the deck.
    service.ok("copy slide", {"method": "copy_selection", "documentId": deck.id, "nodeIds": ["s1"]})
    slide = service.ok("paste slide", deck.request("paste_selection"))
    slide_id = (slide.get("selectedNodeIds") or [None])[0]
    saved = deck.tree(root)
    placed = nodes(saved).get(slide_id, {})
    check("slide pushed clear", (placed.get("x"), placed.get("y")) == (1060, 50), str(placed)[:200])
    check("slide in the deck", saved["metadata"]["tessary"]["decks"][0]["nodeIds"] == ["s1", slide_id],
          str(saved["metadata"]["tessary"]["decks"]))
    return copied.get("payload")


def across_documents(service, root, deck, other):
    service.ok("copy instance", {"method": "copy_selection", "documentId": deck.id, "nodeIds": ["pic", "inst"]})
    pasted = service.ok("paste across", other.request("paste_selection", parent="t1", at=[10, 20]))
    ids = pasted.get("selectedNodeIds") or []
    tree = nodes(other.tree(root))
    pic, card = (tree.get(ids[0], {}), tree.get(ids[1], {})) if len(ids) == 2 else ({}, {})
    folder = os.path.join(root, "other")
    url = (pic.get("fill") or {}).get("url", "")
    check("image brought along", url.startswith(".tessary-assets/pasted/") and os.path.isfile(os.path.join(folder, url))
          and sha256sum(os.path.join(folder, url)) == sha256sum(os.path.join(root, "pic.bmp")), url)
    check("instance pasted as its component's tree", card.get("type") == "frame" and "ref" not in card
          and [child.get("content") for child in card.get("children", [])] == ["Title"], str(card)[:300])
    check("common corner at the point", (card.get("x"), card.get("y"), pic.get("x"), pic.get("y"))
          == (10, 420, 410, 20), str((card, pic))[:300])


def refusals(service, root, deck, payload):
    revision = deck.state().get("revision")
    files = pasted_files(root)
    not_ours = "Clipboard does not contain lumora elements"
    many = dict(payload, nodes=[payload["nodes"][0]] * 513)
    for name, changed, message in (("version 2", dict(payload, version=2), not_ours),
                                   ("513 entries", many, not_ours),
                                   ("another format", dict(payload, format="other"), not_ours)):
        service.fails("paste " + name, deck.request("paste_selection", parent="s1", payload=changed), message)
    service.fails("older clipboard", deck.request("paste_selection", clipboardId="clipboard_0"),
                  "Clipboard changed; copy the intended selection again")
    check("refusals change nothing", deck.state().get("revision") == revision and pasted_files(root) == files)

    # A document whose asset folder is a link to a folder outside its own: nothing is written there.
    folder = os.path.join(root, "linked")
    outside = os.path.join(root, "outside")
    os.mkdir(folder)
    os.mkdir(outside)
    with open(os.path.join(folder, "deck.lumo"), "w") as file:
        json.dump(OTHER, file)
    os.symlink(outside, os.path.join(folder, ".tessary-assets"))
    linked = Deck(service, os.path.join("linked", "deck.lumo"))
    revision = linked.state().get("revision")
    service.fails("paste through a linked folder", linked.request("paste_selection", parent="t1", payload=payload),
                  "Clipboard asset folder escapes the document directory")
    check("nothing written outside", os.listdir(outside) == [] and linked.state().get("revision") == revision,
          str(os.listdir(outside)))


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-paste-") as temp:
        home = os.path.join(temp, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, TESSARY_ASSET_CACHE=os.path.join(home, "cache"))
        root = os.path.realpath(os.path.join(temp, "paste"))
        os.makedirs(os.path.join(root, "other"))
        with open(os.path.join(root, "deck.lumo"), "w") as file:
            json.dump(DECK, file)
        with open(os.path.join(root, "other", "deck.lumo"), "w") as file:
            json.dump(OTHER, file)
        with open(os.path.join(root, "pic.bmp"), "wb") as file:
            file.write(bmp())
        service = Service(LUMORA, root, os.path.join(temp, "s", "service.sock"), env)
        service.start()
        try:
            deck = Deck(service, "deck.lumo")
            other = Deck(service, os.path.join("other", "deck.lumo"))
            payload = same_document(service, root, deck)
            across_documents(service, root, deck, other)
            if payload:
                refusals(service, root, deck, payload)
            else:
                check("copy payload", False)
        finally:
            service.stop()
    if failures:
        print(f"{len(failures)} paste checks failed")
        return 1
    print("paste checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
