// Font files made for the tests from the built-in ones, and the fontconfig configuration the
// render tests run under.
//
// Before the first test, the render tests write a few fixture faces into a temporary folder and
// point fontconfig at a configuration that adds that folder to the machine's own: the installed
// fixture families are then known exactly, while the machine's emoji face and interface faces stay
// visible. The folder is removed after the last test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace font_fixtures {

// The bytes of a built-in library file.
std::string built_in(std::string_view name);

// One table of a TrueType file.
struct Table {
    uint32_t tag;
    std::string bytes;
};

// The tables in the order the file's directory lists them.
std::vector<Table> tables(std::string_view font);
// A TrueType file of these tables, its directory and its data in this order, with their checksums.
// The whole-file checksum in "head" is computed afresh or kept as the table has it.
enum class FileChecksum { Compute, Keep };
std::string build(std::vector<Table> const& tables, FileChecksum file_checksum = FileChecksum::Compute);

// What a restyled copy of a face says about itself.
struct Restyle {
    std::string family;
    std::string style; // "Regular", "Bold Italic", "Oblique"...
    uint16_t weight = 400; // OS/2 weight class
    uint16_t width = 5; // OS/2 width class: 5 normal, 3 condensed
    bool italic = false; // the italic bits of OS/2 and head
};

// A copy of a face with a new name table (family, style, full name and PostScript name) and the
// style fields of OS/2 and head set as given.
std::string restyled(std::string_view font, Restyle const& restyle);
// The same tables, every byte of them unchanged, listed and stored in reverse order.
std::string reordered(std::string_view font);
// A copy with one byte of its glyph outlines changed.
std::string with_changed_byte(std::string_view font);

// The installed fixture faces. The family "Lumora Fixture Sans" has Regular (400), Medium (500)
// and Bold Italic (700, italic), an Oblique at 600 and a Condensed face at 300; "Lumora Fixture
// Mono" has Regular (400) only. They are copies of the built-in Space Mono Regular.
inline constexpr std::string_view k_sans = "Lumora Fixture Sans";
inline constexpr std::string_view k_mono = "Lumora Fixture Mono";
// Two more copies: a family whose name begins with "." (as the system's private faces are named),
// Regular (400); and the built-in family "Space Mono" installed at a weight the built-in faces lack
// (950).
inline constexpr std::string_view k_hidden = ".Lumora Fixture Hidden";
inline constexpr std::string_view k_built_in_installed = "Space Mono";
inline constexpr int32_t k_built_in_installed_weight = 950;
inline constexpr std::string_view k_source = "spacemono-SpaceMono-Regular.ttf";

// The bytes of an installed fixture face by its file name ("sans-regular.ttf").
std::string installed_bytes(std::string_view file);

}
