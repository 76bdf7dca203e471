#!/usr/bin/env python3
"""The edit methods over the socket, driven from outside as a client would: `lumora serve` runs as
its own process and every request is one line on a connection of its own. Then the crash loop:
the service is killed with SIGKILL at random moments during a stream of edits, restarted, and the
document must come back as one of the acknowledged revisions (or the one request in flight), and
that request, sent again with its key, must be replayed or applied once.

usage: edit_checks.py LUMORA [KILLS]
"""

import hashlib
import json
import os
import random
import sys
import tempfile
import threading
import time

from service_client import Service, check, failures

LUMORA = sys.argv[1]
KILLS = int(sys.argv[2]) if len(sys.argv) > 2 else 200

DECK = {"version": "2.8", "children": [
    {"id": "A", "type": "frame", "width": 400, "height": 300,
     "children": [{"id": "t", "type": "text", "content": "Hello"}]},
    {"id": "S1", "type": "frame"}, {"id": "B", "type": "frame"}, {"id": "S2", "type": "frame"},
    {"id": "E", "type": "frame"}]}
CONFLICT = "Revision conflict: expected {}, current {}; read get_document_state and rebase the edit"
BOXED = ("Icon {} has a stroke but no fill, so it shows as an empty box. Set the icon's color with `fill`; "
         "`stroke` draws a border around the icon")


class Document:
    """One open document and the requests made on it, each with a fresh key at its revision."""

    def __init__(self, service, doc):
        self.service, self.doc, self.keys = service, doc, 0

    def state(self):
        return self.service.ok("state", {"method": "get_document_state", "documentId": self.doc})

    def request(self, method, **keys):
        self.keys += 1
        request = {"method": method, "documentId": self.doc, "idempotencyKey": f"k{self.keys}",
                   "expectedRevision": self.state()["revision"]}
        request.update(keys)
        return request


def update(target, **patch):
    return {"op": "update", "target": target, "patch": patch}


def moves(count):
    return [update("A", x=n) for n in range(1, count + 1)]


def open_deck(service, root, name="deck.pen"):
    with open(os.path.join(root, name), "w") as file:
        json.dump(DECK, file)
    return service.ok("open " + name, {"method": "open_document", "path": name}).get("documentId")


