#!/usr/bin/env python3
"""A document service stand-in that logs every request, for the desktop program's bridge checks.

usage: logging_service.py INSTANCE LOG --root ROOT --output-root OUT --socket SOCKET

Answers "status" as a service of version 0.29.0 for ROOT, "watch_changes" with the cursor
"INSTANCE:N" (held up to 1 s while the cursor equals "after"), "bump" by moving N on,
"open_document" and "get_document_state" with an empty clean document at the path last opened,
"get_scene" with no roots, and every other method with {}. Each request is appended to LOG as
one JSON line.
"""

import json
import os
import socketserver
import sys
import threading

instance, log_path = sys.argv[1], sys.argv[2]
args = dict(zip(sys.argv[3::2], sys.argv[4::2]))
state = {"n": 0, "path": None}
moved = threading.Condition()
log_lock = threading.Lock()


def cursor():
    return f"{instance}:{state['n']}"


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline()
        request = json.loads(line) if line.strip() else {}
        with log_lock, open(log_path, "a") as log:
            log.write(json.dumps(request) + "\n")
        method = request.get("method")
        if method == "status":
            result = {"version": "0.29.0", "workspace": args["--root"], "outputRoot": args["--output-root"]}
        elif method == "watch_changes":
            with moved:
                moved.wait_for(lambda: cursor() != request.get("after"), timeout=1.0)
                result = {"changed": cursor() != request.get("after"), "cursor": cursor()}
        elif method == "bump":
            with moved:
                state["n"] += 1
                moved.notify_all()
            result = {"cursor": cursor()}
        elif method in ("open_document", "get_document_state"):
            state["path"] = request.get("path", state["path"])
            result = {"documentId": "logged", "path": state["path"], "revision": 1, "dirty": False,
                      "format": "lumora", "pages": []}
        elif method == "get_scene":
            result = {"revision": 1, "dirty": False, "nodes": []}
        elif method == "shutdown":
            result = {"stopping": True}
            threading.Thread(target=self.server.shutdown).start()
        else:
            result = {}
        try:
            self.wfile.write((json.dumps({"ok": True, "result": result}) + "\n").encode())
        except OSError:
            pass


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def main():
    path = args["--socket"]
    if os.path.exists(path):
        os.unlink(path)
    server = Server(path, Handler)
    try:
        server.serve_forever()
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
