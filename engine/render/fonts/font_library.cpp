/*
 * Reads the font manifest and fills a registry with the library's faces. parse_manifest turns the
 * JSON text into entries; for a family, style and weight, choose picks the entry nearest the
 * wanted weight, Entry::coordinates places its axes, and FaceCache opens that file or instance
 * once. register_fonts runs these over the whole manifest, then derives italic keys from the
 * upright ones registered so far, and last adds system-ui from installed faces.
 */
#include "render/fonts/font_library.h"

#include "foundation/json_reader.h"
#include "foundation/record.h"
#include "render/fonts/library_fonts.h"
#include "render/fonts/system_fonts.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <set>
#include <utility>

namespace font_library {

namespace {

constexpr std::string_view k_entry_keys[] = { "family", "file", "italic", "weight", "axes" };
constexpr std::string_view k_axis_keys[] = { "min", "max", "default" };

Result<Axis> read_axis(json::Value const& value)
{
    record::Fields fields(value, "struct Axis", k_axis_keys, record::Unknown::Skip);
    Axis axis;
    axis.min = static_cast<float>(fields.required_f64("min"));
    axis.max = static_cast<float>(fields.required_f64("max"));
    axis.default_value = static_cast<float>(fields.required_f64("default"));
    // The getters above return plain values, so a missing or ill-typed field is reported only
    // here, before the axis is returned.
    TRY(fields.finish());
    return axis;
}

Result<std::map<std::string, Axis, std::less<>>> read_axes(json::Value const& value)
{
    if (!value.is_object())
        return record::invalid_type(value, record::k_expect_map);
    // Kept sorted by axis name, so coordinates made from it come in the same order every time and
    // give the same cache key.
    std::map<std::string, Axis, std::less<>> axes;
    for (auto const& member : value.as_object())
        axes.emplace(member.key, TRY(read_axis(member.value)));
    return axes;
}

Result<int32_t> read_weight(json::Value const& value)
{
    auto const weight = TRY(record::read_i64(value));
    if (weight < INT32_MIN || weight > INT32_MAX)
        return record::invalid_value(value, "i32");
    return static_cast<int32_t>(weight);
}

Result<Entry> read_entry(json::Value const& value)
{
    record::Fields fields(value, "struct Entry", k_entry_keys, record::Unknown::Skip);
    Entry entry;
    entry.family = fields.required_string("family");
    entry.file = fields.required_string("file");
    entry.italic = fields.optional_bool("italic").value_or(false);
    // An entry with neither a weight nor a weight axis counts as weight 0, so for 400 it scores
    // 401 and loses to closer cuts.
    entry.weight = fields.optional("weight", read_weight).value_or(0);
    if (auto axes = fields.optional("axes", read_axes))
        entry.axes = std::move(*axes);
    TRY(fields.finish());
    return entry;
}

Result<std::vector<Entry>> read_entries(json::Value const& value)
{
    if (!value.is_array())
        return record::invalid_type(value, record::k_expect_sequence);
    std::vector<Entry> entries;
    entries.reserve(value.size());
    for (auto const& item : value.as_array())
        entries.push_back(TRY(read_entry(item)));
    return entries;
}

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::span<unsigned char const> const* built_in_bytes(std::string_view name)
{
    auto const files = library_fonts::files();
    // A binary search, so the built-in files must be sorted by name in string_view order, or a
    // file that is present could be missed.
    auto const found = std::lower_bound(files.begin(), files.end(), name,
        [](library_fonts::File const& file, std::string_view wanted) { return file.name < wanted; });
    if (found == files.end() || found->name != name)
        return nullptr;
    return &found->bytes;
}

// The cache key of an instance: the file name and its coordinates.
std::string instance_key(std::string_view name, std::vector<render::Coordinate> const& coordinates)
{
    // Without coordinates the key is the bare file name. The order of the coordinates is part of
    // the key, so the same position listed in another order opens a second face.
    std::string key(name);
    for (auto const& coordinate : coordinates)
        key += fmt::format("|{}={}", render::tag_text(coordinate.axis), coordinate.value);
    return key;
}

// A face for "system-ui" at one weight: the first family of the list with a face.
std::optional<system_fonts::SystemFace> system_ui_face(
    std::vector<std::vector<system_fonts::SystemFace>> const& families, int32_t weight)
{
    auto const names = system_fonts::system_ui_families();
    for (size_t i = 0; i < names.size(); ++i) {
        // families[i] must hold the faces of names[i]; register_fonts fills it from the same list
        // in the same order.
        if (auto face = system_fonts::closest_face(families[i], names[i], weight))
            return face;
    }
    return std::nullopt;
}

}

// Gives one coordinate for each axis of the entry, so an empty result means an entry without axes.
// The weight is clamped to its axis: 850 on an axis of 100 to 800 gives 800. Other axes take the
// last matching fixed value, else their default; a fixed "wght" is ignored.
std::vector<render::Coordinate> Entry::coordinates(int32_t weight, std::span<render::Coordinate const> fixed) const
{
    std::vector<render::Coordinate> coordinates;
    for (auto const& [name, axis] : axes) {
        auto const tag = render::make_tag(name);
        float value = axis.default_value;
        if (name == "wght") {
            value = std::clamp(static_cast<float>(weight), axis.min, axis.max);
        } else {
            for (auto const& given : fixed) {
                if (given.axis == tag)
                    value = given.value;
            }
        }
        coordinates.push_back({ tag, value });
    }
    return coordinates;
}

Result<Manifest> parse_manifest(std::string_view text)
{
    auto const value = TRY(json::read_strict(text, json::DuplicateKeys::Refuse));
    record::Fields fields(value, "struct Manifest", { "files" }, record::Unknown::Skip);
    Manifest manifest;
    manifest.files = fields.required("files", read_entries);
    TRY(fields.finish());
    return manifest;
}

Manifest const& built_in_manifest()
{
    static Manifest const manifest = [] {
        auto parsed = parse_manifest(library_fonts::manifest());
        // The build embeds a manifest that it has read itself.
        VERIFY(parsed.is_ok());
        return parsed.release_value();
    }();
    return manifest;
}

// Lower is better. A weight axis scores 0, below the 1 of an exact static match, so a variable
// file is preferred whenever a style has both.
int64_t score(Entry const& entry, int32_t weight)
{
    if (entry.has_weight_axis())
        return 0;
    return std::llabs(static_cast<int64_t>(entry.weight) - weight) + 1;
}

// Ties go to the earlier candidate, because only a strictly lower score replaces the best. The
// result refers to the entry itself, so it stays valid after the span is gone, as long as the
// manifest lives.
Entry const& choose(std::span<Entry const* const> candidates, int32_t weight)
{
    VERIFY(!candidates.empty());
    Entry const* best = candidates.front();
    for (auto const* candidate : candidates) {
        if (score(*candidate, weight) < score(*best, weight))
            best = candidate;
    }
    return *best;
}

Result<render::FaceHandle> FaceCache::file(std::string_view name)
{
    return instance(name, {});
}

Result<render::FaceHandle> FaceCache::instance(std::string_view name, std::vector<render::Coordinate> coordinates)
{
    // Built before the coordinates are moved into Face::open. A failed opening is not cached.
    auto key = instance_key(name, coordinates);
    if (auto found = m_faces.find(key); found != m_faces.end())
        return found->second;
    auto const* bytes = built_in_bytes(name);
    if (!bytes)
        return Error(fmt::format("No built-in font file {}", name));
    auto face = TRY(render::Face::open(render::FontBytes::built_in(*bytes), 0, std::move(coordinates)));
    m_faces.emplace(std::move(key), face);
    return face;
}

// The library and twin passes leave registered keys alone, so faces put in the registry earlier
// keep theirs. A library file that can't be loaded fails the call; a system face that can't be
// loaded only leaves its weights without a key from here.
Result<void> register_fonts(
    Manifest const& manifest, FaceCache& cache, render::FontRegistry& registry, system_fonts::SystemFonts const& system)
{
    // Every font file must load, whether or not a key ends up drawn with it.
    std::vector<Entry const*> fonts;
    for (auto const& entry : manifest.files) {
        if (!ends_with(entry.file, ".ttf"))
            continue;
        TRY(cache.file(entry.file).with_context("Load library font"));
        fonts.push_back(&entry);
    }

    // Sorted by family, upright before italic, whatever the manifest's order. The views point into
    // the manifest's strings.
    std::set<std::pair<std::string_view, bool>> styles;
    for (auto const* entry : fonts)
        styles.emplace(entry->family, entry->italic);

    for (auto const& [family, italic] : styles) {
        std::vector<Entry const*> candidates;
        for (auto const* entry : fonts) {
            if (entry->family == family && entry->italic == italic)
                candidates.push_back(entry);
        }
        for (auto const weight : k_weights) {
            auto const key = render::alias_key(family, weight, italic);
            if (registry.has_alias(key))
                continue;
            auto const& chosen = choose(candidates, weight);
            // Weights outside a font's axis still get a key, drawn at the nearest end of the axis;
            // other axes stay at their defaults.
            auto coordinates = chosen.coordinates(weight);
            auto face = coordinates.empty()
                ? TRY(cache.file(chosen.file).with_context("Load library font"))
                : TRY(cache.instance(chosen.file, std::move(coordinates)).with_context("Instantiate library font"));
            registry.register_built_in(key, render::Origin::Library, std::move(face), chosen.file);
        }
    }

    // Italic twins: an italic request of a family without italic faces draws the upright face.
    std::vector<std::pair<std::string, std::string>> twins;
    // Twins are collected first and registered afterwards, since adding aliases during the loop
    // would change the map being walked.
    for (auto const& [key, name] : registry.aliases()) {
        if (!ends_with(key, "|false"))
            continue;
        auto twin = key.substr(0, key.size() - 5) + "true";
        if (!registry.has_alias(twin))
            twins.emplace_back(std::move(twin), name);
    }
    for (auto const& [twin, upright_name] : twins) {
        // Reuses the upright face handle, so no font is opened.
        if (auto const* upright = registry.find(upright_name))
            registry.register_built_in(twin, render::Origin::ItalicTwin, upright->face, upright->file);
    }

    // "system-ui": upright only, made after the twins so that it has no italic keys.
    std::vector<std::vector<system_fonts::SystemFace>> families;
    for (auto const name : system_fonts::system_ui_families())
        families.push_back(system.faces(name));
    // Keyed by file and index, so a face that serves several weights is opened once.
    std::map<std::pair<std::string, int64_t>, render::FaceHandle> loaded;
    for (auto const weight : k_weights) {
        auto const face = system_ui_face(families, weight);
        if (!face)
            continue;
        auto& handle = loaded[{ face->file, face->index }];
        if (!handle) {
            auto opened = system_fonts::load(*face);
            // The handle stays empty, so a later weight that picks this face tries it again.
            if (opened.is_error())
                continue;
            handle = opened.release_value();
        }
        registry.register_built_in(
            render::alias_key("system-ui", weight, false), render::Origin::SystemUi, handle, face->file);
    }
    return {};
}

}
