#!/usr/bin/env python3
"""The service under hostile load, driven from outside over its socket as clients would:

- many clients each sending a request line of the longest size at the same moment, to a service
  whose address space is limited: it refuses what its budget for request lines cannot hold, answers
  the rest, and keeps serving;
- clients that trickle one byte now and then into every connection slot: each line has one deadline
  from its first byte, so the slots come free while the tricklers still trickle.

Every loop is bounded in count and in time, and only the service's own UNIX socket is spoken to.

usage: load_checks.py LUMORA [--no-memory-limit]
  --no-memory-limit  skips the large lines (builds whose sanitizers reserve more address space
                     than the limit allows)
"""

import json
import os
import resource
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time

from service_client import check, failures

LUMORA = sys.argv[1]
MEMORY_LIMIT = "--no-memory-limit" not in sys.argv[2:]

LONGEST_LINE = 8388608  # the line feed included
LARGE_CLIENTS = 300
ADDRESS_SPACE = 6442450944
BUDGET_TAKEN = "The document service is reading too many large requests; try again shortly"
TOO_MANY = "The document service has too many open connections; try again shortly"
TIMED_OUT = "Resource temporarily unavailable"
SLOTS = 512


def start(root, sock, limit_memory):
    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))

    process = subprocess.Popen([LUMORA, "serve", "--root", root, "--socket", sock], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, preexec_fn=limited if limit_memory else None)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            if call(sock, b'{"method":"status"}\n').get("ok"):
                return process
        except OSError:
            pass
        time.sleep(0.02)
    raise RuntimeError("the service did not answer on " + sock)


def call(sock, line, timeout=30):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(timeout)
        client.connect(sock)
        return exchange(client, line)


def exchange(client, line):
    """Sends the line (the service may answer and close before it has all of it) and reads the reply."""
    try:
        client.sendall(line)
    except (BrokenPipeError, ConnectionResetError):
        pass
    reply = b""
    try:
        while chunk := client.recv(65536):
            reply += chunk
    except ConnectionResetError:
        pass
    return json.loads(reply) if reply else {}


def stop(process):
    if process.poll() is None:
        process.kill()
    process.wait()


def large_lines_at_once(root, sock):
    """Every client sends a status request padded to the longest line the service accepts."""
    service = start(root, sock, limit_memory=True)
    head = b'{"method":"status","pad":"'
    tail = b'"}\n'
    line = head + b"a" * (LONGEST_LINE - len(head) - len(tail)) + tail
    assert len(line) == LONGEST_LINE
    replies = [None] * LARGE_CLIENTS
    ready = threading.Barrier(LARGE_CLIENTS)

    def client(index):
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
                connection.settimeout(120)
                connection.connect(sock)
                ready.wait(timeout=60)
                replies[index] = exchange(connection, line)
        except (OSError, threading.BrokenBarrierError) as error:
            replies[index] = {"client error": str(error)}

    threads = [threading.Thread(target=client, args=(i,)) for i in range(LARGE_CLIENTS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=180)
    answered = sum(1 for reply in replies if reply and reply.get("ok"))
    refused = sum(1 for reply in replies if reply and reply.get("error") == BUDGET_TAKEN)
    others = [reply for reply in replies if not (reply and (reply.get("ok") or reply.get("error") == BUDGET_TAKEN))]
    print(f"{LARGE_CLIENTS} lines of {LONGEST_LINE} bytes at once: {answered} answered, {refused} refused")
    alive = service.poll() is None
    stderr = "" if alive else service.stderr.read().decode(errors="replace")[-400:]
    check("large lines: the service lives on", alive, f"exit {service.returncode}: {stderr}")
    check("large lines: each client answered or refused with the budget's error", not others, str(others[:3])[:400])
    check("large lines: some were answered", answered > 0)
    if alive:
        after = call(sock, b'{"method":"status"}\n')
        check("large lines: then status", after.get("ok"), str(after))
        # With the others gone the budget is whole again: one large line passes.
        again = call(sock, line, timeout=60)
        check("large lines: one alone is answered", again.get("ok"), str(again)[:200])
    stop(service)


def tricklers_in_every_slot(root, sock):
    """Fills every connection slot with a client that sends one space every second, half of them
    from the start and half from the tenth second on, and checks that the service serves another
    client while the later half still trickles."""
    service = start(root, sock, limit_memory=False)
    selector = selectors.DefaultSelector()
    tricklers = []
    for _ in range(SLOTS):
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.setblocking(False)
        connection.connect(sock)
        tricklers.append(connection)
        selector.register(connection, selectors.EVENT_READ)
    replies = {}
    began = time.monotonic()
    full = None
    served_while_trickling = None
    rounds = 0
    # The tricklers' lines would never end; the loop gives up after 45 rounds of one second.
    while rounds < 45 and served_while_trickling is None:
        for index, connection in enumerate(tricklers):
            if connection not in replies and (index % 2 == 0 or rounds >= 9):
                try:
                    connection.send(b" ")
                except (BlockingIOError, BrokenPipeError, ConnectionResetError):
                    pass
        rounds += 1
        round_end = time.monotonic() + 1
        while (left := round_end - time.monotonic()) > 0:
            for key, _ in selector.select(timeout=left):
                try:
                    chunk = key.fileobj.recv(65536)
                except (BlockingIOError, ConnectionResetError):
                    continue
                replies[key.fileobj] = replies.get(key.fileobj, b"") + chunk
                if not chunk:
                    selector.unregister(key.fileobj)
        reply = call(sock, b'{"method":"status"}\n')
        if full is None:
            full = reply.get("error") == TOO_MANY
        trickling = sum(1 for connection in tricklers if connection not in replies)
        if reply.get("ok") and trickling > 0:
            served_while_trickling = rounds
    print(f"{SLOTS} tricklers: every slot taken at first: {full}; another client served after {rounds} rounds "
          f"({time.monotonic() - began:.1f} s)")
    check("tricklers: every slot was taken", full)
    check("tricklers: another client is served while they trickle", served_while_trickling is not None)
    cut = [json.loads(text) for text in replies.values() if text]
    check("tricklers: each cut trickler is told its line timed out",
          cut and all(reply.get("error") == TIMED_OUT for reply in cut), str(cut[:3])[:300])
    for connection in tricklers:
        connection.close()
    selector.close()
    stop(service)


def main():
    with tempfile.TemporaryDirectory(prefix="lumora-load-") as temp:
        root = os.path.join(temp, "ws")
        os.mkdir(root)
        if MEMORY_LIMIT:
            large_lines_at_once(root, os.path.join(temp, "large", "service.sock"))
        tricklers_in_every_slot(root, os.path.join(temp, "slow", "service.sock"))
    if failures:
        print(f"{len(failures)} load checks failed")
        return 1
    print("load checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
