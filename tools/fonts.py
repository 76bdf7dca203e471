#!/usr/bin/python3
"""The font files built into the renderer.

The files come from the npm packages pinned in package.json (installed by tools/setup with
`npm ci`). engine/render/fonts/font_manifest.json names every file the executable carries: its family,
its style, its weight or axes, the package, version and path it comes from, and its SHA-256. The
build embeds exactly those bytes and refuses files whose digest differs.

    tools/fonts.py convert    turns the web-font files that the manifest names into TrueType files
                              under node_modules/.lumora-fonts (run by tools/setup after npm ci)
    tools/fonts.py manifest   writes the manifest again from the installed packages (after a change
                              of package.json; review the diff)

Most families come as the static cuts of Google Fonts' own API (the @expo-google-fonts packages).
Where a package carries a whole variable font it is used instead (Inter, Geist, Geist Mono,
DM Sans). A family whose design is variable but for which only static cuts can be had ships those
cuts, each with the weight at which it was cut (a "Thin" cut is 100 even where the file's OS/2
weight class says 250); the font library then draws each requested weight with the nearest cut.
Families that are static by design keep the weight class their files declare.

Call this script with /usr/bin/python3: it needs Debian's python3-fonttools and python3-brotli.
"""

import hashlib
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULES = os.path.join(ROOT, "node_modules")
CONVERTED = os.path.join(MODULES, ".lumora-fonts")
MANIFEST = os.path.join(ROOT, "engine", "render", "fonts", "font_manifest.json")

STYLES = {
    "Thin": 100, "ExtraLight": 200, "Light": 300, "Regular": 400, "Medium": 500,
    "SemiBold": 600, "Bold": 700, "ExtraBold": 800, "Black": 900,
}

# Families drawn from the static cuts of an @expo-google-fonts package: (family, package, whether
# the family is static by design).
EXPO = [
    ("Anton", "anton", True),
    ("Barlow Condensed", "barlow-condensed", True),
    ("Bricolage Grotesque", "bricolage-grotesque", False),
    ("Caveat", "caveat", False),
    ("Cormorant Garamond", "cormorant-garamond", False),
    ("DM Mono", "dm-mono", True),
    ("DM Serif Display", "dm-serif-display", True),
    ("Fraunces", "fraunces", False),
    ("Funnel Sans", "funnel-sans", False),
    ("IBM Plex Mono", "ibm-plex-mono", True),
    ("IBM Plex Sans", "ibm-plex-sans", False),
    ("Instrument Serif", "instrument-serif", True),
    ("Inter Tight", "inter-tight", False),
    ("JetBrains Mono", "jetbrains-mono", False),
    ("Literata", "literata", False),
    ("Lora", "lora", False),
    ("Manrope", "manrope", False),
    ("Martian Mono", "martian-mono", False),
    ("Newsreader", "newsreader", False),
    ("Noto Serif", "noto-serif", False),
    ("Outfit", "outfit", False),
    ("Playfair Display", "playfair-display", False),
    ("Poppins", "poppins", True),
    ("Roboto Mono", "roboto-mono", False),
    ("Sora", "sora", False),
    ("Space Grotesk", "space-grotesk", False),
    ("Space Mono", "space-mono", True),
]

# Families from other packages: (family, package, licence text or None, [(path in the package,
# own file name, italic, weight of a cut or None to take the file's own)]).
OTHER = [
    ("DM Sans", "@tamagui/font-dm-sans", None, [
        ("fonts/DMSans-VariableFont_opsz,wght.ttf", "DMSans[opsz,wght].ttf", False, None),
        ("fonts/DMSans-Italic-VariableFont_opsz,wght.ttf", "DMSans-Italic[opsz,wght].ttf", True, None),
    ]),
    ("Geist", "geist", "LICENSE.txt", [
        ("dist/fonts/geist-sans/Geist-Variable.ttf", "Geist[wght].ttf", False, None),
        ("dist/fonts/geist-sans/Geist-Italic[wght].ttf", "Geist-Italic[wght].ttf", True, None),
    ]),
    ("Geist Mono", "geist", "LICENSE.txt", [
        ("dist/fonts/geist-mono/GeistMono-Variable.ttf", "GeistMono[wght].ttf", False, None),
        ("dist/fonts/geist-mono/GeistMono-Italic[wght].ttf", "GeistMono-Italic[wght].ttf", True, None),
    ]),
    ("Inter", "inter-ui", "LICENSE.txt", [
        ("variable/InterVariable.woff2", "Inter[opsz,wght].ttf", False, None),
        ("variable/InterVariable-Italic.woff2", "Inter-Italic[opsz,wght].ttf", True, None),
    ]),
    ("Noto Sans Math", "@fontsource/noto-sans-math", "LICENSE", [
        ("files/noto-sans-math-latin-400-normal.woff2", "NotoSansMath-Regular.ttf", False, None),
    ]),
    ("Noto Sans Symbols", "@fontsource/noto-sans-symbols", None, [
        (f"files/noto-sans-symbols-all-{w}-normal.woff", f"NotoSansSymbols-{s}.ttf", False, w)
        for s, w in STYLES.items()
    ]),
    ("Noto Sans Symbols 2", "@fontsource/noto-sans-symbols-2", None, [
        ("files/noto-sans-symbols-2-all-400-normal.woff", "NotoSansSymbols2-Regular.ttf", False, None),
    ]),
]


