// A font face opened with FreeType from bytes in memory: the object that text shaping and drawing
// share. A face of a variable font is one instance, fixed at its design coordinates when it is
// opened; another instance of the same file is another Face. Drawing makes its Cairo face from the
// FreeType face after the coordinates are set, and shaping runs on the same FreeType face, so
// both see the same outlines and advances.
//
// A Face is shared by reference count and keeps alive everything it reads: the font bytes (the
// executable's own built-in data, or an in-memory copy of an installed file) and the FreeType
// library it was opened with. Faces are opened and used on one thread: each thread has its own
// FreeType library, so a Face must not cross threads.
#pragma once

#include "foundation/error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct FT_FaceRec_; // FreeType's face record (FT_Face is a pointer to it)

namespace render {

// An OpenType tag such as "wght", packed with its first character in the high byte.
uint32_t make_tag(std::string_view four_characters);
// The four characters of a tag.
std::string tag_text(uint32_t tag);

// One variation axis at a design value.
struct Coordinate {
    uint32_t axis;
    float value;

    bool operator==(Coordinate const&) const = default;
};

// Bytes of a font file: either data that lives as long as the program (built into the
// executable) or bytes owned through `owner`.
struct FontBytes {
    std::span<unsigned char const> bytes;
    std::shared_ptr<void const> owner;

    static FontBytes built_in(std::span<unsigned char const> bytes) { return { bytes, nullptr }; }
    static FontBytes owned(std::string bytes);
};

class Face {
public:
    // Opens face `index` of the bytes (for a font collection, or a named instance in the high 16
    // bits as FreeType counts them). With coordinates, the face is set to that instance of its
    // variation axes: each axis takes the coordinate with its tag, clamped to the axis's range,
    // or its default when none is given; coordinates for axes the font lacks are ignored, so a
    // static font opens as it is. Errors name FreeType's error code.
    static Result<std::shared_ptr<Face const>> open(
        FontBytes bytes, long index = 0, std::vector<Coordinate> coordinates = {});

    ~Face();
    Face(Face const&) = delete;
    Face& operator=(Face const&) = delete;

    FT_FaceRec_* ft_face() const { return m_face; }
    std::span<unsigned char const> bytes() const { return m_bytes.bytes; }
    // The coordinates the face was opened at, as given.
    std::vector<Coordinate> const& coordinates() const { return m_coordinates; }
    // The face's design position on each of its variation axes, in the font's axis order; empty
    // for a face without axes.
    std::vector<Coordinate> design_coordinates() const;

    std::string family_name() const;
    std::string style_name() const;
    std::optional<std::string> postscript_name() const;

    // The tags of the face's font tables in the order its table directory lists them; none when
    // the face has no table directory.
    std::optional<std::vector<uint32_t>> table_tags() const;
    // The bytes of one table; none when the face has no such table or it cannot be read.
    std::optional<std::string> table(uint32_t tag) const;

    // How many faces this thread has opened so far: every opening reads font data, so a count
    // that does not move shows that nothing was loaded.
    static uint64_t opened_on_this_thread();

    struct Library;

private:
    // This thread's FreeType library, made at its first use.
    static Result<std::shared_ptr<Library>> thread_library();
    Face(std::shared_ptr<Library> library, FT_FaceRec_* face, FontBytes bytes, std::vector<Coordinate> coordinates);

    std::shared_ptr<Library> m_library;
    FT_FaceRec_* m_face;
    FontBytes m_bytes;
    std::vector<Coordinate> m_coordinates;
};

using FaceHandle = std::shared_ptr<Face const>;

}
