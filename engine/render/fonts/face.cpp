/*
 * Opens font bytes with FreeType and answers questions about the resulting face. Face::open takes
 * the thread's FreeType library, started on first use, creates the face over the given bytes and
 * then, for a variable font with coordinates, fixes its axes. The finished Face holds the library
 * and the bytes, since FreeType needs both until the face is closed. Opening reports FreeType's
 * failures as errors, while the query methods turn them into empty or missing results.
 */
#include "render/fonts/face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace render {

// Shared by the thread's slot and by each Face opened with it, so FreeType shuts down only after
// the last of them lets go.
struct Face::Library {
    FT_Library library = nullptr;

    ~Library()
    {
        if (library)
            FT_Done_FreeType(library);
    }
};

namespace {

thread_local uint64_t t_opened = 0;
thread_local std::shared_ptr<Face::Library> t_library;

std::string describe(FT_Error error)
{
    return fmt::format("FreeType error {:#04x}", error);
}

// Converts to FreeType's 16.16 fixed point, rounded to the nearest step: 1.5 becomes 98304.
FT_Fixed to_fixed(double value)
{
    return static_cast<FT_Fixed>(std::lround(value * 65536.0));
}

float from_fixed(FT_Fixed value)
{
    return static_cast<float>(static_cast<double>(value) / 65536.0);
}

// Sets every axis of the face: the coordinate given for its tag, clamped to the axis, else the
// axis's default.
Result<void> set_instance(FT_Library library, FT_Face face, std::vector<Coordinate> const& coordinates)
{
    FT_MM_Var* axes = nullptr;
    if (auto error = FT_Get_MM_Var(face, &axes))
        return Error("Variation axes can't be read (" + describe(error) + ")");
    std::vector<FT_Fixed> values(axes->num_axis);
    for (FT_UInt i = 0; i < axes->num_axis; ++i) {
        auto const& axis = axes->axis[i];
        values[i] = axis.def;
        for (auto const& coordinate : coordinates) {
            if (coordinate.axis == axis.tag)
                values[i] = std::clamp(to_fixed(coordinate.value), axis.minimum, axis.maximum);
        }
    }
    auto const error = FT_Set_Var_Design_Coordinates(face, axes->num_axis, values.data());
    // FreeType allocated the axis record, so it is freed before the error is looked at and both
    // outcomes release it.
    FT_Done_MM_Var(library, axes);
    if (error)
        return Error("Variation coordinates can't be set (" + describe(error) + ")");
    return {};
}

}

// Text shorter than four characters is padded with spaces and anything past the fourth is ignored;
// "wght" gives 0x77676874. The cast to unsigned char keeps a byte above 127 from spreading its
// sign into the other bits.
uint32_t make_tag(std::string_view four_characters)
{
    uint32_t tag = 0;
    for (size_t i = 0; i < 4; ++i)
        tag = (tag << 8) | static_cast<unsigned char>(i < four_characters.size() ? four_characters[i] : ' ');
    return tag;
}

std::string tag_text(uint32_t tag)
{
    std::string text(4, ' ');
    for (size_t i = 0; i < 4; ++i)
        text[i] = static_cast<char>((tag >> (24 - 8 * i)) & 0xFF);
    return text;
}

FontBytes FontBytes::owned(std::string bytes)
{
    auto owner = std::make_shared<std::string const>(std::move(bytes));
    // The view is taken once the string is in its final place: a short string may keep its
    // characters inside the object, so moving it later could leave the view dangling.
    std::span<unsigned char const> view(reinterpret_cast<unsigned char const*>(owner->data()), owner->size());
    return { view, std::move(owner) };
}

Result<std::shared_ptr<Face::Library>> Face::thread_library()
{
    if (!t_library) {
        auto library = std::make_shared<Library>();
        if (auto error = FT_Init_FreeType(&library->library)) {
            // Nulled so that the destructor does not shut down a library that never started. The
            // thread's slot stays empty, and the next call tries again.
            library->library = nullptr;
            return Error("FreeType can't start (" + describe(error) + ")");
        }
        t_library = std::move(library);
    }
    return t_library;
}

