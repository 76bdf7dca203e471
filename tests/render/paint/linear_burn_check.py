#!/usr/bin/env python3
"""Checks linear burn as the renderer draws it against the formula, computed here on its own.

For 20 pairs of colours with alpha (seeded), `docengine blend A B linearBurn` draws A over B on
one pixel; the formula, in floats on the unpremultiplied colours:

    c = max(a + b - 1, 0) per channel
    result = (1 - sa)·d + (1 - da)·s + sa·da·c   (s and d premultiplied)
    alpha  = sa + da - sa·da

Every premultiplied channel must agree within 1.

usage: linear_burn_check.py DOCENGINE
"""

import json
import random
import subprocess
import sys


def formula(source, backdrop):
    sa, da = source[0] / 255, backdrop[0] / 255
    out = []
    for i in (1, 2, 3):
        a, b = source[i] / 255, backdrop[i] / 255
        c = max(a + b - 1, 0)
        out.append((1 - sa) * b * da + (1 - da) * a * sa + sa * da * c)
    alpha = sa + da - sa * da
    return [round(alpha * 255)] + [round(v * 255) for v in out]


def argb(channels):
    return "".join("%02X" % v for v in channels)


def main():
    docengine = sys.argv[1]
    rng = random.Random(16)
    pairs = [([255, 200, 100, 50], [255, 100, 200, 250]), ([0, 10, 20, 30], [128, 255, 255, 255])]
    while len(pairs) < 20:
        pairs.append(([rng.randrange(256) for _ in range(4)], [rng.randrange(256) for _ in range(4)]))
    failures = 0
    for source, backdrop in pairs:
        answer = json.loads(subprocess.run([docengine, "blend", argb(source), argb(backdrop), "linearBurn"],
                                           check=True, capture_output=True, text=True).stdout)
        drawn = answer["result"]["premultiplied"]
        got = [int(drawn[i:i + 2], 16) for i in range(0, 8, 2)]
        want = formula(source, backdrop)
        if any(abs(g - w) > 1 for g, w in zip(got, want)):
            failures += 1
            print("%s over %s: drawn %s, formula %s" % (argb(source), argb(backdrop), drawn, argb(want)))
    if failures:
        sys.exit(1)
    print("linear burn matches the formula for %d colour pairs" % len(pairs))


if __name__ == "__main__":
    main()
