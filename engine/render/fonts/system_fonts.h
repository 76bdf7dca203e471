// The fonts installed on the machine, as fontconfig lists them.
//
// A document may use a font that is installed rather than built in; the renderer finds it here
// with a strict match (the family ignoring ASCII case, exactly the requested weight, normal width,
// the requested slant), copies its file into memory so that one request draws with one fixed set
// of bytes, and fingerprints it with a digest of its font tables. The built-in registry also takes
// two faces from here: the interface face drawn for the family "system-ui" and the colour emoji
// face.
#pragma once

#include "foundation/error.h"
#include "render/fonts/face.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace system_fonts {

enum class Slant : uint8_t { Upright, Italic, Oblique };

// What fontconfig reports of a face's style.
struct Style {
    // The OpenType weight (400 regular, 700 bold).
    int32_t weight = 400;
    // fontconfig's width: 100 is normal, 75 condensed, 125 expanded.
    int32_t width = 100;
    Slant slant = Slant::Upright;

    bool operator==(Style const&) const = default;
};

inline constexpr int32_t k_normal_width = 100;

// One installed face.
struct SystemFace {
    std::string file;
    // The face's index in its file (a named instance of a variable font in the high 16 bits).
    int64_t index = 0;
    // The family name the face reports (its English name where it has several).
    std::string family;
    Style style;
};

// The installed faces at one moment: fontconfig's configuration as it was when this was made.
class SystemFonts {
public:
    // Takes fontconfig's current configuration, first brought up to date: a font installed or
    // removed while the program runs is seen once fontconfig's rescan interval has passed.
    static SystemFonts create();

    // Every face listed for a family name, ordered by file and index. fontconfig compares family
    // names loosely (ignoring case and blanks); callers compare again. Variable fonts are listed
    // by their named instances.
    std::vector<SystemFace> faces(std::string_view family) const;
    // Every family name the installed faces report (the English name of a face that has several),
    // each once, in ascending byte order.
    std::vector<std::string> families() const;

private:
    struct Configuration;
    explicit SystemFonts(std::shared_ptr<Configuration const> configuration);
    std::shared_ptr<Configuration const> m_configuration;
};

// Equal under ASCII case folding.
bool same_family(std::string_view a, std::string_view b);

// The face a family draws a weight with in the normal width and upright style, as font matching
// in CSS chooses weights: for 400 to 500 the weights from the request up to 500, then lighter
// ones, then heavier; below 400 lighter weights first; above 500 heavier weights first. None when
// the family has no upright face of normal width.
std::optional<SystemFace> closest_face(std::span<SystemFace const> faces, std::string_view family, int32_t weight);

// The families that draw "system-ui", in order of preference: the interface faces of the common
// Linux desktops and distributions. The first family with a face draws each weight.
std::span<std::string_view const> system_ui_families();

// The colour emoji face's family.
inline constexpr std::string_view k_emoji_family = "Noto Color Emoji";

// The largest font file that is read.
inline constexpr size_t k_max_font_bytes = 256u << 20;

// Reads the face's file into memory and opens the face from there, so that what is drawn stays
// the bytes read now whatever later happens to the file.
Result<render::FaceHandle> load(SystemFace const& face);

// The fingerprint of a face: SHA-256 over its tables in ascending order of their tags, each fed
// as its tag (four bytes), its length (eight bytes, big-endian) and its bytes; 64 lowercase hex
// digits. It does not depend on the order in which the file lists its tables. None when the face
// has no table list or a table cannot be read.
std::optional<std::string> table_digest(render::Face const& face);

}
