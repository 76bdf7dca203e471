// The built-in faces of a thread: the engine faces, the font library, the italic twins, the
// "system-ui" faces and the colour emoji face, in one registry that every renderer of the thread
// shares.
//
// Opening and instancing some fifteen hundred registrations is the expensive part of making a
// renderer, so it happens once per thread: the first renderer of a thread builds the registry and
// keeps it in the thread's slot; every later renderer of the thread takes another reference to it.
// Another thread builds its own (FreeType faces stay on the thread that opened them). A failed
// build leaves the slot empty, so the next renderer tries again.
#pragma once

#include "foundation/error.h"
#include "render/fonts/face.h"
#include "render/fonts/font_registry.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace render {

// One engine face: a family and style registered at every 50 from its first weight to its last,
// drawn from its files the way the library draws a weight (a variable file at that weight, or the
// nearest static cut). Fixed axes are held at their value in every instance.
struct EngineFace {
    enum class Kind : uint8_t { Variable, Static };

    std::string_view family;
    bool italic;
    Kind kind;
    int32_t first_weight;
    int32_t last_weight;
    // Library file names.
    std::span<std::string_view const> files;
    std::span<Coordinate const> fixed;
};

// The engine faces, in registration order.
std::span<EngineFace const> engine_faces();
// An engine file's own name: its library name without the family prefix ("Sora-Regular.ttf").
std::string_view engine_file_name(std::string_view library_file);

// The registered family name of the colour emoji face, which has no alias key.
inline constexpr std::string_view k_emoji_name = "Tessary-Emoji";

// This thread's built-in faces, built at the first call on the thread. Fails with "Load bundled
// variable font", "Instantiate font weight", "Load bundled static font" or the library's messages,
// each with its cause.
Result<std::shared_ptr<FontRegistry const>> bundled_fonts();

}
