#!/usr/bin/env python3
"""The export of a deck of benchmark slides to PDF, whole process, against headless Chromium
printing the same slides as HTML pages to PDF (the anchor). Each slide is the benchmark slide
(benchmark_slide.py) with texts of its own. Reports the time and the file size per deck size, the
ratio to Chromium at 50 slides, and the cost of each page added from 1 to the largest deck.

usage: deck_export.py DOCENGINE [SLIDES...]   (default 1 50 200)
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchmark_slide  # noqa: E402

RUNS = 3


def deck(count):
    roots, pages = [], []
    for number in range(count):
        benchmark_slide.WORDS[-1:] = [f"slide{number}"]
        document, page = benchmark_slide.slide()
        root = json.loads(json.dumps(document["children"][0]).replace('"id": "', f'"id": "s{number}-'))
        root["id"], root["x"] = f"slide{number}", number * 2020
        roots.append(root)
        body = page[page.index("<body>") + len("<body>"):page.index("</body>")]
        pages.append(f'<div style="position:relative;width:1920px;height:1080px;page-break-after:always">{body}</div>')
    html = ("<!doctype html><html><head><style>@page{size:1920px 1080px;margin:0}html,body{margin:0;padding:0}"
            "</style></head><body>" + "".join(pages) + "</body></html>")
    return {"version": "2.8", "children": roots}, html


def best(command):
    """The fastest of RUNS runs of a whole process, in seconds."""
    times = []
    for _ in range(RUNS):
        began = time.perf_counter()
        run = subprocess.run(command, capture_output=True, text=True, timeout=600)
        times.append(time.perf_counter() - began)
        if run.returncode != 0:
            sys.exit(f"{command[0]} failed: {run.stdout[-400:]} {run.stderr[-400:]}")
    return min(times)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sizes = [int(n) for n in sys.argv[2:]] or [1, 50, 200]
    chromium = shutil.which("chromium")
    rows = {}
    with tempfile.TemporaryDirectory(prefix="lumora-deck-export-") as temp:
        for count in sizes:
            document, html = deck(count)
            document_path, html_path = os.path.join(temp, f"deck{count}.json"), os.path.join(temp, f"deck{count}.html")
            with open(document_path, "w") as file:
                json.dump(document, file)
            with open(html_path, "w") as file:
                file.write(html)
            ours, theirs = os.path.join(temp, f"ours{count}.pdf"), os.path.join(temp, f"chromium{count}.pdf")
            roots = [root["id"] for root in document["children"]]
            ours_time = best([sys.argv[1], "pdf", document_path, "legacy", ours, *roots])
            theirs_time = None
            if chromium:
                command = [chromium, "--headless", "--disable-gpu", "--no-pdf-header-footer",
                           f"--user-data-dir={temp}/p", f"--print-to-pdf={theirs}", "file://" + html_path]
                if os.geteuid() == 0:
                    command.insert(1, "--no-sandbox")
                theirs_time = best(command)
            rows[count] = (ours_time, theirs_time, os.path.getsize(ours))
            anchor = f", Chromium {theirs_time * 1000:.0f} ms, ratio {ours_time / theirs_time:.2f}x" if theirs_time else ""
            print(f"{count} slides: lumora {ours_time * 1000:.0f} ms{anchor}; "
                  f"{os.path.getsize(ours) / count / 1024:.0f} KiB per page", flush=True)
    low, high = min(rows), max(rows)
    if high > low:
        per_page = (rows[high][0] - rows[low][0]) / (high - low)
        size_per_page = (rows[high][2] - rows[low][2]) / (high - low)
        print(f"each added page: {per_page * 1000:.1f} ms, {size_per_page / 1024:.0f} KiB (from {low} to {high} slides)")


if __name__ == "__main__":
    main()
