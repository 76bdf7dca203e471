#!/usr/bin/env python3
"""The command table and the service bridge from a real window's page, driven through WebDriver.

The program runs against logging_service.py, which logs each request it receives, so the checks
see what the shell really sends: the window's stamped identity, the watch's requests, and the
change events the pages hear when the service's cursor moves or a new service takes over.

usage: commands_checks.py LUMORA_DESKTOP LOGGING_SERVICE SCREENSHOT_FOLDER
Exits 77 (skipped) when no X server can be started.
"""

import json
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import desktop_checks as base  # noqa: E402  (its Run and check; it reads the same arguments)

LOGGING_SERVICE = sys.argv[2]
INSIDE = len(sys.argv) > 4 and sys.argv[4] == "--inside"
check = base.check


def call(sock, request):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(10)
        client.connect(sock)
        client.sendall((json.dumps(request) + "\n").encode())
        return json.loads(client.makefile("rb").readline())


def requests(log):
    if not os.path.exists(log):
        return []
    with open(log) as file:
        return [json.loads(line) for line in file if line.strip()]


def wait_until(condition, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


INVOKE = """
    const [command, args, done] = arguments;
    window.__lumora.invoke(command, args).then((value) => done({ ok: value === undefined ? null : value }),
                                                (error) => done({ error: String(error) }));
"""


class Service:
    def __init__(self, run, instance):
        self.run = run
        self.sock = os.path.join(run.env["TMPDIR"], "s", "service.sock")
        self.log = os.path.join(run.base, "requests.jsonl")
        os.makedirs(os.path.dirname(self.sock), mode=0o700, exist_ok=True)
        self.process = subprocess.Popen([base.PYTHON, LOGGING_SERVICE, instance, self.log, "--root",
                                         os.path.realpath(run.work), "--output-root", run.exports, "--socket",
                                         self.sock])
        wait_until(lambda: os.path.exists(self.sock))

    def kill(self):
        self.process.kill()
        self.process.wait()
        if os.path.exists(self.sock):
            os.unlink(self.sock)


def bridge_and_table():
    run = base.Run("commands")
    os.makedirs(run.exports, exist_ok=True)
    service = Service(run, "first")
    run.args_extra = ["--socket", service.sock]
    try:
        driver = run.drive()
        driver.execute_script("window.__changes = []; window.__lumora.listen('canvas-change', "
                              "(payload) => window.__changes.push(payload));")

        def invoke(command, args):
            return driver.execute_async_script(INVOKE, command, args)

        # The table's routing and argument checks, as the page meets them.
        cases = [
            ("no_such_command", {}, "error", "Command no_such_command not found"),
            ("window_readyy", {}, "error", "Command window_readyy not found"),
            ("focus_window", {}, "error", "missing required key label"),
            ("focus_window", {"label": 7}, "error", "expected a string"),
            ("focus_window", {"label": "nowhere"}, "error", "Window not found"),
            ("focus_window", {"label": "main"}, "ok", None),
            ("frontend_error", {"message": "from the checks"}, "ok", None),
            ("list_windows", {}, "ok", {"windows": [{"label": "main", "path": None}]}),  # noqa: E501
            ("new_window", {"path": None, "view": {"mode": "sideways"}}, "error", "expected a window view"),
            ("set_menu_state", {"enabled": {"undo": False}, "checked": {"map": True}}, "ok", None),
            ("set_menu_state", {"enabled": {"undo": "no"}, "checked": {}}, "error", "expected an object of booleans"),
            ("set_recent_documents", {"paths": ["/a/Deck.lumo", "/b/Deck.lumo", "/c/Other.lumo"]}, "ok", None),
            ("set_recent_documents", {"paths": [1]}, "error", "expected an array of strings"),
            ("set_window_document", {}, "error", "missing required key path"),
            ("flush_session", {}, "ok", None),
            ("window_ready", {}, "ok", None),
            ("window_restored", {}, "ok", None),
            ("canvas_request", {}, "error", "missing required key request"),
        ]
        for command, args, kind, expected in cases:
            answer = invoke(command, args)
            if kind == "ok":
                good = "ok" in answer and (expected is None or answer["ok"] == expected)
            else:
                good = "error" in answer and expected in answer["error"]
            check(f"{command} {json.dumps(args)}", good, repr(answer))

        # An optional null is accepted: a blank window opens and answers its label.
        answer = invoke("new_window", {"path": None, "view": None})
        check("new_window with nulls opens document-1", answer == {"ok": "document-1"}, repr(answer))
        check("document-1 reports ready", base.wait_for_line(run.log, "lumora window ready: document-1", limit=20),
              base.read(run.log))
        driver.switch_to.window(run.labels()["main"])

        # The shell's identity replaces the page's own; other methods pass unstamped.
        invoke("canvas_request", {"request": {"method": "get_editor_state", "windowId": "1:forged"}})
        invoke("canvas_request", {"request": {"method": "set_selection", "windowId": "1:forged"}})
        sent = [r for r in requests(service.log) if r.get("method") in ("get_editor_state", "set_selection")]
        stamped = sent[0].get("windowId", "") if sent else ""
        check("get_editor_state carries the shell's windowId",
              stamped.endswith(":main") and stamped != "1:forged" and stamped.split(":")[0].isdigit(), repr(sent))
        check("set_selection passes unstamped", len(sent) == 2 and sent[1].get("windowId") == "1:forged", repr(sent))

        first = invoke("canvas_request", {"request": {"method": "status"}})
        second = invoke("canvas_request", {"request": {"method": "status"}})
        keys = {"socket", "initialDocument", "sampleRoot", "agentCommand", "focusRoot", "focusNode", "initialView",
                "windowLabel", "sessionNotice"}
        check("status carries the shell's keys", "ok" in first and keys <= set(first["ok"])
              and first["ok"]["windowLabel"] == "main" and first["ok"]["socket"] == service.sock, repr(first))
        check("two status calls keep the same sessionNotice",
              "ok" in second and second["ok"]["sessionNotice"] == first["ok"]["sessionNotice"], repr(second))

        # The watch: the first answer and an unmoved cursor send nothing, a moved one exactly one.
        wait_until(lambda: sum(r.get("method") == "watch_changes" for r in requests(service.log)) >= 3)
        check("no canvas-change without a change", driver.execute_script("return window.__changes") == [])
        call(service.sock, {"method": "bump"})
        changes = wait_until(lambda: driver.execute_script("return window.__changes"))
        time.sleep(1.5)  # a second event would come with the next watch answer
        changes = driver.execute_script("return window.__changes")
        check("a new cursor sends exactly one canvas-change",
              len(changes) == 1 and changes[0]["cursor"] == "first:1", repr(changes))

        # A killed service: the watch keeps trying, and the new instance's cursor is one change.
        service.kill()
        os.unlink(service.log)
        # Meanwhile a listener that hangs up at once sees the watch's tries, each after a pause.
        tries = []
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as silent:
            silent.bind(service.sock)
            silent.listen(4)
            silent.settimeout(0.2)
            deadline = time.monotonic() + 5.5
            while time.monotonic() < deadline:
                try:
                    connection, _ = silent.accept()
                except socket.timeout:
                    continue
                tries.append(time.monotonic())
                connection.close()
        os.unlink(service.sock)
        gaps = [round(b - a, 2) for a, b in zip(tries, tries[1:])]
        print("the watch's tries without a service, seconds apart:", gaps)
        check("without a service the watch tries again after a pause",
              len(tries) >= 2 and all(gap >= 1.5 for gap in gaps), repr(gaps))
        restarted = Service(run, "second")
        service = restarted
        changes = wait_until(lambda: len(driver.execute_script("return window.__changes")) >= 2, limit=10)
        time.sleep(1.5)
        changes = driver.execute_script("return window.__changes")
        check("the restarted service's cursor sends one canvas-change",
              len(changes) == 2 and changes[1]["cursor"] == "second:0", repr(changes))
        watches = [r for r in requests(service.log) if r.get("method") == "watch_changes"]
        check("the watch asks the new service after the old cursor",
              bool(watches) and watches[0]["after"] == "first:1", repr(watches[:2]))
        run.screenshot()
    finally:
        run.finish()
        service.kill()


def focused_name(env):
    return subprocess.run(["xdotool", "getactivewindow", "getwindowname"], env=env, capture_output=True,
                          text=True).stdout.strip()


def menus_and_the_real_service():
    run = base.Run("menus")
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=run.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        driver = run.drive()

        def invoke(command, args):
            return driver.execute_async_script(INVOKE, command, args)

        # With no service of its own to find, the program serves the workspace in process.
        status = invoke("canvas_request", {"request": {"method": "status"}})
        check("the in-process service answers status", "ok" in status and "workspace" in status["ok"], repr(status))
        sock = status["ok"]["socket"]

        # The bridge's round trip against the service's own, p50 over 1,000 calls each.
        page = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            // The page's clock counts whole milliseconds, so a call's own time reads 0 or 1: the
            // median is taken over the mean call of each run of ten, a thousand calls in all.
            const p50 = async (command, args) => {
                const times = [];
                for (let i = 0; i < 100; i++) {
                    const start = performance.now();
                    for (let j = 0; j < 10; j++)
                        await window.__lumora.invoke(command, args);
                    times.push((performance.now() - start) / 10);
                }
                times.sort((a, b) => a - b);
                return times[50];
            };
            (async () => {
                const bare = await p50('list_windows', {});
                const status = await p50('canvas_request', { request: { method: 'status' } });
                done([status, bare]);
            })();
        """) if os.environ.get("LUMORA_BRIDGE_BENCHMARK") else None
        if page is not None:
            anchor = []
            for _ in range(1000):
                start = time.perf_counter()
                call(sock, {"method": "status"})
                anchor.append((time.perf_counter() - start) * 1000)
            anchor.sort()
            print(f"bridge status p50 {page[0]:.3f} ms (a bare command {page[1]:.3f} ms), "
                  f"socket status p50 {anchor[500]:.3f} ms")

        # Two windows, the second focused: Ctrl+S reaches both pages once, naming the second.
        driver.set_script_timeout(30)
        made = invoke("new_window", {})
        check("a second window opens", made == {"ok": "document-1"}, repr(made))
        base.wait_for_line(run.log, "lumora window ready: document-1", limit=20)
        labels = run.labels()
        for label, handle in labels.items():
            driver.switch_to.window(handle)
            # The page keeps its own shortcuts from here on, so the key reaches the menu bar's
            # accelerator as it does wherever the page does not take it.
            driver.execute_script("window.addEventListener('keydown', (e) => e.stopImmediatePropagation(), true);"
                                  "window.__menu = []; window.__changes = [];"
                                  "window.__lumora.listen('canvas-menu', (p) => window.__menu.push(p));"
                                  "window.__lumora.listen('canvas-change', (p) => window.__changes.push("
                                  "{ p, at: performance.now() }));")
            # Save stays enabled: the pages show no document, and a page that tells the shell its
            # menu state would turn Save off, so that the shortcut would do nothing.
            driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const handler = window.webkit.messageHandlers.lumora;
                const post = handler.postMessage.bind(handler);
                handler.postMessage = (m) => m.command === 'set_menu_state' ? Promise.resolve('null') : post(m);
                post({ command: 'set_menu_state', args: { enabled: { save: true }, checked: {} } }).then(done, done);
            """)
        focused = wait_until(lambda: focused_name(run.env) == "lumora" and focused_name(run.env), limit=15)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+s"], env=run.env, timeout=10, check=False)
        heard = {}
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            for label, handle in labels.items():
                driver.switch_to.window(handle)
                heard[label] = driver.execute_script("return window.__menu")
            if all(heard.values()):
                break
            time.sleep(0.1)
        expected = [{"action": "save", "window": "document-1"}]
        check("Ctrl+S is one canvas-menu for document-1 in every window",
              heard.get("main") == expected and heard.get("document-1") == expected, repr((focused, heard)))

        # An outside edit, sent with socat, reaches every window as canvas-change; the delay from a
        # moment before the edit was sent is printed on each page's clock, not judged.
        with open(os.path.join(run.work, "outside.lumo"), "w") as file:
            json.dump({"version": "2.8", "children": [{"id": "A", "type": "frame", "width": 400, "height": 300}]},
                      file)
        opened = call(sock, {"method": "open_document", "path": "outside.lumo"})
        check("the outside document opens", opened.get("ok") is True, repr(opened)[:300])
        time.sleep(1.5)
        marks = {}
        doc = opened["result"].get("documentId")
        state = call(sock, {"method": "get_document_state", "documentId": doc})
        request = {"method": "apply_operations", "documentId": doc, "idempotencyKey": "o1",
                   "expectedRevision": state["result"]["revision"],
                   "operations": [{"op": "update", "target": "A", "patch": {"x": 5}}]}
        for label, handle in labels.items():
            driver.switch_to.window(handle)
            marks[label] = driver.execute_script("window.__changes = []; return performance.now();")
        sent = subprocess.run(["socat", "-t", "5", "-", f"UNIX-CONNECT:{sock}"], input=json.dumps(request) + "\n",
                              capture_output=True, text=True, timeout=15)
        delays = {}
        for label, handle in labels.items():
            driver.switch_to.window(handle)
            changes = wait_until(lambda: driver.execute_script("return window.__changes"), limit=5)
            delays[label] = (changes[0]["at"] - marks[label]) if changes else None
        check("every window hears the outside edit as canvas-change",
              all(d is not None for d in delays.values()), repr((delays, sent.stdout[:200])))
        print("outside edit to canvas-change, ms on each page's clock:",
              {label: round(d, 1) for label, d in delays.items() if d is not None})
        run.screenshot()
    finally:
        run.finish()
        base.stop(manager)


def under_x_server():
    base.run_scenarios((bridge_and_table, menus_and_the_real_service))


def main():
    os.makedirs(base.SHOTS, exist_ok=True)
    if INSIDE:
        under_x_server()
        return 1 if base.failures else 0
    probe = subprocess.run(["xvfb-run", "-a", "true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: no X server can be started here")
        return 77
    inner = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1440x900x24", base.PYTHON, __file__, *sys.argv[1:4],
                            "--inside"], timeout=240)
    return 1 if inner.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
