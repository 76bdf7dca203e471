// The clipboard bridge between the pages and the desktop's clipboard. Copying puts two forms up
// at once: the application's own node payload (opaque text only lumora reads) under its own type,
// and a plain-text form for every other program. Pasting reads the payload and the text back and,
// when there is no payload, an image as Base64 PNG data. The limits bound one copy or paste and
// are applied before the step they guard.
#pragma once

#include "desktop/commands.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::clipboard {

// The clipboard target of the node payload.
inline constexpr std::string_view PAYLOAD_TYPE = "application/x-dev.tessary.nodes";
inline constexpr size_t MAX_PAYLOAD_BYTES = 7'340'032;
inline constexpr size_t MAX_TEXT_BYTES = 2'097'152;
inline constexpr size_t MAX_PNG_BYTES = 5'242'880;
// A TIFF image is converted to PNG only within these bounds, checked before it is decoded.
inline constexpr size_t MAX_TIFF_BYTES = 33'554'432;
inline constexpr uint64_t MAX_IMAGE_PIXELS = 64'000'000;

// Whether an image of that size may be converted: at least 1 × 1, at most 64,000,000 pixels.
bool image_fits(int64_t width, int64_t height);

// The desktop's clipboard; the shell implements it with GTK.
class Board {
public:
    virtual ~Board() = default;
    // Replaces the clipboard's contents with the payload and the plain text; false when refused.
    virtual bool put(std::string payload, std::string text) = 0;
    // Each form of the contents, nothing when the clipboard does not offer it.
    virtual std::optional<std::string> payload() = 0;
    virtual std::optional<std::string> text() = 0;
    // PNG data as offered or, without it, converted from an offered TIFF image that fits.
    virtual std::optional<std::string> png() = 0;
};

// "Clipboard content is too large" when a text is over its limit (equal lengths pass), the
// clipboard untouched; "Copy failed" when the clipboard refuses.
Result<void> write(Board& board, std::string_view payload, std::string_view text);
// {"imageData", "payload", "text"}, each null when absent; an image only without a payload.
Result<json::Value> read(Board& board);

// "write_clipboard" {"payload", "plainText"} and "read_clipboard".
Result<json::Value> write_command(CommandEnvironment& env, Call const& call);
Result<json::Value> read_command(CommandEnvironment& env, Call const& call);

}
