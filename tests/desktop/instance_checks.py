#!/usr/bin/env python3
"""One application per session bus: a later launch hands its documents to the running instance.

Each run has a session bus of its own (desktop_checks.Run starts one), so the launches of one run
meet each other and never another run's. The first instance is driven through WebDriver; later
launches are started by hand, as a file manager would, with nothing but the document's name.

usage: instance_checks.py LUMORA_DESKTOP FAKE_SERVICE SCREENSHOT_FOLDER
Exits 77 (skipped) when no X server can be started.
"""

import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import desktop_checks as base  # noqa: E402  (its Run and check; it reads the same arguments)

check = base.check

INVOKE = """
    const [command, args, done] = arguments;
    window.__lumora.invoke(command, args).then((value) => done({ ok: value === undefined ? null : value }),
                                                (error) => done({ error: String(error) }));
"""


def write_document(path):
    with open(path, "w") as file:
        json.dump({"version": "2.8", "children": [{"id": "A", "type": "frame", "width": 400, "height": 300}]}, file)


def visible(env):
    """The program's windows that are shown (not minimized)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "lumora"], env=env, capture_output=True,
                           text=True)
    return found.stdout.split()


def window_titles(env):
    titles = []
    for window in visible(env):
        name = subprocess.run(["xdotool", "getwindowname", window], env=env, capture_output=True, text=True)
        titles.append(name.stdout.strip())
    return sorted(titles)


def wait_until(condition, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def launch(run, args):
    """A later launch from the workspace folder, as a file manager starts it."""
    return subprocess.run([os.path.abspath(base.DESKTOP)] + args, env=run.env, cwd=run.work, capture_output=True, text=True,
                          timeout=60)


def second_launch():
    run = base.Run("second-launch")
    # A window manager, so that windows can be minimized and focused as on a desktop.
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=run.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        work = os.path.realpath(run.work)
        shown = os.path.join(work, "shown.lumo")
        doc = os.path.join(work, "doc.lumo")
        write_document(shown)
        write_document(doc)
        run.args_extra = ["--document", shown]
        driver = run.drive()
        driver.set_script_timeout(30)
        base.wait_for_line(run.log, "lumora window ready: main", limit=20)
        made = driver.execute_async_script(INVOKE, "new_window", {})
        check("an empty second window opens", made == {"ok": "document-1"}, repr(made))
        check("it reports ready", base.wait_for_line(run.log, "lumora window ready: document-1", limit=20),
              base.read(run.log))
        labels = run.labels()
        for handle in labels.values():
            driver.switch_to.window(handle)
            driver.execute_script("window.__opened = [];"
                                  "window.__lumora.listen('canvas-open', (p) => window.__opened.push(p));")

        # The file manager's launch: the document's name alone, relative to its folder.
        done = launch(run, ["doc.lumo"])
        check("the second launch hands the document over and ends with 0", done.returncode == 0,
              repr((done.returncode, done.stderr[-500:])))
        heard = {}

        def opened():
            for label, handle in labels.items():
                driver.switch_to.window(handle)
                heard[label] = driver.execute_script("return window.__opened")
            return heard.get("document-1")

        wait_until(opened)
        time.sleep(0.5)  # a second event, or one to the other window, would have come by now
        opened()
        check("only the empty window hears canvas-open with the document",
              heard == {"main": [], "document-1": [doc]}, repr(heard))
        titles = wait_until(lambda: "doc.lumo — lumora" in window_titles(run.env) and window_titles(run.env))
        check("its title becomes doc.lumo — lumora", titles == ["doc.lumo — lumora", "shown.lumo — lumora"],
              repr(window_titles(run.env)))
        check("the second launch started no window of its own", sorted(run.labels()) == ["document-1", "main"])

        # The same document again: the window showing it comes forward; nothing opens.
        done = launch(run, [doc])
        check("a launch with a shown document ends with 0", done.returncode == 0, repr(done.stderr[-500:]))
        time.sleep(1)
        opened()
        check("no window hears of it again", heard == {"main": [], "document-1": [doc]}, repr(heard))

        # A launch without documents is a reopen: with every window minimized, the frontmost one
        # comes back; none opens.
        for window in visible(run.env):
            subprocess.run(["xdotool", "windowminimize", "--sync", window], env=run.env, timeout=10, check=False)
        hidden = wait_until(lambda: not visible(run.env), limit=5)
        done = launch(run, [])
        check("a launch without documents ends with 0", done.returncode == 0, repr(done.stderr[-500:]))
        shown = wait_until(lambda: visible(run.env), limit=10)
        check("a reopen brings a minimized window back", hidden and len(shown) == 1, repr((hidden, shown)))
        check("a reopen with windows opens none", sorted(run.labels()) == ["document-1", "main"])
        check("only the first instance served the pages",
              base.read(run.log).count("lumora frontend connected: main") >= 1
              and "Set up lumora" not in base.read(run.log), base.read(run.log))
        run.screenshot()
    finally:
        run.finish()
        base.stop(manager)


def without_a_session_bus():
    run = base.Run("no-session-bus", bus=False).start()
    try:
        check("without a session bus the program still runs on its own",
              base.wait_for_line(run.log, "lumora window ready: main", limit=20), base.read(run.log))
    finally:
        run.finish()


def under_x_server():
    base.run_scenarios((second_launch, without_a_session_bus))


def main():
    os.makedirs(base.SHOTS, exist_ok=True)
    if base.INSIDE:
        under_x_server()
        return 1 if base.failures else 0
    probe = subprocess.run(["xvfb-run", "-a", "true"], capture_output=True) if shutil.which("xvfb-run") else None
    if probe is None or probe.returncode != 0 or not shutil.which("dbus-daemon"):
        print("SKIP: no X server or session bus can be started here")
        return 77
    inner = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1440x900x24", base.PYTHON, __file__, *sys.argv[1:4],
                            "--inside"], timeout=240)
    return 1 if inner.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
