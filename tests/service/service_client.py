"""What the outside checks of the service share: a `lumora serve` process driven as a client
would drive it (one request line per connection, one reply line), and the record of failed checks.
"""

import json
import socket
import subprocess
import time

failures = []


def call_socket(sock, request, timeout=60):
    """One request line over the socket at sock and its reply object, as an agent sends it."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(timeout)
        client.connect(sock)
        client.sendall(json.dumps(request).encode() + b"\n")
        client.shutdown(socket.SHUT_WR)
        reply = b""
        while chunk := client.recv(1 << 20):
            reply += chunk
    return json.loads(reply)


def check(name, condition, detail=""):
    if not condition:
        failures.append(name)
        print(f"FAIL {name} {detail}")


class Service:
    def __init__(self, lumora, root, sock, env):
        self.lumora, self.root, self.sock, self.env = lumora, root, sock, env
        self.process = None

    def start(self):
        self.process = subprocess.Popen([self.lumora, "serve", "--root", self.root, "--socket", self.sock],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                if self.call({"method": "status"})["ok"]:
                    return
            except OSError:
                pass
            time.sleep(0.005)
        raise RuntimeError("the service did not answer on " + self.sock)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self):
        self.call({"method": "shutdown"})
        self.process.wait(timeout=10)

    def call(self, request, timeout=60):
        return call_socket(self.sock, request, timeout)

    def ok(self, name, request):
        reply = self.call(request)
        check(name, reply.get("ok"), str(reply)[:400])
        return reply.get("result", {})

    def fails(self, name, request, message):
        reply = self.call(request)
        check(name, not reply.get("ok") and reply.get("error") == message, str(reply)[:400])
