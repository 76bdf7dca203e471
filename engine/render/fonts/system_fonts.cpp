/*
 * Asks fontconfig which fonts are installed, turns its patterns into SystemFace records, and
 * picks, reads and fingerprints faces. A SystemFonts made by create() holds a reference to one
 * fontconfig configuration, which faces() and families() query, reading the results through
 * face_of() and family_of(). closest_face() works on a plain list of records and ranks weights
 * with weight_rank(), so it needs no fontconfig. load() turns a record's path and index into a
 * face opened from memory, and table_digest() fingerprints an open face.
 */
#include "render/fonts/system_fonts.h"

#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "foundation/utf.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <set>
#include <tuple>

#if defined(__SANITIZE_ADDRESS__)
#define LUMORA_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The test sits in a nested #if because a preprocessor
// without __has_feature could not parse the call in the same condition as the defined() check.
#define LUMORA_LEAK_CHECKS 1
#endif
#endif

#if defined(LUMORA_LEAK_CHECKS)
// fontconfig 2.14 loses a few small blocks while it parses the machine's configuration files, once
// per process; Cairo 1.16 loses one block that FreeType allocates for it when it first makes a
// Cairo face of a FreeType face (the display-list player, output/player.cpp), a stack that holds
// only FreeType's frames by the time the checker looks. The leak checker of sanitizer builds is
// told to pass over both.
extern "C" char const* __lsan_default_suppressions()
{
    // Each line is a substring pattern: a leak is dropped when a frame of its allocation stack
    // matches. Real leaks allocated beneath these two libraries are therefore hidden as well.
    return "leak:libfontconfig.so\nleak:libfreetype.so\n";
}
// The sanitizer runtime looks up both hooks by their plain names, so they need C linkage.
extern "C" char const* __lsan_default_options()
{
    // Keeps the runtime from printing the suppressions it matched.
    return "print_suppressions=0";
}
#endif

namespace system_fonts {

// Owns one reference to an FcConfig, released when the last SystemFonts copy sharing it goes away.
// A null config is allowed; the queries then return empty lists.
struct SystemFonts::Configuration {
    FcConfig* config = nullptr;

    ~Configuration()
    {
        if (config)
            FcConfigDestroy(config);
    }
};

namespace {

constexpr std::string_view k_system_ui_families[] = {
    "Adwaita Sans", // GNOME 48 and later
    "Cantarell", // GNOME before 48
    "Ubuntu", // Ubuntu
    "Noto Sans", // KDE Plasma, Fedora
    "DejaVu Sans", // Debian's default
    "Liberation Sans",
};

// A number of a pattern, integer or real; none for a range (a variable font's own entry) or when
// absent.
std::optional<double> number(FcPattern* pattern, char const* object)
{
    FcValue value;
    if (FcPatternGet(pattern, object, 0, &value) != FcResultMatch)
        return std::nullopt;
    if (value.type == FcTypeInteger)
        return value.u.i;
    if (value.type == FcTypeDouble)
        return value.u.d;
    // A range ends up here. For a weight this makes face_of() drop the entry; for a width it means
    // the normal width.
    return std::nullopt;
}

// The English family name, else the first.
std::optional<std::string> family_of(FcPattern* pattern)
{
    std::optional<std::string> first;
    // The family and language lists run in parallel, so index i gives a name and its language.
    // With a Japanese name at 0 and an English one at 1, the name at 1 is returned; with no "en"
    // entry, the name at 0. The first index without a family ends the loop.
    for (int i = 0;; ++i) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(pattern, FC_FAMILY, i, &family) != FcResultMatch)
            break;
        FcChar8* language = nullptr;
        if (FcPatternGetString(pattern, FC_FAMILYLANG, i, &language) == FcResultMatch
            && std::string_view(reinterpret_cast<char const*>(language)) == "en")
            return std::string(reinterpret_cast<char const*>(family));
        if (!first)
            first = std::string(reinterpret_cast<char const*>(family));
    }
    return first;
}

// Copies the strings out of the pattern, so the record outlives the font set that owns them. A
// pattern without a file, a family or a single weight gives nothing; a missing index, width or
// slant becomes 0, normal or upright.
std::optional<SystemFace> face_of(FcPattern* pattern)
{
    FcChar8* file = nullptr;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch)
        return std::nullopt;
    int index = 0;
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    auto family = family_of(pattern);
    auto const weight = number(pattern, FC_WEIGHT);
    auto const width = number(pattern, FC_WIDTH);
    if (!family || !weight)
        return std::nullopt;
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(pattern, FC_SLANT, 0, &slant);
    SystemFace face;
    face.file = reinterpret_cast<char const*>(file);
    face.index = index;
    face.family = std::move(*family);
    // fontconfig has its own weight scale, with regular at 80 and bold at 200, which convert to
    // 400 and 700. Values between the known steps are interpolated, hence the rounding.
    face.style.weight = static_cast<int32_t>(std::lround(FcWeightToOpenTypeDouble(*weight)));
    face.style.width = width ? static_cast<int32_t>(std::lround(*width)) : k_normal_width;
    face.style.slant = slant == FC_SLANT_ITALIC ? Slant::Italic
        : slant == FC_SLANT_ROMAN               ? Slant::Upright
                                                : Slant::Oblique;
    return face;
}

