#!/usr/bin/env python3
"""The service's socket checks, driven from outside as a client would: `lumora serve` is started
as its own process and spoken to with socat and with python's sockets.

usage: socket_checks.py LUMORA
"""

import json
import os
import socket
import stat
import subprocess
import sys
import tempfile
import time

LUMORA = sys.argv[1]
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")
        print(f"FAIL {name} {detail}")


def start(root, sock):
    return subprocess.Popen([LUMORA, "serve", "--root", root, "--socket", sock],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def wait_for(sock):
    for _ in range(200):
        if os.path.exists(sock):
            try:
                return request(sock, b'{"method":"status"}\n')
            except OSError:
                pass
        time.sleep(0.025)
    raise RuntimeError("the service did not answer on " + sock)


def request(sock, data):
    """Sends raw bytes, closes the sending side and reads the whole reply."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(30)
        client.connect(sock)
        client.sendall(data)
        client.shutdown(socket.SHUT_WR)
        reply = b""
        while chunk := client.recv(65536):
            reply += chunk
        return reply


def socat(sock, text):
    return subprocess.run(["socat", "-t", "30", "-", "UNIX-CONNECT:" + sock], input=text,
                          capture_output=True, text=True, timeout=60).stdout


def error_of(reply):
    return json.loads(reply)["error"]


def call(sock, request_object):
    return json.loads(request(sock, json.dumps(request_object).encode() + b"\n"))


def in_parts(sock, data, first):
    """Sends the first bytes, then the rest a moment later, so that a connection thread reads the line."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(30)
        client.connect(sock)
        client.sendall(data[:first])
        time.sleep(0.02)
        client.sendall(data[first:])
        client.shutdown(socket.SHUT_WR)
        reply = b""
        while chunk := client.recv(65536):
            reply += chunk
        return reply


def repeated_status(root, sock):
    """A "status" asked again with nothing between is answered from the worker's last reply: it is the
    reply the worker gives, every change made before it shows, and a document whose libraries can
    change on disk is asked about afresh each time."""
    with open(os.path.join(root, "deck.pen"), "w") as file:
        json.dump({"version": "2.8", "children": [{"id": "s", "type": "frame", "width": 100, "height": 100}]}, file)
    doc = call(sock, {"method": "open_document", "path": "deck.pen"})["result"]["documentId"]
    plain = b'{"method":"status"}\n'
    first = request(sock, plain)
    for data in [plain, b'{"method": "status"}\n', b' {"method" :"status"}\t\r\n', b'{"actor":"ui","method":"status"}\n',
                 b'{"method":"status","actor":"ui"}\n']:
        for way, reply in [("whole", request(sock, data)), ("again", request(sock, data)), ("in parts", in_parts(sock, data, 4))]:
            check(f"status {data!r} {way}", reply == first, reply[:300])
    for revision in range(1, 4):
        edited = call(sock, {"method": "apply_operations", "documentId": doc, "idempotencyKey": f"status-{revision}",
                             "expectedRevision": revision - 1,
                             "operations": [{"op": "update", "target": "s", "patch": {"x": revision}}]})
        check(f"edit {revision}", edited["ok"], str(edited)[:300])
        shown = json.loads(request(sock, plain))["result"]["documents"]
        check(f"status after edit {revision}", [(d["documentId"], d["revision"]) for d in shown] == [(doc, revision)],
              str(shown)[:300])
        check(f"status again after edit {revision}", json.loads(request(sock, plain))["result"]["documents"] == shown)

    library = os.path.join(root, "brand.lumo")
    with open(library, "w") as file:
        json.dump({"version": "2.8", "children": [{"id": "card", "type": "frame", "reusable": True, "width": 20,
                                                   "height": 20}]}, file)
    with open(os.path.join(root, "branded.pen"), "w") as file:
        json.dump({"version": "2.8", "imports": {"brand": "brand.lumo"},
                   "children": [{"id": "i", "type": "ref", "ref": "brand:card"}]}, file)
    branded = call(sock, {"method": "open_document", "path": "branded.pen"})["result"]["documentId"]

    def fingerprint():
        documents = json.loads(request(sock, plain))["result"]["documents"]
        return next(d["libraryFingerprint"] for d in documents if d["documentId"] == branded)

    before = fingerprint()
    check("library fingerprint kept", fingerprint() == before)
    with open(library, "w") as file:
        json.dump({"version": "2.8", "children": [{"id": "card", "type": "frame", "reusable": True, "width": 40,
                                                   "height": 40, "name": "a changed card"}]}, file)
    check("library changed on disk shows", fingerprint() != before, before)


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-checks-") as temp:
        root = os.path.join(temp, "ws")
        os.mkdir(root)
        folder = os.path.join(temp, "s")
        sock = os.path.join(folder, "service.sock")
        service = start(root, sock)
        wait_for(sock)
        check("folder mode", stat.S_IMODE(os.lstat(folder).st_mode) == 0o700)
        check("socket mode", stat.S_IMODE(os.lstat(sock).st_mode) == 0o600)

        second = subprocess.run([LUMORA, "serve", "--root", root, "--socket", sock], capture_output=True, text=True)
        check("second serve", second.returncode == 1
              and "Another local document service already owns this socket directory" in second.stderr, second.stderr)

        status = json.loads(socat(sock, '{"method":"status"}\n'))
        check("status over socat", status["ok"] and status["result"]["version"] == "0.29.0", str(status))
        lines = [
            ("8 MiB without a line feed", b"a" * 8388608, "Oversized or incomplete service request"),
            ("not JSON", b"nope\n", "invalid value `nope` at line 1 column 1"),
            ("not UTF-8", b'{"method":"\xff"}\n', "stream did not contain valid UTF-8"),
            ("empty line", b"\n", "unexpected end of JSON input at line 2 column 1"),
            ("a JSON array", b"[1,2]\n", "Missing string field method"),
            ("wrong case", b'{"method":"Status"}\n', "Unknown local service method"),
        ]
        for name, data, expected in lines:
            reply = request(sock, data)
            check(name, error_of(reply) == expected, reply[:200])
            after = json.loads(request(sock, b'{"method":"status"}\n'))
            check(name + ", then status", after["ok"], str(after))
        repeated_status(root, sock)

        cursor = json.loads(socat(sock, '{"method":"watch_changes"}\n'))["result"]["cursor"]
        began = time.monotonic()
        quiet = json.loads(socat(sock, json.dumps({"method": "watch_changes", "after": cursor, "timeoutMs": 50}) + "\n"))
        print(f"watch_changes with timeoutMs 50 answered after {time.monotonic() - began:.3f} s")
        check("quiet watch", quiet["result"] == {"changed": False, "cursor": cursor}, str(quiet))

        # kill -9 leaves a stale socket behind; the next serve replaces it.
        service.kill()
        service.wait()
        check("stale socket left", os.path.exists(sock))
        service = start(root, sock)
        wait_for(sock)
        stop = subprocess.run([LUMORA, "stop", "--socket", sock], capture_output=True, text=True)
        check("stop", stop.returncode == 0, stop.stderr)
        check("serve exits 0", service.wait(timeout=10) == 0)
        check("socket removed", not os.path.exists(sock))
        status = subprocess.run([LUMORA, "status", "--socket", sock], capture_output=True, text=True)
        check("status without a service", status.returncode == 1 and "No local document service at " + sock
              in status.stderr, status.stderr)

        # Folders and files serve must not take.
        shared = os.path.join(temp, "shared")
        os.mkdir(shared, 0o750)
        os.chmod(shared, 0o750)
        refused = subprocess.run([LUMORA, "serve", "--root", root, "--socket", os.path.join(shared, "service.sock")],
                                 capture_output=True, text=True)
        check("mode 0750", "Socket directory must belong to this user with mode 0700" in refused.stderr, refused.stderr)
        plain = os.path.join(temp, "plain")
        os.mkdir(plain, 0o700)
        with open(os.path.join(plain, "service.sock"), "w") as file:
            file.write("keep")
        refused = subprocess.run([LUMORA, "serve", "--root", root, "--socket", os.path.join(plain, "service.sock")],
                                 capture_output=True, text=True)
        check("regular file", "Refusing to replace a non-socket or foreign socket" in refused.stderr, refused.stderr)
        with open(os.path.join(plain, "service.sock")) as file:
            check("regular file kept", file.read() == "keep")
        long_path = os.path.join(temp, "x" * (104 - len(temp) - 1))
        refused = subprocess.run([LUMORA, "serve", "--root", root, "--socket", long_path], capture_output=True, text=True)
        check("104 bytes", "The socket path is 104 bytes long, and the limit is 103. Choose a shorter --socket path"
              in refused.stderr, refused.stderr)

        usage = subprocess.run([LUMORA, "frobnicate"], capture_output=True, text=True)
        check("usage error", usage.returncode == 2 and "usage: lumora serve" in usage.stderr, usage.stderr)
        helped = subprocess.run([LUMORA, "--help"], capture_output=True, text=True)
        check("help", helped.returncode == 0 and "usage: lumora serve" in helped.stdout)

    if failures:
        print(f"{len(failures)} socket checks failed")
        return 1
    print("socket checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
