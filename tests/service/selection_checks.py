#!/usr/bin/env python3
"""The selection methods over the socket, driven from outside as the editor drives them: a move is
previewed with snapping on every pointer move and committed as one undoable step; align and
distribute are committed the same way; "copy_selection" fills the workspace clipboard with its
images; "get_layers" answers the layers panel.

usage: selection_checks.py LUMORA
"""

import base64
import hashlib
import json
import os
import sys
import tempfile

from service_client import Service, check, failures

LUMORA = sys.argv[1]

# A slide at (100, 50) holding a box, a group with a child, three boxes to distribute, two boxes
# showing one image, a box with a large image, a locked box, a locked group and an instance of a
# card whose title is locked; a slide at the canvas origin holding a box at its left edge.
DECK = {"version": "2.8",
        "metadata": {"tessary": {"version": 1, "layerLocks": {"locked": True, "lg": True, "inst/title": True}}},
        "children": [
            {"id": "s1", "type": "frame", "x": 100, "y": 50, "width": 800, "height": 600, "layout": "none",
             "children": [
                 {"id": "box", "type": "rectangle", "x": 10, "y": 20, "width": 20, "height": 10},
                 {"id": "g", "type": "group", "x": 300, "y": 300, "children": [
                     {"id": "inner", "type": "rectangle", "x": 0, "y": 0, "width": 10, "height": 10}]},
                 {"id": "d1", "type": "rectangle", "x": 0, "y": 100, "width": 10, "height": 10},
                 {"id": "d2", "type": "rectangle", "x": 15, "y": 100, "width": 10, "height": 10},
                 {"id": "d3", "type": "rectangle", "x": 100, "y": 100, "width": 10, "height": 10},
                 {"id": "i1", "type": "rectangle", "x": 400, "y": 0, "width": 10, "height": 10,
                  "fill": {"type": "image", "url": "pic.bmp"}},
                 {"id": "i2", "type": "rectangle", "x": 420, "y": 0, "width": 10, "height": 10,
                  "fill": {"type": "image", "url": "pic.bmp"}},
                 {"id": "large", "type": "rectangle", "x": 440, "y": 0, "width": 10, "height": 10,
                  "fill": {"type": "image", "url": "large.bmp"}},
                 {"id": "locked", "type": "rectangle", "x": 500, "y": 0, "width": 10, "height": 10},
                 {"id": "lg", "type": "group", "x": 500, "y": 100, "children": [
                     {"id": "lgc", "type": "rectangle", "x": 0, "y": 0, "width": 10, "height": 10}]},
                 {"id": "inst", "type": "ref", "ref": "card", "x": 0, "y": 400}]},
            {"id": "s0", "type": "frame", "x": 0, "y": 1000, "width": 400, "height": 300, "layout": "none",
             "children": [{"id": "edge", "type": "rectangle", "x": 0, "y": 0, "width": 20, "height": 20}]},
            {"id": "card", "type": "frame", "reusable": True, "x": 2000, "y": 0, "width": 100, "height": 50,
             "layout": "none", "children": [{"id": "title", "type": "text", "content": "Title"},
                                            {"id": "body", "type": "text", "content": "Body", "y": 20}]}]}


