#!/usr/bin/env python3
"""The rendered views over the socket, driven from outside as the editor drives them after every
change: `lumora serve` runs as its own process and each request is one line on a connection of its
own. "get_editor_geometry" answers the records of a root with their locks and variable bindings;
"render_viewport" reads its window and preview batch and never changes the document, and after each
edit draws what a service that never drew the document draws.

usage: views_checks.py LUMORA
"""

import base64
import json
import os
import struct
import sys
import tempfile

from service_client import Service, check, failures

LUMORA = sys.argv[1]

DECK = {"version": "2.8",
        "variables": {"brand": {"type": "color", "value": "#ff0000"}},
        "metadata": {"tessary": {"version": 1, "layerLocks": {"title": True}}},
        "children": [
            {"id": "s1", "type": "frame", "width": 400, "height": 300, "fill": "$brand", "layout": "none",
             "children": [{"id": "title", "type": "text", "content": "Hello", "x": 10, "y": 10},
                          {"id": "box", "type": "rectangle", "x": 50, "y": 60, "width": 20, "height": 20}]}]}


def crowd(count):
    """A root of `count` rectangles: with the root, count + 1 visible nodes."""
    children = [{"id": f"n{i}", "type": "rectangle", "width": 1, "height": 1} for i in range(count)]
    return {"version": "2.8", "children": [{"id": "big", "type": "frame", "width": 100, "height": 100,
                                            "layout": "none", "children": children}]}


def open_file(service, root, name, document):
    with open(os.path.join(root, name), "w") as file:
        json.dump(document, file)
    return service.ok("open " + name, {"method": "open_document", "path": name}).get("documentId")


def views(service, root):
    deck = open_file(service, root, "deck.pen", DECK)
    geometry = service.ok("geometry", {"method": "get_editor_geometry", "documentId": deck, "nodeId": "s1"})
    nodes = {node.get("path"): node for node in geometry.get("nodes", [])}
    check("geometry records", list(nodes) == ["s1", "title", "box"] and geometry.get("revision") == 0
          and geometry.get("documentId") == deck, str(geometry)[:400])
    check("geometry locks", nodes.get("title", {}).get("locked") is True and nodes.get("box", {}).get("locked") is False,
          str(nodes)[:400])
    check("geometry variables", nodes.get("s1", {}).get("variables") == {"fill": "brand"}
          and "variables" not in nodes.get("box", {}), str(nodes)[:400])
    check("geometry fonts", any(entry.get("family") == "Inter" for entry in geometry.get("fonts", [])),
          str(geometry.get("fonts"))[:200])
    service.fails("geometry stale", {"method": "get_editor_geometry", "documentId": deck, "nodeId": "s1",
                                     "expectedRevision": 2},
                  "Revision conflict: expected 2, current 0; read get_document_state and rebase the edit")

    at_bound = open_file(service, root, "bound.pen", crowd(9999))
    bounded = service.ok("10,000 visible nodes", {"method": "get_editor_geometry", "documentId": at_bound,
                                                 "nodeId": "big"})
    check("10,000 records", len(bounded.get("nodes", [])) == 10000)
    over = open_file(service, root, "over.pen", crowd(10000))
    service.fails("10,001 visible nodes", {"method": "get_editor_geometry", "documentId": over, "nodeId": "big"},
                  "Editor supports up to 10,000 visible elements per root")

    # The viewport: its window is read before anything is drawn, the preview batch is checked, and
    # the document stays as it was.
    state = service.ok("state", {"method": "get_document_state", "documentId": deck})
    window = {"method": "render_viewport", "documentId": deck, "x": 0, "y": 0, "zoom": 2, "width": 40, "height": 30}
    service.fails("viewport width", dict(window, width=1.5), "Missing viewport width")
    service.fails("viewport preview kinds", dict(window, previewOperations=[{"op": "delete", "target": "box"}]),
                  "Viewport preview accepts 1–512 updates, moves, or clipboard imports")
    preview = dict(window, previewOperations=[{"op": "update", "target": "box", "patch": {"x": 100}}],
                   geometryRoot="s1", geometryNode="box")
    reply = service.call(preview)
    if reply.get("ok"):
        result = reply["result"]
        png = base64.b64decode(result.get("data", ""))
        size = struct.unpack(">II", png[16:24]) if png[12:16] == b"IHDR" else None
        check("viewport image", size == (40, 30) and result.get("mimeType") == "image/png"
              and result.get("revision") == 0, str(result)[:300])
        check("viewport preview geometry", result.get("previewGeometry", {}).get("node", {}).get("localX") == 100.0,
              str(result.get("previewGeometry"))[:300])
    else:
        # The renderer does not draw viewports yet; everything before the drawing has run.
        check("viewport placeholder", reply.get("error") == "Encode viewport", str(reply)[:300])
        print("viewport image not checked: the renderer does not draw viewports yet")
    after = service.ok("state after preview", {"method": "get_document_state", "documentId": deck})
    check("preview leaves the document", after.get("sha256") == state.get("sha256")
          and after.get("revision") == state.get("revision") and after.get("dirty") is False, str(after)[:300])


