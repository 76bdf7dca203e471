#!/usr/bin/env python3
"""The desktop program from outside, as a user and a test driver see it.

Start-up failures run without a display. Everything else runs under xvfb-run (with openbox for
the focus checks): the program is started by hand or by WebKitWebDriver in its automation mode and
looked at through WebDriver, its standard error, its session file, xdotool and screenshots. Each
run has its own HOME and XDG folders and an in-memory settings backend.

usage: desktop_checks.py LUMORA_DESKTOP FAKE_SERVICE SCREENSHOT_FOLDER
Exits 77 (skipped) when no X server can be started.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import http.server

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_support import check, failures, painted, poll, service_call  # noqa: E402,F401

DESKTOP, FAKE_SERVICE, SHOTS = sys.argv[1:4]
INSIDE = len(sys.argv) > 4 and sys.argv[4] == "--inside"
PYTHON = "/usr/bin/python3"


def private_env(base):
    env = dict(os.environ)
    for key, sub in (("HOME", "home"), ("XDG_DATA_HOME", "home/data"), ("XDG_CONFIG_HOME", "home/config"),
                     ("XDG_CACHE_HOME", "home/cache"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
        path = os.path.join(base, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[key] = path
    env["GSETTINGS_BACKEND"] = "memory"
    # The run's own session bus, when it starts one (Run does): the application is unique on its
    # bus, so runs never reach each other's instance, nor the desktop's own.
    env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={os.path.join(base, 'run', 'bus')}"
    # No accessibility bridge: on a bus of its own it would start the accessibility bus and
    # registry for every run, and its key listener keeps xdotool's shortcuts from the menu bar.
    env["NO_AT_BRIDGE"] = "1"
    return env


def wait_for_line(path, text, count=1, limit=20.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as log:
                if log.read().count(text) >= count:
                    return True
        time.sleep(0.05)
    return False


def read(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read()


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_bus(env):
    """A session bus at the address private_env chose, for one run."""
    address = env["DBUS_SESSION_BUS_ADDRESS"]
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address", address], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    path = address.removeprefix("unix:path=")
    deadline = time.monotonic() + 10
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)
    return bus


# --- start-up failures: exit status 101 and the step's text ----------------------------------


def startup_failures():
    base = tempfile.mkdtemp(prefix="lumora-desktop-")
    try:
        env = private_env(base)
        work = os.path.join(base, "W")
        exports = os.path.join(base, "E")
        os.makedirs(work)

        def run(args, environment):
            done = subprocess.run([DESKTOP] + args, env=environment, capture_output=True, text=True, timeout=60)
            return done.returncode, done.stderr

        no_home = {k: v for k, v in env.items() if k != "HOME"}
        status, err = run(["--ephemeral-service", "--root", work, "--output-root", exports], no_home)
        check("no HOME: Find your home folder", (status, err) == (101, "Find your home folder\n"), repr((status, err)))

        status, err = run(["--ephemeral-service", "--root", os.path.join(base, "missing"), "--output-root", exports],
                          env)
        check("an unusable --root stops at Choose socket",
              status == 101 and err.startswith("Choose socket: ") and err.endswith("\n"), repr((status, err)))

        no_display = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        status, err = run(["--ephemeral-service", "--root", work, "--output-root", exports], no_display)
        check("no display: Build lumora", status == 101 and err.endswith("Build lumora: Cannot open the display\n"),
              repr((status, err)))

        # A service of another version, or of another workspace, already answers on the socket.
        sock = os.path.join(env["TMPDIR"], "s", "service.sock")
        os.makedirs(os.path.dirname(sock), mode=0o700)
        for version, root, expected in (
            ("0.28.0", work, "Restart older local service: the service reports version 0.28.0, "
                             "this program needs 0.29.0\n"),
            ("0.29.0", os.path.join(base, "other"),
             f"Existing service belongs to another workspace: it serves {base}/other, not {work}\n"),
        ):
            fake = subprocess.Popen([PYTHON, FAKE_SERVICE, version, "serve", "--root", root, "--output-root",
                                     exports, "--socket", sock])
            try:
                for _ in range(200):
                    if os.path.exists(sock):
                        break
                    time.sleep(0.025)
                status, err = run(["--ephemeral-service", "--root", work, "--output-root", exports,
                                   "--socket", sock], env)
                check(f"a service answering {version} for {os.path.basename(root)}", (status, err) == (101, expected),
                      repr((status, err)))
            finally:
                fake.kill()
                fake.wait()
                if os.path.exists(sock):
                    os.unlink(sock)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def bundled_startup():
    """The program copied into a folder of its own with a Resources folder beside its bin."""
    base = tempfile.mkdtemp(prefix="lumora-desktop-")
    try:
        env = private_env(base)
        work = os.path.join(base, "W")
        exports = os.path.join(base, "E")
        sock = os.path.join(env["TMPDIR"], "s", "service.sock")
        os.makedirs(work)
        os.makedirs(os.path.join(base, "app", "bin"))
        resources = os.path.join(base, "app", "Resources")
        os.makedirs(resources)
        program = os.path.join(base, "app", "bin", "lumora-desktop")
        shutil.copy(DESKTOP, program)
        script = os.path.join(resources, "connect_mcp.py")
        seen = os.path.join(base, "script-args.json")

        def run(args):
            done = subprocess.run([program] + args, env=env, capture_output=True, text=True, timeout=60)
            return done.returncode, done.stderr

        for status, expected in ((3, "the shared service is not available\n"), (0, None)):
            with open(script, "w") as file:
                file.write("import json, sys\n"
                           f"json.dump(sys.argv[1:], open({seen!r}, 'w'))\n"
                           "sys.stderr.write('the shared service is not available\\n')\n"
                           f"sys.exit({status})\n")
            code, err = run(["--root", work, "--output-root", exports, "--socket", sock])
            if expected is not None:
                check("a failing bridge script's standard error is the message", (code, err) == (101, expected),
                      repr((code, err)))
            else:
                check("a bridge script that succeeds leaves the status check to fail",
                      code == 101 and err.startswith(f"Connect to document service: No local document service at "
                                                     f"{sock}"), repr((code, err)))
            with open(seen) as file:
                check(f"the bridge script is given the roots and the socket (status {status})",
                      json.load(file) == ["--root", work, "--output-root", exports, "--socket", sock, "--status"])
        os.unlink(script)

        with open(os.path.join(resources, "connection.json"), "w") as file:
            json.dump({"portableDefaults": True, "root": work, "outputRoot": exports, "socket": sock}, file)
        code, err = run([])
        check("portable mode without the companion tool fails to start the shared service",
              code == 101 and err.startswith("Start lumora document service: "), repr((code, err)))
    finally:
        shutil.rmtree(base, ignore_errors=True)


# --- under the X server -------------------------------------------------------------------------


class Run:
    """One program run in a private folder: workspace W, exports E, session file S/layout.json."""

    def __init__(self, name, bus=True):
        self.name = name
        self.base = tempfile.mkdtemp(prefix="lumora-desktop-")
        self.env = private_env(self.base)
        self.bus = start_bus(self.env) if bus else None
        self.work = os.path.join(self.base, "W")
        self.exports = os.path.join(self.base, "E")
        self.session = os.path.join(self.base, "S", "layout.json")
        self.log = os.path.join(self.base, "stderr.txt")
        os.makedirs(self.work)
        os.makedirs(os.path.dirname(self.session))
        self.process = None
        self.driver = None
        self.args_extra = []

    def args(self):
        return ["--ephemeral-service", "--root", self.work, "--output-root", self.exports,
                "--session-file", self.session] + self.args_extra

    def write_session(self, windows, active=None, text=None):
        layout = {"format": 1, "workspace": os.path.realpath(self.work), "windows": windows, "activeWindow": active}
        with open(self.session, "w") as file:
            file.write(text if text is not None else json.dumps(layout, indent=2))

    def start(self):
        with open(self.log, "w") as log:
            self.process = subprocess.Popen([DESKTOP] + self.args(), env=self.env, stdout=subprocess.DEVNULL,
                                            stderr=log)
        return self

    def drive(self):
        """Starts the program through WebKitWebDriver; its standard error goes to the log."""
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options

        wrapper = os.path.join(self.base, "lumora-desktop")
        with open(wrapper, "w") as file:
            file.write(f'#!/bin/sh\nexec "{DESKTOP}" "$@" 2>>"{self.log}"\n')
        os.chmod(wrapper, 0o755)
        options = Options()
        options.binary_location = wrapper
        options.set_capability("browserName", "lumora")
        for arg in ["--automation"] + self.args():
            options.add_argument(arg)
        saved = dict(os.environ)
        os.environ.update(self.env)
        try:
            # A program slow to start on a loaded machine (the sanitizer build) can miss the driver's
            # first wait for its automation session; one more start is given before it counts.
            try:
                self.driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
            except Exception as error:
                print(f"   the first automation session failed ({error!r}); starting once more")
                self.driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        self.driver.set_script_timeout(10)
        return self.driver

    def labels(self):
        """Window label to WebDriver handle, for every window the driver sees."""
        found = {}
        for handle in self.driver.window_handles:
            self.driver.switch_to.window(handle)
            found[self.driver.execute_script("return window.__lumora.label")] = handle
        return found

    def screenshot(self):
        path = os.path.join(SHOTS, f"{self.name}.png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=False, timeout=30)
        return path

    def finish(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
        if self.process is not None:
            stop(self.process)
        if self.bus is not None:
            stop(self.bus)
        shutil.rmtree(self.base, ignore_errors=True)


def window_ready_and_screenshot():
    run = Run("main-window").start()
    try:
        ready = wait_for_line(run.log, "lumora window ready: main")
        check("prints lumora window ready: main", ready, read(run.log))
        wait_for_line(run.log, "lumora view restored: main")
        time.sleep(0.5)
        shot = run.screenshot()
        check("once only", read(run.log).count("lumora window ready: main") == 1, read(run.log))
        check("the screenshot is taken", os.path.exists(shot))
        # The menu's New Window accelerator, typed as a user would, opens document-1.
        subprocess.run(["xdotool", "search", "--name", "^lumora$", "windowfocus", "--sync", "key", "ctrl+alt+n"],
                       env=run.env, timeout=10, check=False)
        check("Ctrl+Alt+N opens a new window", wait_for_line(run.log, "lumora window ready: document-1", limit=10),
              read(run.log))
    finally:
        run.finish()


class ImageServer:
    """A plain web server on the loopback interface serving one PNG."""

    PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d49444154789c63f8cfc0f01f0005000201ffa65d1e0b0000000049454e44ae426082")

    def __init__(self):
        png = self.PNG

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.end_headers()
                self.wfile.write(png)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_port}/dot.png"


def security_policy():
    images = ImageServer()
    run = Run("policy")
    try:
        driver = run.drive()
        check("the driven window is the main window", driver.execute_script("return window.__lumora.label") == "main")
        result = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const [remote, data] = [arguments[0], arguments[1]];
            const violations = [];
            document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
            const script = document.createElement('script');
            script.textContent = 'window.__inlineRan = true;';
            document.body.append(script);
            const load = (src) => new Promise((resolve) => {
                const img = new Image();
                img.onload = () => resolve(img.naturalWidth);
                img.onerror = () => resolve(0);
                img.src = src;
            });
            Promise.all([load(remote), load(data)]).then(([remoteWidth, dataWidth]) => setTimeout(() => done({
                inlineRan: window.__inlineRan === true, remoteWidth, dataWidth, violations }), 200));
        """, images.url, "data:image/png;base64," + __import__("base64").b64encode(ImageServer.PNG).decode())
        check("an inline script is blocked", result["inlineRan"] is False, str(result))
        check("an http:// image is blocked", result["remoteWidth"] == 0, str(result))
        check("a data: image is shown", result["dataWidth"] == 1, str(result))
        check("both are reported as violations",
              any(v.startswith("script-src") for v in result["violations"])
              and any(v.startswith("img-src") for v in result["violations"]), str(result))
        # A change in the service reaches the page as "canvas-change" from the shell's watch.
        driver.execute_script("window.__changes = []; window.__lumora.listen('canvas-change', "
                              "(payload) => window.__changes.push(payload));")
        time.sleep(1)
        created = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__lumora.invoke('canvas_request', { request: { method: 'create_document', path: 'watched.lumo',
                idempotencyKey: 'watch-1', actor: 'ui' } }).then(() => done(true), (e) => done(String(e)));
        """)
        check("the page creates a document through the shell", created is True, repr(created))
        changes = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not changes:
            changes = driver.execute_script("return window.__changes")
            time.sleep(0.1)
        check("the change reaches the page as canvas-change", len(changes) == 1 and "cursor" in changes[0],
              repr(changes))
        # Navigation away from the interface's origin is refused.
        driver.execute_script(f"location.href = '{images.url}'")
        time.sleep(0.5)
        check("navigation to another origin is refused", driver.current_url.startswith("lumora://localhost/"),
              driver.current_url)
    finally:
        images.server.shutdown()
        run.finish()


def restore_three_windows():
    # The newest window takes the focus by itself, so the earlier ones show the restore's doing.
    for active, expected in ((2, "c.lumo — lumora"), (0, "a.lumo — lumora"), (1, "b.lumo — lumora")):
        run = Run(f"restore-three-active-{active}")
        manager = None
        try:
            work = os.path.realpath(run.work)
            run.write_session([{"document": f"{work}/{name}.lumo", "view": None, "bounds": None} for name in "abc"],
                              active=active)
            manager = subprocess.Popen(["openbox", "--sm-disable"], env=run.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            run.start()
            restored = wait_for_line(run.log, "lumora view restored:", count=3)
            check(f"active {active}: three windows report restored", restored, read(run.log))
            log = read(run.log)
            check(f"active {active}: they are main, document-1 and document-2",
                  all(f"lumora view restored: {label}" in log for label in ("main", "document-1", "document-2")), log)
            focused = ""
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                focused = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], env=run.env,
                                         capture_output=True, text=True).stdout.strip()
                if focused == expected:
                    break
                time.sleep(0.1)
            check(f"active {active}: {expected} has the focus", focused == expected, repr(focused))
            time.sleep(0.5)
            run.screenshot()
        finally:
            run.finish()
            if manager is not None:
                stop(manager)


def corrupt_session_notice():
    run = Run("corrupt-session")
    try:
        run.write_session([], text="{ not json")
        driver = run.drive()
        notice = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__lumora.invoke('canvas_request', { request: { method: 'status' } }).then((s) => done(s.sessionNotice));
        """)
        check("the status answer's sessionNotice says so",
              notice == "Cannot restore the saved window layout. Your documents are unchanged.", repr(notice))
        folder = os.path.dirname(run.session)
        aside = [n for n in os.listdir(folder) if n.startswith("layout.invalid-") and n.endswith(".json")]
        check("the corrupt file is renamed aside",
              len(aside) == 1 and read(os.path.join(folder, aside[0])) == "{ not json", str(os.listdir(folder)))
        check("the load error is reported", "Restore window session: " in read(run.log), read(run.log))
        time.sleep(0.3)
        run.screenshot()
    finally:
        run.finish()


