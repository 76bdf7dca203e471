/*
 * Builds a thread's registry of built-in faces and hands out shared references to it. A fixed
 * table gives the engine families with their weight spans and files; each row is checked against
 * the library manifest, opened through one face cache and registered in steps of 50. The library,
 * italic twins and system faces follow, then the emoji face. The order matters: the library pass
 * skips a key that is already registered, so an engine face wins over a library face of the same
 * key.
 */
#include "render/fonts/bundled_fonts.h"

#include "render/fonts/font_library.h"
#include "render/fonts/library_fonts.h"
#include "render/fonts/system_fonts.h"

#include <algorithm>
#include <fmt/format.h>

namespace render {

namespace {

// The engine faces' files. Sora, JetBrains Mono, Caveat and Newsreader are variable designs
// carried as their static cuts; Inter is one variable file.
constexpr std::string_view k_sora[] = {
    "sora-Sora-Bold.ttf",
    "sora-Sora-ExtraBold.ttf",
    "sora-Sora-ExtraLight.ttf",
    "sora-Sora-Light.ttf",
    "sora-Sora-Medium.ttf",
    "sora-Sora-Regular.ttf",
    "sora-Sora-SemiBold.ttf",
    "sora-Sora-Thin.ttf",
};
constexpr std::string_view k_inter[] = { "inter-Inter[opsz,wght].ttf" };
constexpr std::string_view k_jetbrains_mono[] = {
    "jetbrainsmono-JetBrainsMono-Bold.ttf",
    "jetbrainsmono-JetBrainsMono-ExtraBold.ttf",
    "jetbrainsmono-JetBrainsMono-ExtraLight.ttf",
    "jetbrainsmono-JetBrainsMono-Light.ttf",
    "jetbrainsmono-JetBrainsMono-Medium.ttf",
    "jetbrainsmono-JetBrainsMono-Regular.ttf",
    "jetbrainsmono-JetBrainsMono-SemiBold.ttf",
    "jetbrainsmono-JetBrainsMono-Thin.ttf",
};
constexpr std::string_view k_caveat[] = {
    "caveat-Caveat-Bold.ttf",
    "caveat-Caveat-Medium.ttf",
    "caveat-Caveat-Regular.ttf",
    "caveat-Caveat-SemiBold.ttf",
};
constexpr std::string_view k_newsreader[] = {
    "newsreader-Newsreader-Bold.ttf",
    "newsreader-Newsreader-ExtraBold.ttf",
    "newsreader-Newsreader-ExtraLight.ttf",
    "newsreader-Newsreader-Light.ttf",
    "newsreader-Newsreader-Medium.ttf",
    "newsreader-Newsreader-Regular.ttf",
    "newsreader-Newsreader-SemiBold.ttf",
};
constexpr std::string_view k_newsreader_italic[] = {
    "newsreader-Newsreader-BoldItalic.ttf",
    "newsreader-Newsreader-ExtraBoldItalic.ttf",
    "newsreader-Newsreader-ExtraLightItalic.ttf",
    "newsreader-Newsreader-Italic.ttf",
    "newsreader-Newsreader-LightItalic.ttf",
    "newsreader-Newsreader-MediumItalic.ttf",
    "newsreader-Newsreader-SemiBoldItalic.ttf",
};
constexpr std::string_view k_plex_mono_regular[] = { "ibmplexmono-IBMPlexMono-Regular.ttf" };
constexpr std::string_view k_plex_mono_medium[] = { "ibmplexmono-IBMPlexMono-Medium.ttf" };
constexpr std::string_view k_plex_mono_semibold[] = { "ibmplexmono-IBMPlexMono-SemiBold.ttf" };
constexpr std::string_view k_instrument_serif[] = { "instrumentserif-InstrumentSerif-Regular.ttf" };
constexpr std::string_view k_instrument_serif_italic[] = { "instrumentserif-InstrumentSerif-Italic.ttf" };

// Inter is drawn at the text optical size, Newsreader at 18 points, whatever the weight.
Coordinate const k_inter_fixed[] = { { make_tag("opsz"), 14.0f } };
// A fixed value takes effect only when the manifest lists that axis for the chosen file, because
// Entry::coordinates walks the file's axes and not this list.
Coordinate const k_newsreader_fixed[] = { { make_tag("opsz"), 18.0f } };

using Kind = EngineFace::Kind;

// Kind picks only the wording of a load error; whether a face is instanced depends on the axes in
// the manifest entry. Sora's span of 100 to 800 gives 15 keys, and a Static row, whose first and
// last weights are equal, gives one.
EngineFace const k_engine_faces[] = {
    { "Sora", false, Kind::Variable, 100, 800, k_sora, {} },
    { "Inter", false, Kind::Variable, 100, 900, k_inter, k_inter_fixed },
    { "JetBrains Mono", false, Kind::Variable, 100, 800, k_jetbrains_mono, {} },
    { "Caveat", false, Kind::Variable, 400, 700, k_caveat, {} },
    { "Newsreader", false, Kind::Variable, 200, 800, k_newsreader, k_newsreader_fixed },
    { "Newsreader", true, Kind::Variable, 200, 800, k_newsreader_italic, k_newsreader_fixed },
    { "IBM Plex Mono", false, Kind::Static, 400, 400, k_plex_mono_regular, {} },
    { "IBM Plex Mono", false, Kind::Static, 500, 500, k_plex_mono_medium, {} },
    { "IBM Plex Mono", false, Kind::Static, 600, 600, k_plex_mono_semibold, {} },
    { "Instrument Serif", false, Kind::Static, 400, 400, k_instrument_serif, {} },
    { "Instrument Serif", true, Kind::Static, 400, 400, k_instrument_serif_italic, {} },
};

// Empty until a build succeeds on this thread. It holds a reference of its own, so the registry
// outlives the renderers that share it.
thread_local std::shared_ptr<FontRegistry const> t_bundled;

// Returns a pointer into manifest.files, valid only while the manifest is alive and unchanged;
// null when no file has exactly this name.
font_library::Entry const* manifest_entry(font_library::Manifest const& manifest, std::string_view file)
{
    for (auto const& entry : manifest.files) {
        if (entry.file == file)
            return &entry;
    }
    return nullptr;
}

Result<void> register_engine_face(EngineFace const& engine, font_library::Manifest const& manifest,
    font_library::FaceCache& cache, FontRegistry& registry)
{
    auto const load_context = engine.kind == Kind::Variable ? "Load bundled variable font" : "Load bundled static font";
    std::vector<font_library::Entry const*> candidates;
    for (auto const file : engine.files) {
        auto const* entry = manifest_entry(manifest, file);
        if (!entry)
            return Error(fmt::format("No built-in font file {}", file)).with_context(load_context);
        // Opens the file even if no weight ends up drawn with it, so a bad file fails the build. A
        // file without axes is served from this same cache entry below.
        TRY(cache.file(file).with_context(load_context));
        candidates.push_back(entry);
    }
    // If two cuts weigh 400 and 500, weight 450 is equally far from both, and the one named first
    // in the row's file list is taken.
    for (auto weight = engine.first_weight; weight <= engine.last_weight; weight += 50) {
        auto const key = alias_key(engine.family, weight, engine.italic);
        if (registry.has_alias(key))
            continue;
        auto const& chosen = font_library::choose(candidates, weight);
        auto coordinates = chosen.coordinates(weight, engine.fixed);
        auto face = coordinates.empty()
            ? TRY(cache.file(chosen.file).with_context(load_context))
            : TRY(cache.instance(chosen.file, std::move(coordinates)).with_context("Instantiate font weight"));
        registry.register_built_in(key, Origin::Engine, std::move(face), chosen.file);
    }
    return {};
}

Result<std::shared_ptr<FontRegistry const>> build()
{
    auto const manifest = TRY(font_library::parse_manifest(library_fonts::manifest()));
    auto registry = std::make_shared<FontRegistry>();
    font_library::FaceCache cache;
    for (auto const& engine : k_engine_faces)
        TRY(register_engine_face(engine, manifest, cache, *registry));

    auto const system = system_fonts::SystemFonts::create();
    // Runs after the engine rows, so that their keys are taken, and shares their cache, so a file
    // opened for a row isn't opened again.
    TRY(font_library::register_fonts(manifest, cache, *registry, system));

    // A machine without the emoji face simply has no "Tessary-Emoji".
    auto const emoji_faces = system.faces(system_fonts::k_emoji_family);
    // A failed load is passed over like a missing face; neither fails the build.
    if (auto const emoji = system_fonts::closest_face(emoji_faces, system_fonts::k_emoji_family, 400)) {
        if (auto face = system_fonts::load(*emoji); face.is_ok())
            registry->add({ std::string(k_emoji_name), Origin::Emoji, face.release_value(), emoji->file, {} });
    }
    return std::shared_ptr<FontRegistry const>(std::move(registry));
}

}

std::span<EngineFace const> engine_faces()
{
    return k_engine_faces;
}

// Cuts at the first hyphen only: "sora-Sora-Bold.ttf" gives "Sora-Bold.ttf". A name without a
// hyphen comes back whole, and the result views the caller's characters.
std::string_view engine_file_name(std::string_view library_file)
{
    auto const hyphen = library_file.find('-');
    return hyphen == std::string_view::npos ? library_file : library_file.substr(hyphen + 1);
}

Result<std::shared_ptr<FontRegistry const>> bundled_fonts()
{
    if (!t_bundled)
        t_bundled = TRY(build());
    return t_bundled;
}

}