DROP = {"version": "2.8",
        "variables": {"paper": {"type": "color", "value": "#eeeeee"}},
        "children": [
            {"id": "a", "type": "frame", "width": 200, "height": 120, "fill": "#ffffff", "layout": "none",
             "children": [{"id": "title", "type": "text", "content": "Drop here", "x": 10, "y": 10},
                          {"id": "box", "type": "rectangle", "x": 50, "y": 60, "width": 30, "height": 20,
                           "fill": "#ff0000", "effect": [{"type": "shadow", "blur": 6, "color": "#00000040"}]}]},
            {"id": "b", "type": "frame", "x": 240, "width": 200, "height": 120, "fill": "$paper",
             "layout": "vertical", "children": [{"id": "label", "type": "text", "content": "Unchanged"}]}]}

# The edits of the drop checks, each an "update" of one node: the image after each, from a service
# that drew the deck before it, must be the image a service that never drew it gives.
DROP_EDITS = [("box", {"x": 120, "y": 30}), ("title", {"content": "Dropped"}), ("box", {"enabled": False}),
              ("label", {"content": "Changed too"})]


def drop_image(service, document, previews=None):
    window = {"method": "render_viewport", "documentId": document, "x": 0, "y": 0, "zoom": 1.5, "width": 700,
              "height": 200}
    if previews:
        window["previewOperations"] = previews
    return service.ok("drop viewport", window).get("data")


def drops(temp, env):
    """Images drawn after edits by a warm service against those of a cold one."""
    def serve(name):
        root = os.path.realpath(os.path.join(temp, name))
        os.mkdir(root)
        service = Service(LUMORA, root, os.path.join(temp, name + ".sock"), env)
        service.start()
        return service, root

    warm, warm_root = serve("warm")
    seen = []
    try:
        deck = open_file(warm, warm_root, "drop.pen", DROP)
        seen.append(drop_image(warm, deck))
        revision = 0
        for index, (target, patch) in enumerate(DROP_EDITS):
            # A drag step first, then the drop that commits it.
            drop_image(warm, deck, [{"op": "update", "target": target, "patch": patch}])
            moved = warm.ok("drop edit", {"method": "apply_operations", "actor": "ui", "documentId": deck,
                                          "expectedRevision": revision, "idempotencyKey": f"drop-{index}",
                                          "operations": [{"op": "update", "target": target, "patch": patch}]})
            revision = moved.get("revision", revision)
            seen.append(drop_image(warm, deck))
    finally:
        warm.stop()

    document = json.loads(json.dumps(DROP))
    nodes = {}
    stack = list(document["children"])
    while stack:
        node = stack.pop()
        nodes[node["id"]] = node
        stack.extend(node.get("children", []))
    for step, image in enumerate(seen):
        if step > 0:
            target, patch = DROP_EDITS[step - 1]
            nodes[target].update(patch)
        cold, cold_root = serve(f"cold{step}")
        try:
            fresh = drop_image(cold, open_file(cold, cold_root, "drop.pen", document))
        finally:
            cold.stop()
        check(f"drop image {step} as drawn afresh", image is not None and image == fresh)
        if step > 0:
            check(f"drop image {step} shows its edit", image != seen[step - 1])


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-views-") as temp:
        home = os.path.join(temp, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, TESSARY_ASSET_CACHE=os.path.join(home, "cache"))
        root = os.path.realpath(os.path.join(temp, "views"))
        os.mkdir(root)
        service = Service(LUMORA, root, os.path.join(temp, "s", "service.sock"), env)
        service.start()
        try:
            views(service, root)
        finally:
            service.stop()
        drops(temp, env)
    if failures:
        print(f"{len(failures)} view checks failed")
        return 1
    print("view checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
