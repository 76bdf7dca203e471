#!/usr/bin/env python3
"""A stand-in for a document service of another version, for the launcher's tests.

usage: fake_service.py VERSION serve --root ROOT --output-root OUT --socket SOCKET

Answers "status" with VERSION and the two roots, and "shutdown" with {"stopping": true}, after
which it removes its socket and exits. With VERSION "stubborn" it answers "shutdown" but keeps
listening for 8 seconds.
"""

import json
import os
import socket
import sys
import time


def main():
    version = sys.argv[1]
    args = dict(zip(sys.argv[3::2], sys.argv[4::2]))
    path = args["--socket"]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    if os.path.exists(path):
        os.unlink(path)
    listener.bind(path)
    listener.listen(16)
    stopping_since = None
    while True:
        if stopping_since is not None:
            listener.settimeout(0.1)
            if time.monotonic() - stopping_since > 8:
                break
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        with connection:
            line = connection.makefile("rb").readline()
            request = json.loads(line) if line.strip() else {}
            method = request.get("method")
            if method == "status":
                result = {"version": "0.29.0" if version == "stubborn" else version,
                          "workspace": args["--root"], "outputRoot": args["--output-root"]}
                if version == "stubborn":
                    result["version"] = "0.1.0"
                reply = {"ok": True, "result": result}
            elif method == "shutdown":
                reply = {"ok": True, "result": {"stopping": True}}
            else:
                reply = {"ok": False, "error": "Unknown local service method"}
            try:
                connection.sendall((json.dumps(reply) + "\n").encode())
            except OSError:
                continue  # a client that only checks whether the socket answers
            if method == "shutdown":
                if version != "stubborn":
                    break
                stopping_since = time.monotonic()
    os.unlink(path)


if __name__ == "__main__":
    main()
