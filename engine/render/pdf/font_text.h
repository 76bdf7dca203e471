// The glyph-text metadata of the built-in font files: for each file, the text every glyph stands
// for, so that a PDF's text map can be corrected where the PDF writer knew no text for a glyph
// (ligatures, the alternates of a handwriting face). pdf/embed_font_text.py makes it at build time
// from the same files the executable embeds and records each file's SHA-256; the repair compares
// that digest with the embedded bytes at run time, so metadata that went stale with a font update
// is refused rather than used.
#pragma once

#include "foundation/json.h"

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace font_text {

// The text of one font file. `ligatures` is an object from glyph id (hexadecimal text, written with
// 4 uppercase digits) to the text the glyph stands for.
struct FontText {
    std::string sha256;
    json::Value ligatures;
};

// The text of one font-library file, with the PostScript names its faces take in a PDF: the file's
// own name, then those of its named instances.
struct LibraryText {
    std::string file;
    std::string sha256;
    std::vector<std::string> names;
    json::Value ligatures;
};

// One entry per font-library file, in file-name order. Parsed on first use; readable from any
// thread.
std::span<LibraryText const> library();

// The built-in Caveat face.
FontText const& caveat();

// The built-in Instrument Serif faces by style name ("Regular", "Italic").
std::map<std::string, FontText, std::less<>> const& instrument_serif();

// The embedded JSON texts behind the three above (generated).
std::string_view library_json();
std::string_view caveat_json();
std::string_view instrument_serif_json();

}