def frame_out_of_reach():
    run = Run("frame-out-of-reach")
    try:
        work = os.path.realpath(run.work)
        run.write_session([{"document": f"{work}/far.lumo", "view": None,
                            "bounds": {"x": 5000, "y": 100, "width": 1200, "height": 800, "maximized": False,
                                       "fullscreen": False}}], active=0)
        driver = run.drive()
        rect = {}
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            rect = driver.get_window_rect()
            if (rect["x"], rect["y"]) == (20, 20):
                break
            time.sleep(0.1)
        check("a frame saved at x 5000 opens at (20, 20)", (rect.get("x"), rect.get("y")) == (20, 20), str(rect))
        labels = run.labels()
        check("one window", list(labels) == ["main"], str(labels))
    finally:
        run.finish()


def closing_keeps_the_layout():
    # Quitting (a termination request) and closing the last window both leave the window saved.
    for way in ("terminate", "close"):
        run = Run(f"keep-{way}")
        try:
            work = os.path.realpath(run.work)
            run.args_extra = ["--document", f"{work}/kept.lumo"]
            driver = run.drive()
            wait_for_line(run.log, "lumora view restored: main")
            if way == "terminate":
                pid = int(subprocess.run(["pgrep", "-n", "-f", "--", f"--session-file {run.session}"],
                                         capture_output=True, text=True).stdout.split()[0])
                os.kill(pid, 15)
            else:
                # The close runs after the script has answered: a window that goes away while
                # the automation waits for its script's answer drops the session.
                driver.execute_script("setTimeout(() => window.__lumora.close(), 0)")
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and not os.path.exists(run.session):
                time.sleep(0.05)
            saved = json.loads(read(run.session)) if os.path.exists(run.session) else {}
            documents = [window["document"] for window in saved.get("windows", [])]
            check(f"{way}: the window stays in the saved layout", documents == [f"{work}/kept.lumo"], str(saved))
            check(f"{way}: the layout file is private", os.path.exists(run.session)
                  and (os.stat(run.session).st_mode & 0o777) == 0o600)
        finally:
            run.finish()


