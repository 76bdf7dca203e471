#!/usr/bin/env python3
"""The structural selection actions and the style and component tools over the socket, driven as
the editor drives them: duplicate, delete, cut, group, ungroup and component through
"edit_selection", "update_styles" and "copy_style", "get_components" and "detach_instance", each a
single undoable step with its label; every one of them refused on a locked element with the
document left as it was.

usage: selection_actions_checks.py LUMORA
"""

import base64
import hashlib
import json
import os
import sys
import tempfile

from service_client import Service, check, failures

LUMORA = sys.argv[1]

# The only root: a 1920-wide slide "Intro" at the canvas origin.
ALONE = {"version": "2.8", "children": [
    {"id": "S1", "type": "frame", "name": "Intro", "x": 0, "y": 0, "width": 1920, "height": 1080}]}

# Two slides of one deck, S2 far below S1; S1 holds two boxes to group, a group turned by 90°
# with a hidden child to ungroup, a text and a rectangle to restyle, a locked box and a card
# instance whose title is locked through the lock table. The card component names its title and
# body in its reading order and its table.
DECK = {"version": "2.8",
        "metadata": {"tessary": {"version": 1, "layerLocks": {"locked": True, "inst1/title": True},
                                 "decks": [{"id": "d1", "name": "Main", "nodeIds": ["S1", "S2"]}]}},
        "variables": {"ink": {"type": "color", "value": "#222222"}},
        "children": [
            {"id": "S1", "type": "frame", "name": "Intro", "x": 0, "y": 0, "width": 1920, "height": 1080,
             "layout": "none", "children": [
                 {"id": "a", "type": "rectangle", "x": 10, "y": 10, "width": 20, "height": 10},
                 {"id": "b", "type": "rectangle", "x": 50, "y": 40, "width": 10, "height": 40},
                 {"id": "g", "type": "group", "x": 400, "y": 400, "rotation": 90, "opacity": 0.5, "children": [
                     {"id": "gc", "type": "rectangle", "x": 0, "y": 0, "width": 10, "height": 10,
                      "rotation": 10, "opacity": 0.5},
                     {"id": "gh", "type": "rectangle", "x": 20, "y": 0, "width": 10, "height": 10,
                      "enabled": False}]},
                 {"id": "t", "type": "text", "x": 600, "y": 10, "content": "Hello", "fontSize": 20},
                 {"id": "r", "type": "rectangle", "x": 700, "y": 10, "width": 10, "height": 10,
                  "stroke": {"fill": "$ink", "thickness": 1, "align": "inside"}},
                 {"id": "locked", "type": "rectangle", "x": 800, "y": 10, "width": 10, "height": 10},
                 {"id": "inst1", "type": "ref", "ref": "card", "x": 1000, "y": 500}]},
            {"id": "S2", "type": "frame", "name": "Next", "x": 0, "y": 3000, "width": 1920, "height": 1080},
            {"id": "card", "type": "frame", "reusable": True, "x": 0, "y": 6000, "width": 200, "height": 100,
             "layout": "none", "semantic": {"readingOrder": ["title", "body"]},
             "table": {"rows": [{"cells": [{"nodeId": "title"}, {"nodeId": "body"}]}]},
             "children": [{"id": "title", "type": "text", "content": "Title"},
                          {"id": "body", "type": "text", "content": "Body", "y": 40}]}]}


