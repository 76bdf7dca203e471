/*
 * Applies the size limits between the page commands and a Board. write and read work on any Board,
 * while the two command functions fetch the host's and settle what happens without one: copying
 * fails, pasting looks like an empty clipboard.
 */
#include "desktop/clipboard.h"

#include "foundation/encoding.h"

namespace desktop::clipboard {

namespace {

bool too_large(std::optional<std::string> const& text, size_t limit)
{
    return text && text->size() > limit;
}

json::Value optional_value(std::optional<std::string> text)
{
    return text ? json::Value(std::move(*text)) : json::Value();
}

}

// The checks for at least 1 come first, as they rule out a division by zero and negative sides
// turning huge in the cast. 8000 × 8000 just passes, since 64,000,000 / 8000 = 8000; 8001 × 8000
// fails.
bool image_fits(int64_t width, int64_t height)
{
    // Divided, not multiplied: the product of two large sides would wrap around.
    return width >= 1 && height >= 1
        && static_cast<uint64_t>(width) <= MAX_IMAGE_PIXELS / static_cast<uint64_t>(height);
}

Result<void> write(Board& board, std::string_view payload, std::string_view text)
{
    if (payload.size() > MAX_PAYLOAD_BYTES || text.size() > MAX_TEXT_BYTES)
        return Error("Clipboard content is too large");
    if (!board.put(std::string(payload), std::string(text)))
        return Error("Copy failed");
    return {};
}

Result<json::Value> read(Board& board)
{
    auto payload = board.payload();
    auto text = board.text();
    if (too_large(payload, MAX_PAYLOAD_BYTES) || too_large(text, MAX_TEXT_BYTES))
        return Error("Clipboard content is too large");
    json::Value image;
    // An empty payload still counts as one and suppresses the image. An oversized PNG is left out
    // as null, so the text can still be pasted.
    if (!payload) {
        auto const png = board.png();
        if (png && png->size() <= MAX_PNG_BYTES)
            image = json::Value(encoding::base64(*png));
    }
    return json::Value::object({ { "imageData", std::move(image) }, { "payload", optional_value(std::move(payload)) },
        { "text", optional_value(std::move(text)) } });
}

Result<json::Value> write_command(CommandEnvironment& env, Call const& call)
{
    std::string const payload(call.args["payload"].as_string());
    std::string const text(call.args["plainText"].as_string());
    auto* board = env.host.clipboard();
    if (!board)
        return Error("Copy failed");
    TRY(write(*board, payload, text));
    return json::Value();
}

Result<json::Value> read_command(CommandEnvironment& env, Call const&)
{
    auto* board = env.host.clipboard();
    if (!board)
        return json::Value::object(
            { { "imageData", json::Value() }, { "payload", json::Value() }, { "text", json::Value() } });
    return read(*board);
}

}