def bmp(size):
    """A 1 × 1 BMP padded with trailing bytes to exactly `size` bytes."""
    header = b"BM" + (58).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little") + (40).to_bytes(4, "little")
    header += (1).to_bytes(4, "little") * 2 + (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(24)
    image = header + b"\x07\x07\x07\x00"
    return image + bytes(size - len(image))


def declared_order(payload):
    """The payload's compact text in its declared key order, as the service digests it."""
    def entry(node):
        ordered = {"raw": node.get("raw")}
        if "source" in node:
            ordered["source"] = node["source"]
        for key in ("resolved", "matrix", "parentMatrix", "parent", "width", "height"):
            ordered[key] = node[key]
        return ordered
    ordered = {"format": payload["format"], "version": payload["version"],
               "sourceDocumentId": payload["sourceDocumentId"], "sourceRevision": payload["sourceRevision"],
               "nodes": [entry(node) for node in payload["nodes"]], "assets": payload["assets"]}
    return json.dumps(ordered, separators=(",", ":"), ensure_ascii=False)


class Deck:
    def __init__(self, service, deck):
        self.service, self.deck, self.keys = service, deck, 0

    def state(self):
        return self.service.ok("state", {"method": "get_document_state", "documentId": self.deck})

    def request(self, method, **keys):
        self.keys += 1
        return dict({"method": method, "documentId": self.deck, "idempotencyKey": f"k{self.keys}",
                     "expectedRevision": self.state().get("revision"), "actor": "ui"}, **keys)


def patches(plan):
    return {operation.get("target"): operation.get("patch") for operation in plan.get("operations", [])}


def selections(service, root):
    with open(os.path.join(root, "deck.pen"), "w") as file:
        json.dump(DECK, file)
    with open(os.path.join(root, "pic.bmp"), "wb") as file:
        file.write(bmp(58))
    with open(os.path.join(root, "large.bmp"), "wb") as file:
        file.write(bmp(5_242_880))
    deck_id = service.ok("open", {"method": "open_document", "path": "deck.pen"}).get("documentId")
    deck = Deck(service, deck_id)

    # A preview changes nothing; the box at (110, 70) on the canvas moved by 5 is at 15 in its slide.
    before = deck.state()
    preview = service.ok("preview move", deck.request("preview_selection", action="move", nodeIds=["box"], dx=5))
    check("preview plan", patches(preview) == {"box": {"x": 15, "y": 20}} and preview.get("delta") == [5, 0]
          and preview.get("revision") == before.get("revision"), str(preview)[:400])
    after = deck.state()
    check("preview leaves the document", after.get("sha256") == before.get("sha256")
          and after.get("revision") == before.get("revision"), str(after)[:300])

    # Grid snapping of a box whose left edge is at 0 on the canvas.
    grid = {"objects": False, "grid": 10, "tolerance": 6}
    for dx, expected in ((13, [10, 0]), (-15, [-20, 0])):
        snapped = service.ok(f"snap {dx}", deck.request("preview_selection", action="move", nodeIds=["edge"],
                                                          dx=dx, snap=grid))
        check(f"snapped delta {dx}", snapped.get("delta") == expected, str(snapped)[:400])
        check(f"grid guide {dx}", {"axis": "x", "kind": "grid", "position": expected[0]} in snapped.get("guides", []),
              str(snapped)[:400])
    objects = service.ok("object snap", deck.request("preview_selection", action="move", nodeIds=["d1"], dx=3.5,
                                                     snap={"objects": True}))
    check("object snap", objects.get("delta") == [5, 0]
          and {"axis": "x", "kind": "object", "position": 110} in objects.get("guides", []), str(objects)[:400])
    service.fails("snap unknown key", deck.request("preview_selection", action="move", nodeIds=["edge"],
                                                   snap={"grid": 10, "step": 1}),
                  "unknown field `step`, expected one of `objects`, `grid`, `tolerance`")
    service.fails("no action", deck.request("preview_selection", nodeIds=["edge"]),
                  "invalid type: null, expected a string")
    service.fails("nothing selected", deck.request("preview_selection", action="move", nodeIds=[]),
                  "Select 1–512 elements")

    # A committed move is one step, undone as one.
    revision = deck.state().get("revision")
    moved = service.ok("edit move", deck.request("edit_selection", action="move", nodeIds=["box"], dx=5))
    check("move revision", deck.state().get("revision") == revision + 1, str(moved)[:300])
    check("move label", moved.get("undoAction", {}).get("label") == "Move selection", str(moved)[:300])
    check("move selection", moved.get("selectedNodeIds") == ["box"], str(moved)[:300])

    planned = service.ok("preview distribute", deck.request("preview_selection", action="distribute",
                                                            nodeIds=["d3", "d1", "d2"], axis="horizontal"))
    check("distribute patches", [op.get("patch", {}).get("x") for op in planned.get("operations", [])] == [0, 50, 100]
          and [op.get("target") for op in planned.get("operations", [])] == ["d1", "d2", "d3"], str(planned)[:400])
    distributed = service.ok("distribute", deck.request("edit_selection", action="distribute",
                                                        nodeIds=["d3", "d1", "d2"], axis="horizontal"))
    check("distribute label", distributed.get("undoAction", {}).get("label") == "Distribute selection",
          str(distributed)[:300])
    again = service.ok("distribute again", deck.request("preview_selection", action="distribute",
                                                        nodeIds=["d3", "d1", "d2"], axis="horizontal"))
    check("distributed places kept", patches(again) == patches(planned), str(again)[:400])

    for name in ("locked", "lgc"):
        service.fails("align " + name, deck.request("edit_selection", action="align", nodeIds=["box", name],
                                                   alignment="left"),
                      f"Layer {name} is locked; unlock it before editing")
    service.fails("delete comes later", deck.request("edit_selection", action="delete", nodeIds=["box"]),
                  "Cannot delete a selection yet")

    # Copies: one entry for a group with its child, one asset for two boxes sharing an image.
    copied = service.ok("copy group", {"method": "copy_selection", "documentId": deck_id,
                                       "nodeIds": ["g", "inner"], "includePayload": True})
    payload = copied.get("payload") or {}
    check("copy counts the group", copied.get("nodeCount") == 1 and len(payload.get("nodes", [])) == 1,
          str(copied)[:300])
    digest = hashlib.sha256(declared_order(payload).encode()).hexdigest() if payload else ""
    check("clipboard id", copied.get("clipboardId") == "clipboard_" + digest[:24], str(copied.get("clipboardId")))
    shared = service.ok("copy shared image", {"method": "copy_selection", "documentId": deck_id,
                                              "nodeIds": ["i1", "i2"], "includePayload": True})
    assets = (shared.get("payload") or {}).get("assets", {})
    check("one asset", list(assets) == ["pic.bmp"] and base64.b64decode(assets["pic.bmp"]) == bmp(58), str(assets)[:200])
    check("no payload unless asked", service.ok("copy quietly", {"method": "copy_selection", "documentId": deck_id,
                                                                 "nodeIds": ["i1"]}).get("payload", 0) is None)

    service.ok("copy 5 MiB image", {"method": "copy_selection", "documentId": deck_id, "nodeIds": ["large"]})
    with open(os.path.join(root, "large.bmp"), "wb") as file:
        file.write(bmp(5_242_881))
    service.fails("copy a larger image", {"method": "copy_selection", "documentId": deck_id, "nodeIds": ["large"]},
                  "Clipboard images are limited to 5 MiB")

    # The layers panel.
    def layers(**keys):
        return dict({"method": "get_layers", "documentId": deck_id}, **keys)
    one = service.ok("one layer", layers(rootId="s1", limit=1))
    check("one layer truncated", len(one.get("nodes", [])) == 1 and one.get("truncated") is True, str(one)[:300])
    service.fails("layer limit 0", layers(rootId="s1", limit=0), "Layer limit must be 1–10,000")
    service.fails("nested root", layers(rootId="box"), "Choose a root frame")
    listed = {node.get("path"): node for node in service.ok("layers", layers(rootId="s1")).get("nodes", [])}
    check("instance layer locked", listed.get("inst/title", {}).get("locked") is True
          and listed.get("inst/body", {}).get("locked") is False, str(listed.get("inst/title")))


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-selection-") as temp:
        home = os.path.join(temp, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, TESSARY_ASSET_CACHE=os.path.join(home, "cache"))
        root = os.path.realpath(os.path.join(temp, "selection"))
        os.mkdir(root)
        service = Service(LUMORA, root, os.path.join(temp, "s", "service.sock"), env)
        service.start()
        try:
            selections(service, root)
        finally:
            service.stop()
    if failures:
        print(f"{len(failures)} selection checks failed")
        return 1
    print("selection checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
