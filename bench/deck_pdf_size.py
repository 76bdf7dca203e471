#!/usr/bin/env python3
"""The size of a 30-slide deck's PDF written by the renderer, against the same deck in HTML printed
to PDF by headless Chromium. Each slide is the benchmark slide (benchmark_slide.py) with texts of
its own, so no two pages share their text.

usage: deck_pdf_size.py DOCENGINE
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchmark_slide  # noqa: E402

SLIDES = 30


def deck():
    roots, pages = [], []
    for number in range(SLIDES):
        benchmark_slide.WORDS.append(f"slide{number}")
        document, page = benchmark_slide.slide()
        root = json.loads(json.dumps(document["children"][0]).replace('"id": "', f'"id": "s{number}-'))
        root["id"], root["x"] = f"slide{number}", number * 2020
        roots.append(root)
        body = page[page.index("<body>") + len("<body>"):page.index("</body>")]
        pages.append(f'<div style="position:relative;width:1920px;height:1080px;page-break-after:always">{body}</div>')
    html = ("<!doctype html><html><head><style>@page{size:1920px 1080px;margin:0}html,body{margin:0;padding:0}"
            "</style></head><body>" + "".join(pages) + "</body></html>")
    return {"version": "2.8", "children": roots}, html


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    document, html = deck()
    with tempfile.TemporaryDirectory(prefix="lumora-deck-pdf-") as temp:
        document_path, html_path = os.path.join(temp, "deck.json"), os.path.join(temp, "deck.html")
        with open(document_path, "w") as file:
            json.dump(document, file)
        with open(html_path, "w") as file:
            file.write(html)
        ours, theirs = os.path.join(temp, "ours.pdf"), os.path.join(temp, "chromium.pdf")
        roots = [root["id"] for root in document["children"]]
        run = subprocess.run([sys.argv[1], "pdf", document_path, "legacy", ours, *roots], capture_output=True, text=True)
        if not json.loads(run.stdout).get("ok"):
            sys.exit(f"docengine pdf: {run.stdout}")
        chromium = shutil.which("chromium")
        if not chromium:
            sys.exit("chromium is not installed")
        command = [chromium, "--headless", "--disable-gpu", "--no-pdf-header-footer", f"--user-data-dir={temp}/p",
                   f"--print-to-pdf={theirs}", "file://" + html_path]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        subprocess.run(command, capture_output=True, timeout=300)
        a, b = os.path.getsize(ours), os.path.getsize(theirs)
        print(f"{SLIDES} slides: lumora {a / 1024:.0f} KiB, Chromium {b / 1024:.0f} KiB, ratio {a / b:.2f}x (aim 2x)")


if __name__ == "__main__":
    main()
