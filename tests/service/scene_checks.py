#!/usr/bin/env python3
"""The scene, presentation order, icons and templates over the socket, driven from outside as the
editor drives them: `lumora serve` runs as its own process and each request is one line on a
connection of its own. "get_scene" draws each slide once and answers it from its cache until the
slide's picture changes; templates go from one document to another by export and import.

usage: scene_checks.py LUMORA
"""

import base64
import json
import os
import shutil
import struct
import sys
import tempfile
import zlib

from service_client import Service, check, failures

LUMORA = sys.argv[1]

DECK = {"version": "2.8",
        "metadata": {"tessary": {"version": 1, "decks": [{"id": "main", "name": "Main", "nodeIds": ["s2", "s1"]}]}},
        "children": [
            {"id": "s1", "type": "frame", "name": "Intro", "x": 0, "y": 0, "width": 1920, "height": 1080,
             "fill": "#ff0000", "layout": "none",
             "children": [{"id": "title", "type": "text", "content": "Hello", "x": 100, "y": 100}]},
            {"id": "s2", "type": "frame", "x": 2080, "y": 0, "width": 1920, "height": 1080, "fill": "#00ff00"},
            {"id": "s3", "type": "frame", "x": 0, "y": 2000, "width": 1920, "height": 1080}]}


def png_size(text):
    png = base64.b64decode(text)
    return struct.unpack(">II", png[16:24]) if png[12:16] == b"IHDR" else None


def open_file(service, root, name, document):
    with open(os.path.join(root, name), "w") as file:
        json.dump(document, file)
    return service.ok("open " + name, {"method": "open_document", "path": name}).get("documentId")


class Editor:
    """The changing requests of one document, each against its present revision."""

    def __init__(self, service, document):
        self.service, self.document, self.revision, self.key = service, document, 0, 0

    def change(self, check_name, method, **keys):
        self.key += 1
        request = dict(keys, method=method, documentId=self.document, idempotencyKey=f"{method}-{self.key}",
                       expectedRevision=self.revision, actor="ui")
        reply = self.service.call(request)
        if reply.get("ok"):
            self.revision = reply["result"].get("revision", self.revision)
        return reply

    def ok(self, check_name, method, **keys):
        reply = self.change(check_name, method, **keys)
        check(check_name, reply.get("ok"), str(reply)[:400])
        return reply.get("result", {})


def scene(service, root):
    deck = open_file(service, root, "deck.pen", DECK)
    editor = Editor(service, deck)
    request = {"method": "get_scene", "documentId": deck}
    first = service.ok("scene", request)
    nodes = first.get("nodes", [])
    check("scene entries", [node.get("id") for node in nodes] == ["s1", "s2", "s3"] and first.get("renderedRoots") == 3
          and first.get("cacheHits") == 0, str(first)[:300])
    check("scene thumbnail size", png_size(nodes[0].get("data", "")) == (320, 180), str(nodes[0])[:200])
    second = service.ok("scene again", request)
    check("scene from the cache", second.get("cacheHits") == 3 and second.get("renderedRoots") == 0, str(second)[:200])

    editor.ok("move s1", "apply_operations", operations=[{"op": "update", "target": "s1", "patch": {"x": 40}}])
    moved = service.ok("scene after a move", request)
    check("a move keeps the thumbnail", moved.get("cacheHits") == 3 and moved.get("renderedRoots") == 0
          and moved.get("nodes", [{}])[0].get("x") == 40.0, str(moved)[:300])
    editor.ok("fill s1", "apply_operations", operations=[{"op": "update", "target": "s1", "patch": {"fill": "#0000ff"}}])
    filled = service.ok("scene after a fill", request)
    check("a new fill draws one slide", filled.get("renderedRoots") == 1 and filled.get("cacheHits") == 2,
          str(filled)[:300])

    service.fails("thumbnail size 95", dict(request, thumbnailSize=95), "thumbnailSize must be 96–512")
    overview = service.ok("overview", dict(request, overviewOnly=True))
    check("overview image", png_size(overview.get("data", "")) == (1600, 1000) and overview.get("mimeType") == "image/png"
          and all("data" not in node for node in overview.get("nodes", [])), str(overview)[:300])
    return deck, editor