def edits(service, root):
    deck = Document(service, open_deck(service, root))

    # Replay: the same request twice answers the first result; the key with another body is refused.
    first = deck.request("apply_operations", operations=[update("B", x=5)])
    applied = service.ok("apply", first)
    check("applied", applied.get("revision") == 1 and applied.get("committed") is True, str(applied)[:300])
    replayed = service.ok("apply again", first)
    check("replayed", replayed.get("replayed") is True and replayed.get("currentRevision") == 1, str(replayed)[:300])
    service.fails("key reused", dict(first, label="Other"), "idempotencyKey was already used for a different request")

    # Rebase: a stale revision is admitted for updates of nodes shown as they are now.
    data = {key: value for key, value in DECK["children"][0].items() if key != "children"}
    stale = deck.request("apply_operations", operations=[update("A", y=2)], expectedRevision=0,
                         expectedNodes={"A": data})
    rebased = service.ok("rebase", stale)
    check("rebased", rebased.get("rebasedFrom") == 0 and rebased.get("revision") == 2, str(rebased)[:300])
    digest = hashlib.sha256(json.dumps(dict(data, y=2), sort_keys=True, separators=(",", ":")).encode()).hexdigest()
    hashed = service.ok("rebase by hash", deck.request("apply_operations", operations=[update("A", y=3)],
                                                       expectedRevision=1, expectedNodes={"A": digest}))
    check("rebased by hash", hashed.get("rebasedFrom") == 1 and hashed.get("revision") == 3, str(hashed)[:300])
    service.fails("rebase with a delete", deck.request(
        "apply_operations", operations=[update("S1", y=1), {"op": "delete", "target": "E"}], expectedRevision=0,
        expectedNodes={"S1": {"id": "S1", "type": "frame"}}), CONFLICT.format(0, 3))

    # An agent's batch of ten is checkpointed first; the editor's is not.
    revision = deck.state()["revision"]
    service.ok("mcp batch", deck.request("apply_operations", operations=moves(10), actor="mcp"))
    service.ok("ui batch", deck.request("apply_operations", operations=moves(10)[::-1], actor="ui"))
    listed = service.ok("review", {"method": "get_review", "documentId": deck.doc})
    names = [record["name"] for record in listed.get("checkpoints", [])]
    check("one automatic checkpoint", names == [f"Before apply operations · r{revision}"], str(names))
    boxed = deck.request("apply_operations", actor="mcp", operations=[
        {"op": "insert", "parent": "A", "node": {"type": "icon", "icon": "wrench", "stroke": "#000"}, "handle": "icon"}])
    reply = service.call(boxed)
    check("boxed icon refused", not reply["ok"] and reply["error"].startswith("Icon ")
          and reply["error"].endswith(BOXED[len("Icon {}"):]), str(reply)[:400])

    # An agent's edit may not stop a slide from rendering; the editor's own may.
    service.fails("render check", deck.request("apply_operations", actor="mcp", operations=[update("t", opacity=5)]),
                  "This edit would stop A from rendering: Invalid opacity at t")
    service.ok("render check of the editor", deck.request("apply_operations", actor="ui",
                                                         operations=[update("t", opacity=5)]))

    # Undo and redo bring back the exact texts.
    fresh = Document(service, open_deck(service, root, "fresh.pen"))
    service.fails("undo of a fresh document", fresh.request("undo"), "No history available for this action")
    original = fresh.state()["sha256"]
    service.ok("edit text", fresh.request("edit_text", target="t", content="Edited", inlineStyles=[]))
    edited = fresh.state()["sha256"]
    service.ok("undo", fresh.request("undo"))
    check("undo restores", fresh.state()["sha256"] == original)
    service.ok("redo", fresh.request("redo"))
    after = fresh.state()
    check("redo restores", after["sha256"] == edited and after["revision"] == 3, str(after)[:200])
    created = service.ok("checkpoint", {"method": "create_checkpoint", "documentId": fresh.doc,
                                        "expectedRevision": 3, "name": "Edited"})
    restored = service.ok("restore", fresh.request("restore_checkpoint", checkpointId=created.get("id")))
    check("restore makes a revision", restored.get("revision") == 4 and fresh.state()["sha256"] == edited,
          str(restored)[:300])

    # Layers: S1 and S2 one step backward.
    layers = Document(service, open_deck(service, root, "layers.pen"))
    moved = service.ok("reorder", layers.request("reorder_layers", nodeIds=["S1", "S2"], placement="backward"))
    pages = [page["id"] for page in layers.state()["pages"]]
    check("reordered", pages == ["S1", "A", "S2", "B", "E"] and moved.get("selectedNodeIds") == ["S1", "S2"],
          str(pages))

    # Review: a comment added by the agent, resolved, and the slide's notes, read back from the studio.
    review = Document(service, open_deck(service, root, "review.pen"))
    service.ok("comment", review.request("edit_review", action="add", target="t", text="Check this", actor="mcp"))
    studio = service.ok("studio", {"method": "get_studio", "documentId": review.doc})
    comments = studio.get("comments", [])
    check("comment added", len(comments) == 1 and comments[0].get("author") == "Agent"
          and comments[0].get("rootId") == "A", str(studio)[:300])
    service.ok("resolve", review.request("edit_review", action="resolve", commentId=comments[0].get("id")))
    service.ok("notes", review.request("edit_review", action="notes", target="A", text="Say hello"))
    studio = service.ok("studio", {"method": "get_studio", "documentId": review.doc})
    check("resolved with notes", studio["comments"][0].get("resolved") is True
          and studio.get("notes") == {"A": "Say hello"}, str(studio)[:300])
    service.fails("notes on a layer", review.request("edit_review", action="notes", target="t", text="x"),
                  "Presenter notes belong to a root slide, and t is not one. To comment on an element, use action `add`")


def watching(service, root):
    deck = Document(service, open_deck(service, root, "watched.pen"))
    cursor = service.call({"method": "watch_changes"})["result"]["cursor"]
    woken = {}

    def watch(after, timeout_ms):
        woken["reply"] = service.call({"method": "watch_changes", "after": after, "timeoutMs": timeout_ms})["result"]
        woken["at"] = time.monotonic()

    # A successful change wakes the watcher, and the cursor has moved by the time its reply arrives.
    watcher = threading.Thread(target=watch, args=(cursor, 10000))
    watcher.start()
    time.sleep(0.1)
    sent = time.monotonic()
    service.ok("watched edit", deck.request("apply_operations", operations=[update("B", x=1)]))
    moved = service.call({"method": "watch_changes", "after": cursor, "timeoutMs": 50})["result"]
    check("cursor moved before the reply", moved["changed"] is True and moved["cursor"] != cursor, str(moved))
    watcher.join(timeout=15)
    check("watcher woken", woken.get("reply", {}).get("changed") is True and woken["at"] - sent < 5, str(woken))

    # A failed change wakes nobody, and neither does a change that tells no watcher.
    cursor = moved["cursor"]
    for name, request in [
            ("failed edit", deck.request("apply_operations", operations=[update("gone", x=1)])),
            ("pins", deck.request("pin_document_resources"))]:
        woken.clear()
        watcher = threading.Thread(target=watch, args=(cursor, 400))
        watcher.start()
        time.sleep(0.05)
        service.call(request)
        watcher.join(timeout=15)
        check(name + " wakes nobody", woken.get("reply") == {"changed": False, "cursor": cursor}, str(woken))