// The order in which CSS tries weights for a request: lower ranks first.
std::tuple<int, int32_t> weight_rank(int32_t face, int32_t wanted)
{
    if (face == wanted)
        return { 0, 0 };
    // Ranks compare by group first, then by distance. For a wanted 400, faces of 300, 500 and 700
    // rank {2, 100}, {1, 100} and {3, 300}, so 500 beats the equally distant 300.
    if (wanted >= 400 && wanted <= 500) {
        if (face > wanted && face <= 500)
            return { 1, face - wanted };
        if (face < wanted)
            return { 2, wanted - face };
        return { 3, face - wanted };
    }
    if (wanted < 400)
        return face < wanted ? std::tuple { 1, wanted - face } : std::tuple { 2, face - wanted };
    // For a wanted 600, a face of 900 at {1, 300} comes before one of 500 at {2, 100}, although
    // 500 is nearer.
    return face > wanted ? std::tuple { 1, face - wanted } : std::tuple { 2, wanted - face };
}

}

SystemFonts::SystemFonts(std::shared_ptr<Configuration const> configuration)
    : m_configuration(std::move(configuration))
{
}

SystemFonts SystemFonts::create()
{
    // Has to precede taking the reference: the update may replace the current configuration, and
    // an earlier reference would hold the old one.
    FcInitBringUptoDate();
    auto configuration = std::make_shared<Configuration>();
    configuration->config = FcConfigReference(nullptr);
    return SystemFonts(std::move(configuration));
}

std::vector<SystemFace> SystemFonts::faces(std::string_view family) const
{
    std::vector<SystemFace> faces;
    if (!m_configuration->config)
        return faces;
    // fontconfig needs a null-terminated string, which a string_view does not promise.
    std::string const name(family);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<FcChar8 const*>(name.c_str()));
    // The listed patterns carry just the properties named here, so whatever face_of() reads must
    // be in this list.
    FcObjectSet* objects
        = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_FAMILYLANG, FC_WEIGHT, FC_WIDTH, FC_SLANT, nullptr);
    FcFontSet* set = FcFontList(m_configuration->config, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (!set)
        return faces;
    for (int i = 0; i < set->nfont; ++i) {
        if (auto face = face_of(set->fonts[i]))
            faces.push_back(std::move(*face));
    }
    FcFontSetDestroy(set);
    // Makes the result independent of fontconfig's listing order. closest_face() keeps the
    // earliest of equally ranked faces, so this order also settles such ties.
    std::sort(faces.begin(), faces.end(),
        [](SystemFace const& a, SystemFace const& b) { return std::tie(a.file, a.index) < std::tie(b.file, b.index); });
    return faces;
}

std::vector<std::string> SystemFonts::families() const
{
    if (!m_configuration->config)
        return {};
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, nullptr);
    FcFontSet* set = FcFontList(m_configuration->config, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (!set)
        return {};
    // Faces of one family repeat its name; the set drops the repeats and sorts the rest.
    std::set<std::string> names;
    for (int i = 0; i < set->nfont; ++i) {
        if (auto family = family_of(set->fonts[i]))
            names.insert(std::move(*family));
    }
    FcFontSetDestroy(set);
    return { names.begin(), names.end() };
}

bool same_family(std::string_view a, std::string_view b)
{
    return utf::equals_ignoring_ascii_case(a, b);
}

std::optional<SystemFace> closest_face(std::span<SystemFace const> faces, std::string_view family, int32_t weight)
{
    // Points into the caller's span; the face is copied on return.
    SystemFace const* best = nullptr;
    for (auto const& face : faces) {
        if (!same_family(face.family, family) || face.style.width != k_normal_width
            || face.style.slant != Slant::Upright)
            continue;
        if (!best || weight_rank(face.style.weight, weight) < weight_rank(best->style.weight, weight))
            best = &face;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::span<std::string_view const> system_ui_families()
{
    return k_system_ui_families;
}

Result<render::FaceHandle> load(SystemFace const& face)
{
    auto const fd = TRY(fs::open(face.file, O_RDONLY).with_context("Read " + face.file));
    // Asks the open descriptor rather than the path, so the size belongs to the file being read
    // even if the path is replaced meanwhile. The limit is checked before the buffer is allocated.
    auto const stat = TRY(fs::fstat(fd).with_context("Read " + face.file));
    if (static_cast<uint64_t>(stat.st_size) > k_max_font_bytes)
        return Error("Font file exceeds 256 MiB: " + face.file);
    // One buffer of the file's size: growing a buffer while reading costs several times the
    // memory traffic of a large font (an emoji font is over 10 MB).
    std::string bytes(static_cast<size_t>(stat.st_size), '\0');
    auto const read = TRY(fs::pread(fd, bytes, 0).with_context("Read " + face.file));
    // A short read, for instance of a file that has shrunk since fstat, would leave zero bytes at
    // the end of the buffer.
    if (read != bytes.size())
        return Error("Font file changed while it was read: " + face.file);
    return render::Face::open(render::FontBytes::owned(std::move(bytes)), static_cast<long>(face.index));
}

std::optional<std::string> table_digest(render::Face const& face)
{
    auto tags = face.table_tags();
    if (!tags)
        return std::nullopt;
    std::sort(tags->begin(), tags->end());
    crypto::Sha256 digest;
    for (auto const tag : *tags) {
        auto const bytes = face.table(tag);
        if (!bytes)
            return std::nullopt;
        // Shifts fix the byte order whatever the machine's own. Tag 0x68656164 with 54 bytes of
        // data gives 68 65 61 64, then seven zero bytes and 36, in hexadecimal.
        char header[12];
        for (int i = 0; i < 4; ++i)
            header[i] = static_cast<char>((tag >> (24 - 8 * i)) & 0xFF);
        uint64_t const length = bytes->size();
        for (int i = 0; i < 8; ++i)
            header[4 + i] = static_cast<char>((length >> (56 - 8 * i)) & 0xFF);
        digest.update(std::string_view(header, sizeof header));
        digest.update(*bytes);
    }
    return digest.finish_hex();
}

}