def run_scenarios(scenarios):
    """Runs each scenario (only the one LUMORA_CHECKS names, when set, and none LUMORA_SKIP_CHECKS
    names); one that breaks is a failure, and the others still run."""
    only = os.environ.get("LUMORA_CHECKS")
    skipped = os.environ.get("LUMORA_SKIP_CHECKS", "").split()
    for scenario in scenarios:
        if only and scenario.__name__ != only:
            continue
        if scenario.__name__ in skipped:
            print(f"-- {scenario.__name__}: skipped in this build")
            continue
        print(f"-- {scenario.__name__}")
        for attempt in (1, 2):
            before = len(failures)
            try:
                scenario()
                break
            except Exception as error:
                # The automation session itself can drop on a loaded machine (the sanitizer build);
                # such a scenario is run once more from the start, and only then counts.
                if attempt == 1 and type(error).__module__.startswith("selenium"):
                    print(f"   the automation session failed ({error!r}); running the scenario once more")
                    del failures[before:]
                    continue
                check(scenario.__name__, False, repr(error))


def under_x_server():
    run_scenarios((window_ready_and_screenshot, security_policy, restore_three_windows, corrupt_session_notice,
                   frame_out_of_reach, closing_keeps_the_layout))


def main():
    os.makedirs(SHOTS, exist_ok=True)
    if INSIDE:
        under_x_server()
        return 1 if failures else 0
    startup_failures()
    bundled_startup()
    probe = subprocess.run(["xvfb-run", "-a", "true"], capture_output=True) if shutil.which("xvfb-run") else None
    if probe is None or probe.returncode != 0:
        print("SKIP: no X server can be started here (xvfb-run is missing or Xvfb failed to start)")
        return 1 if failures else 77
    inner = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1440x900x24", PYTHON, __file__, DESKTOP, FAKE_SERVICE,
                            SHOTS, "--inside"], timeout=240)
    return 1 if failures or inner.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
