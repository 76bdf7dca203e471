#!/usr/bin/env python3
"""Content creation and slide order over the socket, driven from outside as the editor drives
them: "create_content" adds slides from the layouts and shapes and texts with their defaults and
selects what it made; "create_document" makes its starter slide the way a title slide is made;
"move_slide", a deleted slide and "duplicate_slide" keep a deck's slides in order on the canvas; "insert_image" stores image files
by their digest and sizes them to their frame.

usage: content_checks.py LUMORA
"""

import hashlib
import json
import os
import struct
import sys
import tempfile
import zlib

from service_client import Service, check, failures

LUMORA = sys.argv[1]

# Three empty 1920 × 1080 slides far from the rest, four equal slides in one row in deck order, three
# more in a second deck, and a locked slide.
DECK = {"version": "2.8",
        "metadata": {"tessary": {"version": 1, "layerLocks": {"locked": True}, "decks": [
            {"id": "row", "name": "Row", "nodeIds": ["r1", "r2", "r3", "r4"]},
            {"id": "three", "name": "Three", "nodeIds": ["t1", "t2", "t3"]}]}},
        "children": [
            {"id": "empty", "type": "frame", "x": 0, "y": -5000, "width": 1920, "height": 1080},
            {"id": "empty2", "type": "frame", "x": 2080, "y": -5000, "width": 1920, "height": 1080},
            {"id": "empty3", "type": "frame", "x": 4160, "y": -5000, "width": 1920, "height": 1080},
            {"id": "r1", "type": "frame", "x": 0, "y": 0, "width": 100, "height": 100},
            {"id": "r2", "type": "frame", "x": 260, "y": 0, "width": 100, "height": 100},
            {"id": "r3", "type": "frame", "x": 520, "y": 0, "width": 100, "height": 100},
            {"id": "r4", "type": "frame", "x": 780, "y": 0, "width": 100, "height": 100},
            {"id": "t1", "type": "frame", "name": "First", "x": 0, "y": 1000, "width": 100, "height": 100},
            {"id": "t2", "type": "frame", "x": 260, "y": 1000, "width": 100, "height": 100},
            {"id": "t3", "type": "frame", "x": 520, "y": 1000, "width": 100, "height": 100},
            {"id": "locked", "type": "frame", "x": 0, "y": 3000, "width": 100, "height": 100}]}


class Deck:
    def __init__(self, service, root, deck):
        self.service, self.root, self.deck, self.keys = service, root, deck, 0

    def state(self):
        return self.service.ok("state", {"method": "get_document_state", "documentId": self.deck})

    def request(self, method, **keys):
        self.keys += 1
        return dict({"method": method, "documentId": self.deck, "idempotencyKey": f"k{self.keys}",
                     "expectedRevision": self.state().get("revision"), "actor": "ui"}, **keys)

    def tree(self):
        """The document as saved to its file."""
        saved = self.service.ok("save", self.request("save_document"))
        with open(saved.get("path") or os.path.join(self.root, "deck.lumo")) as file:
            return json.load(file)


def roots(tree):
    return {node.get("id"): node for node in tree.get("children", [])}


def decks(tree):
    return {deck["id"]: deck["nodeIds"] for deck in tree["metadata"]["tessary"]["decks"]}


def without_ids(node):
    node = {key: value for key, value in node.items() if key != "id"}
    if "children" in node:
        node["children"] = [without_ids(child) for child in node["children"]]
    return node


def creation(service, deck):
    made = service.ok("rectangle", deck.request("create_content", kind="rectangle", parent="empty"))
    node_id = (made.get("selectedNodeIds") or [None])[0]
    check("rectangle selected", made.get("handles", {}).get("content") == node_id and node_id, str(made)[:300])
    text = service.ok("text", deck.request("create_content", kind="text", parent="empty2"))
    text_id = (text.get("selectedNodeIds") or [None])[0]
    slide = service.ok("title slide", deck.request("create_content", kind="slide", layout="title"))
    slide_id = (slide.get("selectedNodeIds") or [None])[0]
    service.fails("long name", deck.request("create_content", kind="rectangle", parent="empty", name="n" * 241),
                  "Enter a name of 1–240 characters")
    service.fails("into a locked slide", deck.request("create_content", kind="text", parent="locked"),
                  "Slide is locked; unlock it before inserting elements")

    tree = deck.tree()
    placed = {child.get("id"): child for child in roots(tree)["empty"].get("children", [])}
    rectangle = placed.get(node_id, {})
    check("rectangle defaults", {key: rectangle.get(key) for key in ("width", "height", "x", "y", "fill",
                                                                         "layoutPosition")}
          == {"width": 400, "height": 200, "x": 760, "y": 440, "fill": "#dbe5de", "layoutPosition": "absolute"},
          str(rectangle))
    words = {child.get("id"): child for child in roots(tree)["empty2"].get("children", [])}.get(text_id, {})
    check("text defaults", words.get("width") == 960 and words.get("fontSize") == 48
          and words.get("textGrowth") == "fixed-width" and "height" not in words
          and (words.get("x"), words.get("y")) == (480, 509), str(words))
    new_slide = roots(tree).get(slide_id, {})
    title, subtitle = (new_slide.get("children") or [{}, {}])[:2]
    check("title placeholder", (title.get("name"), title.get("x"), title.get("y"), title.get("width"),
                                title.get("fontSize")) == ("Title", 154, 367, 1612, 98), str(title))
    check("subtitle placeholder", (subtitle.get("name"), subtitle.get("y"), subtitle.get("fontSize"))
          == ("Subtitle", 540, 48), str(subtitle))