def presentation(service, root):
    deck = open_file(service, root, "talk.pen", {"version": "2.8", "metadata": {"tessary": {"version": 1, "decks": [
        {"id": "hidden", "name": "Hidden", "nodeIds": ["h"]}]}}, "children": [
        {"id": "b", "type": "frame", "x": 0, "y": 10}, {"id": "a", "type": "frame", "x": 500, "y": 0},
        {"id": "h", "type": "frame", "x": 0, "y": 900, "enabled": False}]})
    shown = service.ok("presentation", {"method": "get_presentation", "documentId": deck})
    check("presentation order", [slide.get("id") for slide in shown.get("slides", [])] == ["a", "b"]
          and shown.get("hiddenNodeIds") == ["h"] and shown.get("documentId") == deck, str(shown)[:300])
    service.fails("hidden deck", {"method": "get_presentation", "documentId": deck, "deckId": "hidden"},
                  "No visible slides in this presentation")


def icons(service):
    lower = service.ok("icons", {"method": "get_icons", "query": "arrow"})
    upper = service.ok("icons in capitals", {"method": "get_icons", "query": "ARROW"})
    check("icons whatever the case", lower == upper and 0 < len(lower.get("icons", [])) <= 256, str(upper)[:200])
    every = service.ok("every icon", {"method": "get_icons"})
    check("at most 256 icons", len(every.get("icons", [])) == 256 and "paths" not in every)


def templates(service, root, deck, editor):
    editor.ok("save template", "save_template", target="s1", templateId="intro", name="Intro")
    inserted = editor.ok("insert template", "insert_template", templateId="intro", afterId="s1", deckId="main")
    new_id = (inserted.get("selectedNodeIds") or [None])[0]
    nodes = service.ok("query", {"method": "query_nodes", "documentId": deck, "nodeIds": [new_id]}).get("nodes", [])
    slide = nodes[0].get("node", nodes[0]) if nodes else {}
    # The row of s1 (moved to x 40) holds s2 too, whose right edge is at 4000. The deck does not read
    # in its order on the canvas, so keeping decks in order leaves the new slide where it was put.
    check("template placed right of the row", slide.get("x") == 4080.0 and slide.get("y") == 0.0, str(slide)[:300])
    studio = service.ok("studio", {"method": "get_studio", "documentId": deck})
    check("template listed", [t.get("id") for t in studio.get("templates", [])] == ["intro"], str(studio)[:300])
    # The deck as the service holds it (unsaved), read through its presentation.
    shown = service.ok("deck order", {"method": "get_presentation", "documentId": deck, "deckId": "main"})
    check("template after s1 in the deck", [s.get("id") for s in shown.get("slides", [])] == ["s2", "s1", new_id],
          str(shown)[:300])
    missing = editor.change("remove unknown", "remove_template", templateId="nope")
    check("remove unknown template", missing.get("error") == "Template not found", str(missing)[:200])

    exported = service.ok("export template", {"method": "export_template", "documentId": deck, "templateId": "intro"})
    other = open_file(service, root, "other.pen", {"version": "2.8", "children": [
        {"id": "o1", "type": "frame", "x": 0, "y": 0, "width": 1920, "height": 1080}]})
    other_editor = Editor(service, other)
    other_editor.ok("import template", "import_template", template=exported.get("template"))
    imported_id = service.ok("other studio", {"method": "get_studio", "documentId": other})["templates"][0]["id"]
    there = other_editor.ok("insert imported", "insert_template", templateId=imported_id)
    here = editor.ok("insert again", "insert_template", templateId="intro")

    def inserted_tree(document, result):
        found = service.ok("query inserted", {"method": "query_nodes", "documentId": document,
                                              "nodeIds": result.get("selectedNodeIds", []), "depth": 5})
        return found.get("nodes", [])

    def shape(value):
        """The tree without the ids and places the documents gave it."""
        if isinstance(value, dict):
            return {k: shape(v) for k, v in value.items() if k not in ("id", "path", "x", "nodeId")}
        if isinstance(value, list):
            return [shape(v) for v in value]
        return value

    check("template round trip", shape(inserted_tree(other, there)) == shape(inserted_tree(deck, here))
          and inserted_tree(other, there), str(inserted_tree(other, there))[:300])


