#!/usr/bin/env python3
"""Contact sheets of the sample documents: every root of each document under samples/ drawn into
one viewport image over the whole canvas, compared with the sheet committed here, which was looked
at by eye. A change in drawing shows as pixels that differ by more than the tolerance.

usage: contact_sheets.py DOCENGINE [--update]
  --update  writes the sheets anew (look at every one before committing it)
"""

import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "..", "samples")
# The sheet is at most this wide, and never drawn larger than a quarter of the slides' size.
WIDTH = 1600
ZOOM = 0.25
TOLERANCE = 8


def harness(docengine, *arguments):
    run = subprocess.run([docengine, *arguments], capture_output=True, text=True, timeout=300)
    try:
        reply = json.loads(run.stdout)
    except json.JSONDecodeError:
        raise RuntimeError(f"docengine {arguments[0]} printed no reply: {run.stderr[-500:]}")
    if not reply.get("ok"):
        raise RuntimeError(f"docengine {' '.join(arguments[:2])}: {reply.get('error')}")
    return reply["result"]


def sheet(docengine, document, out):
    pages = [page for page in harness(docengine, "summary", document)["pages"] if page["enabled"]]
    left = min(page["x"] for page in pages)
    top = min(page["y"] for page in pages)
    right = max(page["x"] + page["width"] for page in pages)
    bottom = max(page["y"] + page["height"] for page in pages)
    zoom = min(ZOOM, WIDTH / (right - left))
    width, height = int(-(-(right - left) * zoom // 1)), int(-(-(bottom - top) * zoom // 1))
    result = harness(docengine, "viewport", document, str(left), str(top), str(zoom), str(width), str(height), out)
    if result.get("errors"):
        raise RuntimeError(f"{document}: roots that did not draw: {result['errors']}")
    return len(pages)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    docengine, update = sys.argv[1], "--update" in sys.argv[2:]
    failed = 0
    with tempfile.TemporaryDirectory(prefix="lumora-sheets-") as temp:
        for name in sorted(os.listdir(SAMPLES)):
            if not name.endswith(".lumo"):
                continue
            golden = os.path.join(HERE, name.removesuffix(".lumo") + ".png")
            drawn = golden if update else os.path.join(temp, os.path.basename(golden))
            try:
                roots = sheet(docengine, os.path.join(SAMPLES, name), drawn)
                if update:
                    print(f"wrote {golden} ({roots} roots)")
                    continue
                diff = harness(docengine, "diff", drawn, golden, "--tolerance", str(TOLERANCE))
            except RuntimeError as error:
                print(f"FAIL {name}: {error}")
                failed += 1
                continue
            verdict = "ok  " if diff["changedPixels"] == 0 else "FAIL"
            failed += diff["changedPixels"] != 0
            print(f"{verdict} {name}: {roots} roots, {diff['changedPixels']} pixels differ by more than {TOLERANCE}"
                  + (f" within {diff['bounds']}" if diff["changedPixels"] else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