def bmp():
    """A 1 × 1 BMP."""
    header = b"BM" + (58).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little") + (40).to_bytes(4, "little")
    header += (1).to_bytes(4, "little") * 2 + (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(24)
    return header + b"\x07\x07\x07\x00"


PIXEL = bmp()


class Deck:
    def __init__(self, service, deck, root):
        self.service, self.deck, self.keys, self.root = service, deck, 0, root

    def state(self):
        return self.service.ok("state", {"method": "get_document_state", "documentId": self.deck})

    def request(self, method, **keys):
        self.keys += 1
        return dict({"method": method, "documentId": self.deck, "idempotencyKey": f"k{self.keys}",
                     "expectedRevision": self.state().get("revision"), "actor": "ui"}, **keys)

    def node(self, node_id, resolved=False):
        nodes = self.service.ok("query " + node_id, {"method": "query_nodes", "documentId": self.deck,
                                                     "nodeIds": [node_id], "depth": 6,
                                                     "resolved": resolved}).get("nodes", [])
        return nodes[0].get("node", {}) if nodes else {}


def count(node):
    return 1 + sum(count(child) for child in node.get("children", []))


def stripped(node):
    """An expanded node without its paths and ids, to compare what two trees show."""
    data = {key: value for key, value in node.get("data", {}).items() if key not in ("id", "x", "y", "name")}
    return {"data": data, "children": [stripped(child) for child in node.get("children", [])]}


def open_deck(service, root, name, content):
    with open(os.path.join(root, name), "w") as file:
        json.dump(content, file)
    with open(os.path.join(root, "pic.bmp"), "wb") as file:
        file.write(PIXEL)
    return Deck(service, service.ok("open " + name, {"method": "open_document", "path": name}).get("documentId"),
                root)


def duplicates(service, root):
    alone = open_deck(service, root, "alone.pen", ALONE)
    plan = service.ok("duplicate alone", alone.request("preview_selection", action="duplicate", nodeIds=["S1"]))
    check("duplicate places the copy 160 past the slide", plan.get("operations") == [
        {"op": "copy", "target": "S1", "parent": "document", "index": None, "handle": "copy0"},
        {"op": "update", "target": "$copy0", "patch": {"name": "Intro copy", "x": 2080, "y": 0}, "unset": []}]
        and plan.get("selectedNodeIds") == ["$copy0"], json.dumps(plan)[:500])

    deck = open_deck(service, root, "deck.pen", DECK)
    plan = service.ok("duplicate in deck", deck.request("preview_selection", action="duplicate", nodeIds=["S1"]))
    check("the copy joins the deck after its slide", plan.get("operations", [])[-1:] == [
        {"op": "set_deck", "deck": {"id": "d1", "name": "Main", "nodeIds": ["S1", "$copy0", "S2"]}}],
        json.dumps(plan)[:600])
    revision = deck.state().get("revision")
    done = service.ok("duplicate", deck.request("edit_selection", action="duplicate", nodeIds=["S1"]))
    copy = (done.get("selectedNodeIds") or [""])[0]
    check("duplicate label", done.get("undoAction", {}).get("label") == "Duplicate selection", str(done)[:300])
    check("duplicate selects the copy", copy not in ("", "S1", "$copy0") and deck.node(copy).get("name") == "Intro copy",
          str(done)[:300])
    check("duplicate is one step", deck.state().get("revision") == revision + 1)
    cut = service.ok("cut", deck.request("edit_selection", action="cut", nodeIds=["S2"]))
    check("cut fills the clipboard", str(cut.get("clipboardId", "")).startswith("clipboard_")
          and cut.get("undoAction", {}).get("label") == "Delete selection", str(cut)[:300])
    service.ok("undo cut", deck.request("undo"))
    service.ok("undo duplicate", deck.request("undo"))
    check("undo removes the copy", service.call({"method": "query_nodes", "documentId": deck.deck,
                                                 "nodeIds": [copy]}).get("ok") is False)
    return deck


def structure(service, deck):
    grouped = service.ok("preview group", deck.request("preview_selection", action="group", nodeIds=["a", "b"]))
    operations = grouped.get("operations", [])
    check("group box", operations[:1] and operations[0].get("node") == {
        "type": "group", "name": "Group", "x": 10, "y": 10, "width": 50, "height": 70, "children": []},
        json.dumps(operations)[:400])
    check("group children", [op.get("patch") for op in operations if op.get("op") == "update"]
          == [{"x": 0, "y": 0}, {"x": 40, "y": 30}], json.dumps(operations)[:600])
    done = service.ok("group", deck.request("edit_selection", action="group", nodeIds=["a", "b"]))
    check("group label", done.get("undoAction", {}).get("label") == "Group selection", str(done)[:300])
    group = (done.get("selectedNodeIds") or [""])[0]
    check("group holds both", [child.get("id") for child in deck.node(group).get("children", [])] == ["a", "b"],
          json.dumps(deck.node(group))[:300])

    before = count(deck.node("S1"))
    undone = service.ok("ungroup", deck.request("edit_selection", action="ungroup", nodeIds=["g"]))
    check("ungroup label", undone.get("undoAction", {}).get("label") == "Ungroup selection", str(undone)[:300])
    check("ungroup keeps the hidden child", count(deck.node("S1")) == before - 1
          and deck.node("gh").get("enabled") is False, str(count(deck.node("S1"))))
    child = deck.node("gc")
    check("angles add up", abs(child.get("rotation", 0) - 100) < 1e-9, str(child))
    check("opacities multiply", child.get("opacity") == 0.25, str(child))

    made = service.ok("component", deck.request("edit_selection", action="component", nodeIds=[group],
                                                name="Pair"))
    check("component label", made.get("undoAction", {}).get("label") == "Create component", str(made)[:300])
    check("component is reusable", deck.node(group).get("reusable") is True and deck.node(group).get("name") == "Pair")
    placed = service.ok("instance", deck.request("apply_operations", operations=[
        {"op": "insert", "parent": "S2", "node": {"type": "ref", "ref": group, "x": 500, "y": 500}, "handle": "i"}]))
    instance = (placed.get("createdNodes") or [{}])[0].get("id", "")
    check("the instance shows the component's nodes",
          stripped(deck.node(instance, resolved=True)) == stripped(deck.node(group, resolved=True)),
          json.dumps(deck.node(instance, resolved=True))[:400])


def styles(service, deck):
    service.fails("font size too small", deck.request("update_styles", nodeIds=["t"], patch={"fontSize": 0.5}),
                  "Invalid fontSize: enter a number from 1 to 1000")
    done = service.ok("stroke width", deck.request("update_styles", nodeIds=["r"], patch={"strokeWidth": 4}))
    check("style label", done.get("undoAction", {}).get("label") == "Change style", str(done)[:300])
    check("stroke keeps its variable", deck.node("r").get("stroke") == {"fill": "$ink", "thickness": 4,
                                                                         "align": "inside"}, str(deck.node("r")))
    copied = service.ok("copy style", {"method": "copy_style", "documentId": deck.deck, "target": "t"})
    check("copied style", copied.get("kind") == "text" and copied.get("style") == {"fontSize": 20}
          and copied.get("assets") == {}, str(copied))

    # A style's image travels as Base64 and lands beside the document, named by its content.
    image = PIXEL
    fill = {"fill": {"type": "image", "url": "pic.bmp", "mode": "fill"}}
    painted = service.ok("image style", deck.request("update_styles", nodeIds=["r"], patch=fill))
    copied = service.ok("copy image style", {"method": "copy_style", "documentId": deck.deck, "target": "r"})
    check("copied image", base64.b64decode(copied.get("assets", {}).get("pic.bmp", "")) == image,
          str(copied)[:300] + str(painted)[:100])
    name = ".tessary-assets/pasted/" + hashlib.sha256(image).hexdigest() + ".image"
    pasted = dict(fill, fill={"type": "image", "url": "key1", "mode": "fill"})
    service.ok("pasted image style", deck.request("update_styles", nodeIds=["r"], patch=pasted,
                                                  assets={"key1": base64.b64encode(image).decode()}))
    check("pasted image written", os.path.isfile(os.path.join(deck.root, name))
          and deck.node("r").get("fill", {}).get("url") == name, str(deck.node("r")))
    service.fails("asset not text", deck.request("update_styles", nodeIds=["r"], patch=pasted, assets={"key1": 3}),
                  "Invalid style image")
    big = base64.b64encode(bytes(2_700_000)).decode()
    service.fails("assets too large", deck.request("update_styles", nodeIds=["r"], patch=pasted,
                                                   assets={"key1": big, "key2": big}),
                  "Style images exceed 5 MiB")


def components(service, deck):
    listed = service.ok("components", {"method": "get_components", "documentId": deck.deck})
    check("components listed", [entry.get("id") for entry in listed.get("components", [])][1:] == ["card"]
          and [entry.get("id") for entry in listed.get("instances", [])][:1] == ["inst1"]
          and listed.get("revision") == deck.state().get("revision") and listed.get("themes") is None,
          json.dumps(listed)[:400])
    done = service.ok("detach", deck.request("detach_instance", target="inst1"))
    check("detach label", done.get("undoAction", {}).get("label") == "Detach component", str(done)[:300])
    check("detach selects the target", done.get("selectedNodeIds") == ["inst1"], str(done)[:300])
    node = deck.node("inst1")
    ids = [child.get("id") for child in node.get("children", [])]
    check("detached node", "ref" not in node and node.get("type") == "frame" and len(ids) == 2
          and not {"title", "body", "inst1/title", "inst1/body"} & set(ids), json.dumps(node)[:400])
    check("reading order follows", node.get("semantic", {}).get("readingOrder") == ids, json.dumps(node)[:400])
    check("table cells follow", [cell.get("nodeId") for cell in node.get("table", {}).get("rows", [{}])[0]
                                 .get("cells", [])] == ids, json.dumps(node)[:400])
    check("locked layer stays locked", node.get("children", [{}])[0].get("locked") is True, json.dumps(node)[:400])
    service.fails("detach again", deck.request("detach_instance", target="inst1"), "Choose a component instance")
    service.fails("detach without target", deck.request("detach_instance"), "Missing string field target")


def locks(service, deck):
    digest = deck.state().get("sha256")
    refused = [
        ("edit_selection", {"action": "duplicate", "nodeIds": ["locked"]}, "Layer locked is locked; unlock it before editing"),
        ("edit_selection", {"action": "delete", "nodeIds": ["locked"]}, "Layer locked is locked; unlock it before editing"),
        ("edit_selection", {"action": "cut", "nodeIds": ["locked"]}, "Layer locked is locked; unlock it before editing"),
        ("edit_selection", {"action": "group", "nodeIds": ["t", "locked"]},
         "Layer locked is locked; unlock it before editing"),
        ("edit_selection", {"action": "component", "nodeIds": ["locked"]},
         "Layer locked is locked; unlock it before editing"),
        ("edit_selection", {"action": "ungroup", "nodeIds": ["locked"]}, "Layer locked is locked; unlock it before editing"),
        ("update_styles", {"nodeIds": ["t", "locked"], "patch": {"opacity": 0.5}}, "Element locked is locked"),
    ]
    for method, keys, message in refused:
        service.fails(f"{method} {keys.get('action', '')} locked", deck.request(method, **keys), message)
        check(f"{method} {keys.get('action', '')} leaves the document", deck.state().get("sha256") == digest)


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-actions-") as temp:
        home = os.path.join(temp, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, TESSARY_ASSET_CACHE=os.path.join(home, "cache"))
        root = os.path.realpath(os.path.join(temp, "actions"))
        os.mkdir(root)
        service = Service(LUMORA, root, os.path.join(temp, "s", "service.sock"), env)
        service.start()
        try:
            deck = duplicates(service, root)
            locks(service, deck)
            structure(service, deck)
            styles(service, deck)
            components(service, deck)
        finally:
            service.stop()
    if failures:
        print(f"{len(failures)} selection action checks failed")
        return 1
    print("selection action checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