Face::Face(std::shared_ptr<Library> library, FT_FaceRec_* face, FontBytes bytes, std::vector<Coordinate> coordinates)
    : m_library(std::move(library))
    , m_face(face)
    , m_bytes(std::move(bytes))
    , m_coordinates(std::move(coordinates))
{
}

Face::~Face()
{
    // Runs before the members are destroyed, so the bytes and the library are still there while
    // FreeType closes the face.
    FT_Done_Face(m_face);
}

Result<std::shared_ptr<Face const>> Face::open(FontBytes bytes, long index, std::vector<Coordinate> coordinates)
{
    auto library = TRY(thread_library());
    FT_Face face = nullptr;
    // FreeType doesn't copy the bytes; they must stay in place until the face is closed, which
    // m_bytes sees to.
    auto const error = FT_New_Memory_Face(library->library, bytes.bytes.data(),
        static_cast<FT_Long>(bytes.bytes.size()), static_cast<FT_Long>(index), &face);
    if (error)
        return Error("Font data can't be opened (" + describe(error) + ")");
    ++t_opened;
    // Owned from here on: a failure below closes the face again.
    std::shared_ptr<Face const> result(new Face(library, face, std::move(bytes), std::move(coordinates)));
    if (!result->m_coordinates.empty() && FT_HAS_MULTIPLE_MASTERS(face))
        TRY(set_instance(library->library, face, result->m_coordinates));
    return result;
}

std::vector<Coordinate> Face::design_coordinates() const
{
    if (!FT_HAS_MULTIPLE_MASTERS(m_face))
        return {};
    FT_MM_Var* axes = nullptr;
    if (FT_Get_MM_Var(m_face, &axes))
        return {};
    std::vector<FT_Fixed> values(axes->num_axis);
    std::vector<Coordinate> result;
    if (!FT_Get_Var_Design_Coordinates(m_face, axes->num_axis, values.data())) {
        for (FT_UInt i = 0; i < axes->num_axis; ++i)
            result.push_back({ static_cast<uint32_t>(axes->axis[i].tag), from_fixed(values[i]) });
    }
    FT_Done_MM_Var(m_library->library, axes);
    return result;
}

std::string Face::family_name() const
{
    return m_face->family_name ? m_face->family_name : "";
}

std::string Face::style_name() const
{
    return m_face->style_name ? m_face->style_name : "";
}

std::optional<std::string> Face::postscript_name() const
{
    if (char const* name = FT_Get_Postscript_Name(m_face))
        return std::string(name);
    return std::nullopt;
}

std::optional<std::vector<uint32_t>> Face::table_tags() const
{
    FT_ULong count = 0;
    if (FT_Sfnt_Table_Info(m_face, 0, nullptr, &count))
        return std::nullopt;
    std::vector<uint32_t> tags;
    tags.reserve(count);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_ULong tag = 0;
        FT_ULong length = 0;
        if (FT_Sfnt_Table_Info(m_face, i, &tag, &length))
            return std::nullopt;
        tags.push_back(static_cast<uint32_t>(tag));
    }
    return tags;
}

std::optional<std::string> Face::table(uint32_t tag) const
{
    FT_ULong length = 0;
    // A null buffer with length 0 asks only for the table's size; the second call reads the bytes.
    // An empty table gives an empty string, not nullopt.
    if (FT_Load_Sfnt_Table(m_face, tag, 0, nullptr, &length))
        return std::nullopt;
    std::string bytes(length, '\0');
    if (length > 0 && FT_Load_Sfnt_Table(m_face, tag, 0, reinterpret_cast<FT_Byte*>(bytes.data()), &length))
        return std::nullopt;
    return bytes;
}

uint64_t Face::opened_on_this_thread()
{
    return t_opened;
}

}