def tiny_png():
    """A 2 × 2 opaque blue PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x00\x00\xff\xff" * 2 for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def find_url(value):
    if isinstance(value, dict):
        if value.get("type") == "image" and isinstance(value.get("url"), str):
            return value["url"]
        value = list(value.values())
    if isinstance(value, list):
        for item in value:
            if url := find_url(item):
                return url
    return None


def library_images(service, root):
    folder = os.path.join(root, "branded")
    os.makedirs(os.path.join(folder, "lib"))
    with open(os.path.join(folder, "lib", "logo.png"), "wb") as file:
        file.write(tiny_png())
    with open(os.path.join(folder, "lib", "brand.lumo"), "w") as file:
        json.dump({"version": "2.8", "children": [{"id": "card", "type": "frame", "reusable": True, "width": 20,
                                                   "height": 20, "fill": {"type": "image", "url": "logo.png"}}]}, file)
    deck = open_file(service, root, "branded/deck.pen", {"version": "2.8", "imports": {"brand": "lib/brand.lumo"},
                                                         "children": [
        {"id": "s", "type": "frame", "width": 100, "height": 100, "layout": "none"},
        {"id": "c", "type": "frame", "x": 200, "children": [{"id": "i", "type": "ref", "ref": "brand:card"}]}]})
    resolved = service.ok("resolved instance", {"method": "query_nodes", "documentId": deck, "nodeIds": ["c"],
                                                "resolved": True, "depth": 3})
    url = find_url(resolved)
    check("library-scoped url", (url or "").startswith("__tessary_library_"), str(resolved)[:300])
    editor = Editor(service, deck)
    editor.ok("bring the library image", "apply_operations", operations=[
        {"op": "insert", "parent": "s", "node": {"type": "rectangle", "width": 10, "height": 10,
                                                 "fill": {"type": "image", "url": url}}}])
    editor.ok("save", "save_document")
    with open(os.path.join(folder, "deck.pen")) as file:
        saved = file.read()
    check("no library url saved", "__tessary_library_" not in saved and ".tessary-assets/pasted/" in saved, saved[:300])

    # Elsewhere, without the library: the slide shows the copied image.
    elsewhere = os.path.join(root, "elsewhere")
    os.makedirs(elsewhere)
    shutil.copy(os.path.join(folder, "deck.pen"), elsewhere)
    shutil.copytree(os.path.join(folder, ".tessary-assets"), os.path.join(elsewhere, ".tessary-assets"))
    moved = service.ok("open elsewhere", {"method": "open_document", "path": "elsewhere/deck.pen"}).get("documentId")
    shown = service.ok("scene elsewhere", {"method": "get_scene", "documentId": moved})
    slide = next((node for node in shown.get("nodes", []) if node.get("id") == "s"), {})
    check("image shown elsewhere", "data" in slide and "error" not in slide, str(slide)[:300])


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-scene-") as temp:
        home = os.path.join(temp, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, TESSARY_ASSET_CACHE=os.path.join(home, "cache"))
        root = os.path.realpath(os.path.join(temp, "scene"))
        os.mkdir(root)
        service = Service(LUMORA, root, os.path.join(temp, "s", "service.sock"), env)
        service.start()
        try:
            deck, editor = scene(service, root)
            presentation(service, root)
            icons(service)
            templates(service, root, deck, editor)
            library_images(service, root)
        finally:
            service.stop()
    if failures:
        print(f"{len(failures)} scene checks failed")
        return 1
    print("scene checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
