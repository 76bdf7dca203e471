#!/usr/bin/env python3
"""The document lifecycle and the document queries, driven from outside over the socket as a
client would: `lumora serve` runs as its own process, requests go over socat and python's sockets,
and the store's harness (`docengine store`) stands in for an editor that changes a document while
the service is down.

usage: lifecycle_checks.py LUMORA DOCENGINE FIXTURES
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from service_client import Service, check, failures

LUMORA, DOCENGINE, FIXTURES = sys.argv[1:4]

# A 1 × 1 BMP.
DOT = (b"BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
       b"\0\0\0\0\0\0\0\0\0\0\x07\x07\x07\0")


def sha256_of(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def lifecycle(service, root):
    status = service.ok("status", {"method": "status"})
    check("status version", status.get("version") == "0.29.0", str(status))
    check("status roots", status.get("workspace") == root and os.path.isdir(status.get("outputRoot", "")), str(status))
    check("status counts", status.get("openDocuments") == 0 and status.get("documents") == [], str(status))

    # A starter deck whose name is blank is called "Slides"; the file waits for the first save.
    create = {"method": "create_document", "path": "talk.lumo", "idempotencyKey": "c1", "starter": {"deckName": "   "}}
    created = service.ok("create", create)
    talk = created.get("documentId")
    check("created", created.get("created") is True and created.get("revision") == 0, str(created))
    check("not on disk yet", not os.path.exists(os.path.join(root, "talk.lumo")))
    again = service.ok("create again", create)
    check("create replays", again.get("replayed") is True and again.get("created") is True
          and again.get("documentId") == talk, str(again))
    service.fails("key reused", dict(create, starter={"deckName": "Talk"}),
                  "idempotencyKey was already used for a different request")
    service.fails("create over an open document", dict(create, idempotencyKey="c2"),
                  "A document at this path is already open")
    service.fails("NUL in a path", {"method": "open_document", "path": "a\u0000.lumo"},
                  "path must not contain a NUL byte")
    studio = service.ok("studio", {"method": "get_studio", "documentId": talk})
    check("studio", studio.get("notes") == {} and studio.get("guides") == [], str(studio))
    spec = service.ok("spec", {"method": "get_document_spec", "documentId": talk})
    check("spec", spec.get("native") is True and spec.get("formatVersion") == "1.0", str(spec)[:300])
    found = service.ok("search", {"method": "search_text", "documentId": talk, "query": "title"})
    check("search", found.get("count") == 2 and found.get("revision") == 0, str(found)[:300])

    # Save: the file's digest is the reply's.
    save = {"method": "save_document", "documentId": talk, "idempotencyKey": "s1", "expectedRevision": 0}
    saved = service.ok("save", save)
    check("saved hash", saved.get("sha256") == sha256_of(os.path.join(root, "talk.lumo")), str(saved))
    check("saved documentId", saved.get("documentId") == talk, str(saved))

    # Reload: refused while dirty unless discarding; the text on disk comes back as an undoable step.
    service.fails("reload of a clean document with a stale revision",
                  {"method": "reload_document", "documentId": talk, "idempotencyKey": "r0", "expectedRevision": 7},
                  "Revision conflict: expected 7, current 0; read get_document_state and rebase the edit")
    path = os.path.join(root, "talk.lumo")
    with open(path) as file:
        on_disk = file.read()
    with open(path, "w") as file:
        file.write(on_disk.replace("Subtitle", "Changed outside"))
    state = service.ok("state after the file changed", {"method": "get_document_state", "documentId": talk})
    check("clean document refreshed", state.get("revision") == 1 and state.get("dirty") is False, str(state)[:300])

    # Checkpoints: create, list, compare, delete.
    point = service.ok("checkpoint", {"method": "create_checkpoint", "documentId": talk, "expectedRevision": 1,
                                      "name": "First"})
    listed = service.ok("list checkpoints", {"method": "get_review", "documentId": talk})
    check("listed", [c["id"] for c in listed.get("checkpoints", [])] == [point.get("id")], str(listed)[:300])
    compared = service.ok("compare", {"method": "compare_checkpoint", "documentId": talk,
                                      "checkpointId": point.get("id")})
    check("compare unchanged", compared.get("nodeChanges") == [] and compared.get("revision") == 1, str(compared))

    # Rename: one extension, refused names, an existing name; the session and its checkpoints follow.
    for name in ["a/b", ".hidden", "x:y", "   "]:
        service.fails("rename to " + name, {"method": "rename_document", "documentId": talk, "name": name},
                      "Enter a name of up to 200 characters, without a slash or colon")
    with open(os.path.join(root, "Taken.lumo"), "w") as file:
        file.write(on_disk)
    service.fails("rename onto a file", {"method": "rename_document", "documentId": talk, "name": "Taken"},
                  "A document with that name already exists")
    renamed = service.ok("rename", {"method": "rename_document", "documentId": talk, "name": " Deck.lumo "})
    deck = renamed.get("documentId")
    check("renamed", renamed.get("renamedFrom") == talk and renamed.get("path") == os.path.join(root, "Deck.lumo")
          and os.path.exists(os.path.join(root, "Deck.lumo")) and not os.path.exists(path), str(renamed)[:300])
    service.fails("old id closed", {"method": "get_document_state", "documentId": talk},
                  "Document not open; call open_document first")
    moved = service.ok("checkpoints follow", {"method": "get_review", "documentId": deck})
    check("checkpoints follow", [c["id"] for c in moved.get("checkpoints", [])] == [point.get("id")], str(moved)[:300])
    journal = os.path.join(root, ".tessary", "recovery")
    names = os.listdir(journal)
    check("journal follows", hashlib.sha256(os.path.join(root, "Deck.lumo").encode()).hexdigest() + ".json" in names
          and hashlib.sha256(path.encode()).hexdigest() + ".json" not in names, str(names))

    # Reload while dirty: an edit made outside after the session went dirty needs discardUnsaved.
    with open(os.path.join(root, "Deck.lumo"), "w") as file:
        file.write(on_disk)
    service.ok("checkpoint delete", {"method": "delete_checkpoint", "documentId": deck, "expectedRevision": 1,
                                     "checkpointId": point.get("id")})
    service.fails("delete without a revision", {"method": "delete_checkpoint", "documentId": deck,
                                                "checkpointId": point.get("id")},
                  "expectedRevision is required for every mutation and save")
    reload = {"method": "reload_document", "documentId": deck, "idempotencyKey": "r1", "expectedRevision": 1}
    reloaded = service.ok("reload", reload)
    check("reloaded", reloaded.get("revision") == 2 and reloaded.get("canUndo") is True
          and reloaded.get("dirty") is False, str(reloaded)[:300])

    # The manual checkpoint limit.
    for n in range(100):
        reply = service.call({"method": "create_checkpoint", "documentId": deck, "expectedRevision": 2,
                              "name": f"Point {n}"})
        if not reply["ok"]:
            check("100 manual checkpoints", False, str(reply))
            break
    last = service.call({"method": "create_checkpoint", "documentId": deck, "expectedRevision": 2, "name": "One more"})
    check("101st checkpoint refused", not last["ok"], str(last))
    print("101st checkpoint:", last.get("error"))

    # Back under its old name the document has exactly the checkpoints it had: the hundred, not
    # the one deleted under the new name.
    back = service.ok("rename back", {"method": "rename_document", "documentId": deck, "name": "talk"})
    listed = service.ok("checkpoints after renaming back", {"method": "get_review", "documentId": back.get("documentId")})
    ids = [c["id"] for c in listed.get("checkpoints", [])]
    check("deleted checkpoint stays deleted", point.get("id") not in ids and len(ids) == 100, str(len(ids)))


def migration(service, root):
    shutil.copy(os.path.join(FIXTURES, "sixty_roots.pen"), os.path.join(root, "old.pen"))
    os.mkdir(os.path.join(root, "img"))
    with open(os.path.join(root, "img", "dot.bmp"), "wb") as file:
        file.write(DOT)
    opened = service.ok("open old", {"method": "open_document", "path": "old.pen"})
    old = opened.get("documentId")
    migrate = {"method": "migrate_document", "documentId": old, "idempotencyKey": "m1", "expectedRevision": 0,
               "path": "new.lumo"}
    first = service.ok("migrate", migrate)
    again = service.ok("migrate again", migrate)
    check("migrate replays", again.get("persistentDocumentId") == first.get("persistentDocumentId")
          and again.get("replayed") is True, str(again))
    check("migrated file", sha256_of(os.path.join(root, "new.lumo")) == first.get("sha256"), str(first))
    service.fails("migrate with another key", dict(migrate, idempotencyKey="m2"),
                  "Migration destination already exists with different content")
    service.fails("migrate elsewhere", dict(migrate, idempotencyKey="m3", path="new.pen"),
                  "Choose a new .lumo migration path")

    # Node queries over the 60 roots.
    default = service.ok("query", {"method": "query_nodes", "documentId": old})
    check("50 by default", len(default.get("nodes", [])) == 50 and default.get("truncated") is True, str(default)[:200])
    sixty = service.ok("query 60", {"method": "query_nodes", "documentId": old, "limit": 60})
    check("60 with limit 60", len(sixty.get("nodes", [])) == 60 and sixty.get("truncated") is False)
    service.fails("depth 7", {"method": "query_nodes", "documentId": old, "depth": 7}, "Query depth must be <=6")
    service.fails("limit 0", {"method": "query_nodes", "documentId": old, "limit": 0}, "Query limit must be 1–200")
    service.fails("513 ids", {"method": "locate_nodes", "documentId": old, "nodeIds": ["title01"] * 513},
                  "Select up to 512 elements")
    located = service.ok("locate", {"method": "locate_nodes", "documentId": old, "nodeIds": ["title05", "none"]})
    check("located", located.get("nodes") == [{"path": "title05", "rootId": "slide05"}], str(located))

    # Pinning an image for a URL the document uses.
    asset = {"method": "cache_asset", "documentId": old, "expectedRevision": 0, "url": "img/dot.bmp",
             "sourcePath": "img/dot.bmp"}
    pinned = service.ok("cache asset", asset)
    check("pinned", pinned.get("sha256") == hashlib.sha256(DOT).hexdigest() and pinned.get("documentId") == old,
          str(pinned))
    service.fails("unused URL", dict(asset, url="img/other.bmp"), "Image URL is not referenced by this document")
    service.fails("source outside", dict(asset, sourcePath="/etc/hostname"), "Asset source must be inside the workspace")


def eviction(service, root):
    for n in range(65):
        with open(os.path.join(root, f"doc{n:02d}.pen"), "w") as file:
            file.write('{"version": "2.8", "children": []}')
    ids = [service.ok(f"open {n}", {"method": "open_document", "path": f"doc{n:02d}.pen"}).get("documentId")
           for n in range(64)]
    # Using doc00 again makes doc01 the least recently used.
    service.ok("use doc00", {"method": "get_document_state", "documentId": ids[0]})
    service.ok("open a 65th", {"method": "open_document", "path": "doc64.pen"})
    open_ids = {d["documentId"] for d in service.ok("status", {"method": "status"}).get("documents", [])}
    check("least recently used evicted", ids[1] not in open_ids and ids[0] in open_ids and len(open_ids) == 64)


def busy(service, root):
    for n in range(64):
        service.ok(f"create {n}", {"method": "create_document", "path": f"new{n:02d}.lumo", "idempotencyKey": f"k{n}"})
    full = "64 documents with unsaved edits or open windows are in use. Save some of them, then try again"
    service.fails("65th create", {"method": "create_document", "path": "new64.lumo", "idempotencyKey": "k64"}, full)
    with open(os.path.join(root, "plain.pen"), "w") as file:
        file.write('{"version": "2.8", "children": []}')
    service.fails("65th open", {"method": "open_document", "path": "plain.pen"}, full)


def messages(service, root):
    # A failure of the file system names the document, file or checkpoint it is about, with the
    # system's text after it.
    missing = os.path.join(root, "missing.lumo")
    service.fails("open of a missing file", {"method": "open_document", "path": "missing.lumo"},
                  f"Couldn't open {missing}: No such file or directory")
    long_name = "n" * 300 + ".lumo"
    service.fails("open of a name too long", {"method": "open_document", "path": long_name},
                  f"Couldn't open {os.path.join(root, long_name)}: File name too long")
    with open(os.path.join(root, "here.lumo"), "w") as file:
        file.write('{"version": "2.8", "children": []}')
    here = service.ok("open", {"method": "open_document", "path": "here.lumo"}).get("documentId")
    unknown = "0" * 64
    service.fails("compare of an unknown checkpoint",
                  {"method": "compare_checkpoint", "documentId": here, "checkpointId": unknown},
                  f"Couldn't read checkpoint {unknown}: No such file or directory")
    service.fails("delete of an unknown checkpoint",
                  {"method": "delete_checkpoint", "documentId": here, "expectedRevision": 0, "checkpointId": unknown},
                  f"Couldn't read checkpoint {unknown}: No such file or directory")


def crash(service, root, env):
    created = service.ok("create", {"method": "create_document", "path": "crash.lumo", "idempotencyKey": "c1"})
    doc = created.get("documentId")
    save = {"method": "save_document", "documentId": doc, "idempotencyKey": "s1", "expectedRevision": 0}
    service.ok("save", save)
    service.kill()
    commands = [
        {"command": "open", "path": "crash.lumo"},
        {"command": "apply", "documentId": doc, "expectedRevision": 0, "idempotencyKey": "e1",
         "operations": [{"op": "insert", "parent": "document", "node": {"type": "frame", "name": "Edited"}}]},
    ]
    store = subprocess.run([DOCENGINE, "store", "--root", root], input="\n".join(json.dumps(c) for c in commands),
                           capture_output=True, text=True, env=env)
    check("store edits", all(json.loads(line)["ok"] for line in store.stdout.splitlines()), store.stdout)
    service.start()
    opened = service.ok("reopen", {"method": "open_document", "path": "crash.lumo"})
    check("recovered", opened.get("recovered") is True and opened.get("revision") == 1, str(opened)[:300])
    edited = service.ok("edited text", {"method": "query_nodes", "documentId": doc, "nameContains": "edited"})
    check("edited text back", len(edited.get("nodes", [])) == 1, str(edited)[:300])
    replayed = service.ok("resend", save)
    check("replayed", replayed.get("replayed") is True and replayed.get("currentRevision") == 1, str(replayed))


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-lifecycle-") as temp:
        home = os.path.join(temp, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, TESSARY_ASSET_CACHE=os.path.join(home, "cache"))
        for name, run in [("lifecycle", lifecycle), ("migration", migration), ("eviction", eviction),
                          ("busy", busy), ("messages", messages), ("crash", crash)]:
            root = os.path.realpath(os.path.join(temp, name))
            os.mkdir(root)
            service = Service(LUMORA, root, os.path.join(temp, name + "-s", "service.sock"), env)
            service.start()
            began = time.monotonic()
            if run is crash:
                run(service, root, env)
            else:
                run(service, root)
            print(f"{name}: {time.monotonic() - began:.2f} s")
            service.stop()
    if failures:
        print(f"{len(failures)} lifecycle checks failed")
        return 1
    print("lifecycle checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
