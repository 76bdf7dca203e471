"""What every real-window check shares: the pass/fail lines, polling, one request over the
service's socket and the wait for the page's next frames. Imports nothing from the command line,
so any check script or benchmark can use it."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from service_client import call_socket  # noqa: E402

failures = []


def check(name, condition, detail=""):
    """Prints one result line; a failure is remembered, with its detail on the next line."""
    if condition:
        print(f"ok   {name}")
    else:
        failures.append(name)
        print(f"FAIL {name}")
        if detail:
            print("     " + str(detail)[:2000])


def poll(condition, limit=30.0):
    """The first true value of condition within limit seconds, asked every 50 ms; an exception
    counts as not yet; None when time runs out."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            value = condition()
            if value:
                return value
        except Exception:
            pass
        time.sleep(0.05)
    return None


def service_call(sock, request):
    """One request over the service's socket, as an agent sends it; answers the reply object."""
    return call_socket(sock, request, timeout=30)


def painted(driver):
    """Waits until the page has drawn two frames since the last change it made."""
    driver.execute_async_script("const done = arguments[0]; "
                                "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
