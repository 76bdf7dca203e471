// The built-in font library: its manifest, and its registration into a thread's built-in faces.
//
// The manifest (library_fonts::manifest()) lists every file with its family, italic flag, weight
// (a static file's weight; a variable file's default weight) and variation axes. Registration
// gives every family and style a face at each weight of k_weights: a variable file at that weight
// (clamped to its "wght" axis, every other axis at its default), a family of static files the file
// nearest in weight. It then gives every upright key that has no italic twin the same face under
// the italic key, and registers the system's interface face under the family "system-ui".
//
// Some families whose design is variable ship as the static cuts of their design (a cut at each
// weight the design was published at); they register like any static family, so a request between
// two cuts draws the nearer one.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "render/fonts/face.h"
#include "render/fonts/font_registry.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace system_fonts {
class SystemFonts;
}

namespace font_library {

// The weights every library family is registered at, in registration order: 100 to 900 in steps
// of 50, then 430 and 620.
inline constexpr std::array<int32_t, 19> k_weights
    = { 100, 150, 200, 250, 300, 350, 400, 450, 500, 550, 600, 650, 700, 750, 800, 850, 900, 430, 620 };

struct Axis {
    float min = 0;
    float max = 0;
    float default_value = 0;
};

struct Entry {
    std::string family;
    std::string file;
    bool italic = false;
    int32_t weight = 0;
    // Axis tag ("wght") to its range.
    std::map<std::string, Axis, std::less<>> axes;

    bool has_weight_axis() const { return axes.contains("wght"); }
    // The entry's design coordinates for a requested weight: one per axis, "wght" clamped to its
    // range, each other axis at `fixed` when that names it, else at its default.
    std::vector<render::Coordinate> coordinates(int32_t weight, std::span<render::Coordinate const> fixed = {}) const;
};

struct Manifest {
    std::vector<Entry> files;
};

// Reads the manifest: only "files" is taken, and of each entry "family", "file", "italic",
// "weight" and "axes" (other keys are passed over). A missing or repeated key or a value of the
// wrong type fails the whole manifest with the reader's message.
Result<Manifest> parse_manifest(std::string_view text);
// The manifest built into the executable, read once per process.
Manifest const& built_in_manifest();

// How well an entry draws a weight; lower is better: 0 for a variable file, otherwise the
// distance in weight plus one.
int64_t score(Entry const& entry, int32_t weight);
// The entry among `candidates` that draws a weight: the lowest score, the first on a tie.
Entry const& choose(std::span<Entry const* const> candidates, int32_t weight);

// Faces opened while a thread's built-in registry is built, so that a file or an instance used by
// several registrations is opened once.
class FaceCache {
public:
    // The face of a built-in file as the file has it.
    Result<render::FaceHandle> file(std::string_view name);
    // An instance of a built-in file at design coordinates; the file's own face when there are
    // none.
    Result<render::FaceHandle> instance(std::string_view name, std::vector<render::Coordinate> coordinates);

private:
    std::map<std::string, render::FaceHandle, std::less<>> m_faces;
};

// Registers the library into a thread's built-in registry after its engine faces: every library
// face, then the italic twins, then "system-ui" from the installed faces of `system`. Never
// replaces a key. Fails with "Load library font" or "Instantiate library font" and the cause.
// (The name `register` is a C++ keyword.)
Result<void> register_fonts(Manifest const& manifest, FaceCache& cache, render::FontRegistry& registry,
    system_fonts::SystemFonts const& system);

}
