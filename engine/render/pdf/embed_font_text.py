#!/usr/bin/python3
"""Writes the font text metadata that the PDF text-map repair carries, from the built-in font files.

    embed_font_text.py --manifest font_manifest.json --modules node_modules --out DIR --source font_text_data.cpp

Every font file of the manifest is read from its npm package under MODULES (web fonts from their
TrueType conversion under MODULES/.lumora-fonts), exactly as embed_fonts.cmake embeds it, and gets
one map from glyph id (4 uppercase hexadecimal digits) to the text the glyph stands for:

- the reverse of the font's character map: a glyph reached by several characters takes the
  smallest one; characters that the repair itself replaces (U+0000, private use, the Latin
  ligature forms U+FB00-U+FB06) are not taken;
- then the closure of the GSUB single and ligature substitutions, wherever they are used: the
  output of a single substitution stands for the text of its input, a ligature for the texts of
  its components in order. A glyph keeps the first text it gets; the lookups are walked in order
  until nothing more is found.

Three compact JSON texts with sorted keys are written into DIR: library.json (one entry per
library file: file, sha256, the PostScript names its faces take in a PDF, ligatures), caveat.json
(the text of the engine's Caveat face) and instrument_serif.json (style name to the text of the
engine's Instrument Serif faces). The source embeds them with `.incbin`. Every output is rewritten
only when its text changes. fontTools must be importable (Debian python3-fonttools).
"""

import argparse
import hashlib
import json
import os
import sys

from fontTools.ttLib import TTFont

# The engine faces whose texts are carried on their own (fonts/bundled_fonts.cpp).
CAVEAT_FILE = "caveat-Caveat-Regular.ttf"
INSTRUMENT_SERIF_FILES = {
    "Regular": "instrumentserif-InstrumentSerif-Regular.ttf",
    "Italic": "instrumentserif-InstrumentSerif-Italic.ttf",
}


def replaced_by_repair(code):
    return code == 0 or 0xE000 <= code <= 0xF8FF or 0xFB00 <= code <= 0xFB06


def substitution_tables(font):
    """The single and ligature substitution subtables of every GSUB lookup, in lookup order."""
    if "GSUB" not in font or font["GSUB"].table.LookupList is None:
        return []
    tables = []
    for lookup in font["GSUB"].table.LookupList.Lookup:
        for subtable in lookup.SubTable:
            kind = lookup.LookupType
            if kind == 7:
                kind = subtable.ExtensionLookupType
                subtable = subtable.ExtSubTable
            if kind in (1, 4):
                tables.append((kind, subtable))
    return tables


def glyph_texts(font):
    order = font.getGlyphOrder()
    ids = {name: index for index, name in enumerate(order)}
    texts = {}
    best = font.getBestCmap() or {}
    for code in sorted(best):
        if replaced_by_repair(code) or 0xD800 <= code <= 0xDFFF:
            continue
        texts.setdefault(best[code], chr(code))
    tables = substitution_tables(font)
    changed = True
    while changed:
        changed = False
        for kind, subtable in tables:
            if kind == 1:
                for source, target in subtable.mapping.items():
                    if source in texts and target not in texts:
                        texts[target] = texts[source]
                        changed = True
            else:
                for first, ligatures in subtable.ligatures.items():
                    if first not in texts:
                        continue
                    for ligature in ligatures:
                        if ligature.LigGlyph in texts or any(c not in texts for c in ligature.Component):
                            continue
                        texts[ligature.LigGlyph] = texts[first] + "".join(texts[c] for c in ligature.Component)
                        changed = True
    return {"%04X" % ids[name]: text for name, text in texts.items() if name in ids}


def postscript_names(font):
    """The font's own PostScript name, then those of its named instances, without repeats."""
    names = []
    name_table = font["name"] if "name" in font else None

    def lookup(name_id):
        if name_table is None:
            return None
        record = name_table.getName(name_id, 3, 1, 0x409) or name_table.getName(name_id, 1, 0, 0)
        if record is None:
            record = next((r for r in name_table.names if r.nameID == name_id), None)
        return record.toUnicode() if record is not None else None

    own = lookup(6)
    if own:
        names.append(own)
    if "fvar" in font:
        for instance in font["fvar"].instances:
            if instance.postscriptNameID not in (None, 0xFFFF):
                name = lookup(instance.postscriptNameID)
                if name and name not in names:
                    names.append(name)
    return names


def font_path(modules, entry):
    if entry["source"].endswith((".woff", ".woff2")):
        return os.path.join(modules, ".lumora-fonts", entry["file"])
    return os.path.join(modules, entry["package"], entry["source"])


def compact(value):
    return json.dumps(value, ensure_ascii=False, sort_keys=True, separators=(",", ":"))


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


SOURCE = """// Generated by engine/render/pdf/embed_font_text.py from the built-in font files.
#include "render/pdf/font_text.h"

asm(R"(
    .section .rodata.lumora_font_text,"a",@progbits
{blocks}    .previous
)");

extern "C" char const {declarations};

namespace font_text {{

std::string_view library_json() {{ return {{ lumora_font_text_library, static_cast<size_t>(lumora_font_text_library_end - lumora_font_text_library) }}; }}

std::string_view caveat_json() {{ return {{ lumora_font_text_caveat, static_cast<size_t>(lumora_font_text_caveat_end - lumora_font_text_caveat) }}; }}

std::string_view instrument_serif_json()
{{
    return {{ lumora_font_text_instrument_serif,
        static_cast<size_t>(lumora_font_text_instrument_serif_end - lumora_font_text_instrument_serif) }};
}}

}}
"""

BLOCK = """    .global lumora_font_text_{name}
    .hidden lumora_font_text_{name}
lumora_font_text_{name}:
    .incbin "{path}"
    .global lumora_font_text_{name}_end
    .hidden lumora_font_text_{name}_end
lumora_font_text_{name}_end:
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--modules", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()

    with open(args.manifest, encoding="utf-8") as f:
        manifest = json.load(f)
    library = []
    texts = {}
    for entry in manifest["files"]:
        if entry["kind"] == "licence":
            continue
        path = font_path(args.modules, entry)
        with open(path, "rb") as f:
            data = f.read()
        digest = hashlib.sha256(data).hexdigest()
        if digest != entry["sha256"]:
            sys.exit("embed_font_text.py: %s has SHA-256 %s, the manifest pins %s; run tools/setup"
                     % (path, digest, entry["sha256"]))
        font = TTFont(path, lazy=True)
        text = {"sha256": digest, "ligatures": glyph_texts(font)}
        texts[entry["file"]] = text
        library.append(dict(text, file=entry["file"], names=postscript_names(font)))
    library.sort(key=lambda e: e["file"])

    os.makedirs(args.out, exist_ok=True)
    outputs = {
        "library": library,
        "caveat": texts[CAVEAT_FILE],
        "instrument_serif": {style: texts[file] for style, file in INSTRUMENT_SERIF_FILES.items()},
    }
    blocks = ""
    declarations = []
    for name, value in outputs.items():
        path = os.path.abspath(os.path.join(args.out, name + ".json"))
        write_if_changed(path, compact(value))
        blocks += BLOCK.format(name=name, path=path)
        declarations.append("lumora_font_text_{0}[], lumora_font_text_{0}_end[]".format(name))
    write_if_changed(args.source, SOURCE.format(blocks=blocks, declarations=", ".join(declarations)))


if __name__ == "__main__":
    main()