def prefix(family):
    return family.lower().replace(" ", "")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def package_version(package):
    with open(os.path.join(MODULES, package, "package.json")) as f:
        return json.load(f)["version"]


def converted_path(entry):
    return os.path.join(CONVERTED, entry["file"])


def needs_conversion(entry):
    return entry.get("source", "").endswith((".woff", ".woff2"))


def convert(source, target):
    from fontTools.ttLib import TTFont

    # Timestamps and bounding boxes stay as the web font has them, so the output is the same
    # bytes on every machine with the same fontTools.
    font = TTFont(source, recalcBBoxes=False, recalcTimestamp=False)
    font.flavor = None
    temporary = target + ".tmp"
    font.save(temporary, reorderTables=False)
    os.replace(temporary, target)


def convert_command():
    with open(MANIFEST) as f:
        manifest = json.load(f)
    os.makedirs(CONVERTED, exist_ok=True)
    done = 0
    for entry in manifest["files"]:
        if not needs_conversion(entry):
            continue
        target = converted_path(entry)
        if os.path.exists(target) and sha256(target) == entry["sha256"]:
            continue
        convert(os.path.join(MODULES, entry["package"], entry["source"]), target)
        digest = sha256(target)
        if digest != entry["sha256"]:
            sys.exit(f"tools/fonts.py: {entry['file']} converted to {digest}, the manifest pins {entry['sha256']}")
        done += 1
    print(f"tools/fonts.py: {done} font files converted")


def describe(path, family, italic, weight):
    """The manifest entry of one font file, less its names and source."""
    from fontTools.ttLib import TTFont

    font = TTFont(path, lazy=True)
    entry = {"family": family, "italic": italic}
    if "fvar" in font:
        entry["kind"] = "variable"
        entry["axes"] = {
            axis.axisTag: {"default": axis.defaultValue, "max": axis.maxValue, "min": axis.minValue}
            for axis in font["fvar"].axes
        }
        entry["weight"] = int(font["fvar"].axes[[a.axisTag for a in font["fvar"].axes].index("wght")].defaultValue)
    else:
        entry["kind"] = "static"
        entry["weight"] = weight if weight is not None else font["OS/2"].usWeightClass
    return entry


def manifest_command():
    files = []

    def add(family, package, source, own_name, italic, weight):
        path = os.path.join(MODULES, package, source)
        entry = describe(path, family, italic, weight)
        entry.update({"file": f"{prefix(family)}-{own_name}", "package": package,
                      "version": package_version(package), "source": source})
        if needs_conversion(entry):
            target = converted_path(entry)
            os.makedirs(CONVERTED, exist_ok=True)
            convert(path, target)
            path = target
        entry["sha256"] = sha256(path)
        files.append(entry)

    def add_licence(family, package, source):
        path = os.path.join(MODULES, package, source)
        files.append({"family": family, "file": f"{prefix(family)}-OFL.txt", "kind": "licence",
                      "package": package, "version": package_version(package), "source": source,
                      "sha256": sha256(path)})

    for family, name, static in EXPO:
        package = f"@expo-google-fonts/{name}"
        folder = os.path.join(MODULES, package)
        for cut in sorted(os.listdir(folder)):
            match = re.fullmatch(r"(\d00)([A-Za-z]+)(_Italic)?", cut)
            if not match or not os.path.isdir(os.path.join(folder, cut)):
                continue
            weight, style, italic = int(match.group(1)), match.group(2), bool(match.group(3))
            if STYLES[style] != weight:
                sys.exit(f"tools/fonts.py: unexpected cut {cut} in {package}")
            ttfs = [n for n in os.listdir(os.path.join(folder, cut)) if n.endswith(".ttf")]
            if len(ttfs) != 1:
                sys.exit(f"tools/fonts.py: {package}/{cut} holds {len(ttfs)} TrueType files")
            own_style = ("Italic" if style == "Regular" else style + "Italic") if italic else style
            own_name = f"{family.replace(' ', '')}-{own_style}.ttf"
            add(family, package, f"{cut}/{ttfs[0]}", own_name, italic, None if static else weight)
        add_licence(family, package, "LICENSE_FONT")

    for family, package, licence, sources in OTHER:
        for source, own_name, italic, weight in sources:
            add(family, package, source, own_name, italic, weight)
        if licence:
            add_licence(family, package, licence)

    files.sort(key=lambda e: e["file"].encode())
    for entry in files:
        if entry.get("kind") == "variable":
            for axis in entry["axes"].values():
                for k, v in axis.items():
                    axis[k] = int(v) if float(v).is_integer() else v
    text = json.dumps({"files": files}, indent=2, sort_keys=True, ensure_ascii=False) + "\n"
    with open(MANIFEST, "w") as f:
        f.write(text)
    fonts = [e for e in files if e["kind"] != "licence"]
    size = sum(os.path.getsize(converted_path(e) if needs_conversion(e) else
                               os.path.join(MODULES, e["package"], e["source"])) for e in fonts)
    print(f"tools/fonts.py: {len(fonts)} font files ({size} bytes) and {len(files) - len(fonts)} licences")


if __name__ == "__main__":
    commands = {"convert": convert_command, "manifest": manifest_command}
    if len(sys.argv) != 2 or sys.argv[1] not in commands:
        sys.exit("usage: tools/fonts.py convert|manifest")
    commands[sys.argv[1]]()