def starter(service, root):
    """The starter slide equals a title slide named "Slide 1" made by content creation."""
    created = service.ok("create with starter", {"method": "create_document", "path": "starter.lumo",
                                                 "idempotencyKey": "c1", "starter": {}})
    plain = service.ok("create plain", {"method": "create_document", "path": "plain.lumo", "idempotencyKey": "c2"})
    with_starter = Deck(service, root, created.get("documentId"))
    without = Deck(service, root, plain.get("documentId"))
    service.ok("title slide", without.request("create_content", kind="slide", layout="title", name="Slide 1"))
    first = with_starter.tree().get("children", [{}])[0]
    made = without.tree().get("children", [{}])[0]
    check("starter slide as created", without_ids(first) == without_ids(made) and first.get("name") == "Slide 1",
          f"{first} != {made}")


def order(service, deck):
    moved = service.ok("move slide", deck.request("move_slide", deckId="three", target="t1", index=2))
    check("moved slide selected", moved.get("selectedNodeIds") == ["t1"], str(moved)[:300])
    tree = deck.tree()
    check("deck order", decks(tree)["three"] == ["t2", "t3", "t1"], str(decks(tree)))
    check("slides follow the order", [roots(tree)[i]["x"] for i in ("t2", "t3", "t1")] == [0, 260, 520],
          str([roots(tree)[i].get("x") for i in ("t1", "t2", "t3")]))

    service.ok("delete r2", deck.request("apply_operations", operations=[{"op": "delete", "target": "r2"}]))
    tree = deck.tree()
    check("the row closes up", [roots(tree)[i]["x"] for i in ("r1", "r3", "r4")] == [0, 260, 520],
          str([roots(tree)[i].get("x") for i in ("r1", "r3", "r4")]))

    duplicated = service.ok("duplicate", deck.request("duplicate_slide", target="r1", deckId="row"))
    copy_id = (duplicated.get("selectedNodeIds") or [None])[0]
    tree = deck.tree()
    copy = roots(tree).get(copy_id, {})
    # The deleted slide's id may stay listed; the deck is read as the slides that exist.
    listed = [i for i in decks(tree)["row"] if i in roots(tree)]
    check("copy second in the deck", listed == ["r1", copy_id, "r3", "r4"], str(decks(tree)))
    check("copy beside its source", (copy.get("x"), copy.get("y"), copy.get("reusable")) == (260, 0, False),
          str(copy))
    check("the others move right", [roots(tree)[i]["x"] for i in ("r3", "r4")] == [520, 780],
          str([roots(tree)[i].get("x") for i in ("r3", "r4")]))
    service.fails("duplicate a locked slide", deck.request("duplicate_slide", target="locked"),
                  "Slide is locked; unlock it before duplicating")
    service.fails("arrange a deck in order", deck.request("arrange_deck", deckId="row"),
                  "The slides of this deck are already in order on the canvas")


def png(width, height):
    """A grey PNG of this size."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x5a" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def images(service, root, deck):
    """Images inserted from files: stored by digest and sized to their frame; what is no image of
    the workspace is refused with nothing written."""
    picture = png(400, 300)
    with open(os.path.join(root, "photo.png"), "wb") as file:
        file.write(picture)
    inserted = service.ok("insert png", deck.request("insert_image", sourcePath=os.path.join(root, "photo.png"),
                                                     parent="empty3"))
    image_id = (inserted.get("selectedNodeIds") or [None])[0]
    stored = os.path.join(root, ".tessary-assets", "pasted", hashlib.sha256(picture).hexdigest() + ".image")
    with open(stored, "rb") as file:
        check("image stored by digest", file.read() == picture)
    placed = {child.get("id"): child for child in roots(deck.tree())["empty3"].get("children", [])}.get(image_id, {})
    check("image placed", (placed.get("x"), placed.get("y"), placed.get("width"), placed.get("height"))
          == (760, 390, 400, 300), str(placed))

    with open(os.path.join(root, "notes.png"), "w") as file:
        file.write("not an image")
    open(os.path.join(root, "empty.png"), "w").close()
    os.mkfifo(os.path.join(root, "pipe.png"), 0o600)
    with open(os.path.join(root, "huge.png"), "wb") as file:
        file.truncate(33_554_433)
    before = sorted(os.listdir(os.path.dirname(stored)))
    revision = deck.state().get("revision")
    for name, message in (("notes.png", "Choose a supported image"), ("empty.png", "Choose a supported image"),
                          ("pipe.png", "Image must be inside the workspace"), ("huge.png", "Image exceeds 32 MiB")):
        service.fails("insert " + name, deck.request("insert_image", sourcePath=os.path.join(root, name),
                                                     parent="empty3"), message)
    check("nothing written", sorted(os.listdir(os.path.dirname(stored))) == before
          and deck.state().get("revision") == revision)


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-content-") as temp:
        home = os.path.join(temp, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, TESSARY_ASSET_CACHE=os.path.join(home, "cache"))
        root = os.path.realpath(os.path.join(temp, "content"))
        os.mkdir(root)
        service = Service(LUMORA, root, os.path.join(temp, "s", "service.sock"), env)
        service.start()
        try:
            with open(os.path.join(root, "deck.lumo"), "w") as file:
                json.dump(DECK, file)
            deck_id = service.ok("open", {"method": "open_document", "path": "deck.lumo"}).get("documentId")
            deck = Deck(service, root, deck_id)
            creation(service, deck)
            order(service, deck)
            images(service, root, deck)
            starter(service, root)
        finally:
            service.stop()
    if failures:
        print(f"{len(failures)} content checks failed")
        return 1
    print("content checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