def crash_loop(service, root):
    """SIGKILL at random moments during a stream of edits, KILLS times."""
    with open(os.path.join(root, "crash.pen"), "w") as file:
        json.dump(DECK, file)
    rng = random.Random(25)
    acknowledged = {}
    key = 0
    in_flight = None
    retried = {"replayed": 0, "applied": 0}
    began = time.monotonic()
    for kill in range(KILLS):
        service.start()
        opened = service.call({"method": "open_document", "path": "crash.pen"})
        if not opened["ok"]:
            check("reopen", False, str(opened)[:300])
            break
        doc = opened["result"]["documentId"]
        revision, sha = opened["result"]["revision"], opened["result"]["sha256"]
        if kill == 0:
            acknowledged[revision] = sha
        # The text is one that was acknowledged, or the one the request in flight made.
        last = max(acknowledged)
        known = acknowledged.get(revision) == sha
        landed = in_flight is not None and revision == last + 1
        check("recovered an acknowledged state", known or landed,
              f"revision {revision} after acknowledged {last}, in flight {in_flight is not None}")
        if in_flight is not None:
            again = service.call(in_flight)
            result = again.get("result", {})
            retried["replayed" if landed else "applied"] += 1
            if landed:
                check("a landed request replays", again["ok"] and result.get("replayed") is True, str(again)[:300])
            else:
                check("a lost request applies once", again["ok"] and result.get("replayed") is None
                      and result.get("revision") == revision + 1, str(again)[:300])
            if again["ok"]:
                now = service.call({"method": "get_document_state", "documentId": doc})["result"]
                revision = now["revision"]
                acknowledged[revision] = now["sha256"]
            in_flight = None

        # A stream of edits on its own thread; the kill comes at a random moment of it.
        stop = threading.Event()
        state = {"revision": revision, "in_flight": None}

        def stream():
            nonlocal key
            while not stop.is_set():
                key += 1
                request = {"method": "apply_operations", "documentId": doc, "idempotencyKey": f"e{key}",
                           "expectedRevision": state["revision"], "actor": "ui" if key % 5 else "mcp",
                           "operations": [update("t", content=f"version {key}")]}
                state["in_flight"] = request
                try:
                    reply = service.call(request, timeout=10)
                except (OSError, ValueError):
                    return
                if not reply.get("ok"):
                    check("stream edit", False, str(reply)[:300])
                    return
                state["revision"] = reply["result"]["revision"]
                acknowledged[state["revision"]] = reply["result"]["sha256"]
                state["in_flight"] = None

        streamer = threading.Thread(target=stream)
        streamer.start()
        time.sleep(rng.uniform(0.0, 0.03))
        service.kill()
        stop.set()
        streamer.join(timeout=15)
        in_flight = state["in_flight"]
        if failures:
            break
    service.start()
    print(f"crash loop: {KILLS} kills, {len(acknowledged)} acknowledged revisions, "
          f"{retried['replayed']} requests in flight landed and replayed, {retried['applied']} lost and applied once, "
          f"{time.monotonic() - began:.1f} s")


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-edits-") as temp:
        home = os.path.join(temp, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, TESSARY_ASSET_CACHE=os.path.join(home, "cache"))
        for name, run in [("edits", edits), ("watching", watching), ("crash", crash_loop)]:
            root = os.path.realpath(os.path.join(temp, name))
            os.mkdir(root)
            service = Service(LUMORA, root, os.path.join(temp, name + "-s", "service.sock"), env)
            began = time.monotonic()
            if run is not crash_loop:
                service.start()
            run(service, root)
            print(f"{name}: {time.monotonic() - began:.2f} s")
            service.stop()
    if failures:
        print(f"{len(failures)} edit checks failed")
        return 1
    print("edit checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
