/*
 * Answers requests for interface files from a table held in memory. lookup picks the entry for a
 * path, decompress restores its bytes, and content_type needs those restored bytes, since
 * compressed data doesn't show a file's signature. page_policy extends a security policy with
 * hashes kept in the same table. Table::index() has to run first: find consults only by_path, so
 * until that is filled every path counts as missing.
 */
#include "desktop/assets.h"

#include "foundation/encoding.h"

#include <algorithm>
#include <brotli/decode.h>
#include <fmt/format.h>

namespace assets {

namespace {

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.ends_with(suffix);
}

// The signatures of the binary kinds the interface carries.
std::optional<std::string> sniffed(std::string_view bytes)
{
    struct Signature {
        std::string_view prefix;
        std::string_view type;
    };
    // The TrueType entry spells out its length because its first byte is zero: measured as a plain
    // C string it would be empty, and an empty prefix matches any input.
    static constexpr Signature signatures[] = {
        { "\x89PNG\r\n\x1a\n", "image/png" },
        { "\xff\xd8\xff", "image/jpeg" },
        { "GIF87a", "image/gif" },
        { "GIF89a", "image/gif" },
        { "wOF2", "font/woff2" },
        { "wOFF", "font/woff" },
        { std::string_view("\x00\x01\x00\x00", 4), "font/ttf" },
        { "OTTO", "font/otf" },
    };
    for (auto const& signature : signatures)
        if (bytes.starts_with(signature.prefix))
            return std::string(signature.type);
    // Bytes 4 to 7 of a RIFF file hold its length, so the two tags around them are compared
    // separately.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    return std::nullopt;
}

std::string by_extension(std::string_view path)
{
    struct Kind {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Kind kinds[] = {
        { ".html", "text/html" },
        { ".css", "text/css" },
        { ".js", "text/javascript" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".ttf", "font/ttf" },
        { ".woff2", "font/woff2" },
        { ".txt", "text/plain" },
    };
    // The match is case-sensitive, so "A.PNG" ends up as the generic type below.
    for (auto const& kind : kinds)
        if (ends_with(path, kind.extension))
            return std::string(kind.type);
    return "application/octet-stream";
}

}

void Table::index()
{
    // Positions stay valid when the table is copied, where pointers would not. On a duplicate path
    // emplace keeps the first entry.
    for (size_t i = 0; i < entries.size(); ++i)
        by_path.emplace(entries[i].path, i);
}

Entry const* Table::find(std::string_view path) const
{
    auto found = by_path.find(path);
    return found == by_path.end() ? nullptr : &entries[found->second];
}

Result<Entry const*> lookup(Table const& table, std::string_view request_path)
{
    auto decoded = encoding::percent_decode(request_path, encoding::Malformed::Keep).release_value();
    std::string_view path = decoded;
    if (path.starts_with('/'))
        path.remove_prefix(1);
    // With "/index.html" as the last candidate, a request for a missing "/a.js" is answered with
    // the index page; the error needs a table without that page.
    std::string const base = path.empty() ? std::string("index.html") : std::string(path);
    for (auto const& candidate :
        { "/" + base, "/" + base + ".html", "/" + base + "/index.html", std::string("/index.html") })
        if (auto const* entry = table.find(candidate))
            return entry;
    return Error(fmt::format("Asset not found: {}", request_path));
}

Result<std::string> decompress(Entry const& entry)
{
    std::string out(entry.size, '\0');
    // Goes in as the room available and comes back as the bytes written, so a stream shorter than
    // the recorded size is caught below; a longer one fails in the decoder.
    size_t size = out.size();
    auto const status = BrotliDecoderDecompress(entry.compressed.size(),
        reinterpret_cast<uint8_t const*>(entry.compressed.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size)
        return Error(fmt::format("Couldn't unpack {}", entry.path));
    return out;
}

std::string content_type(std::string_view path, std::string_view bytes)
{
    if (!ends_with(path, ".svg"))
        if (auto type = sniffed(bytes))
            return *type;
    return by_extension(path);
}

std::string page_policy(std::string_view policy, Table const& table, std::string_view page)
{
    auto const add = [](std::string& directive, std::vector<std::string_view> const& sources) {
        for (auto source : sources)
            directive += fmt::format(" {}", source);
    };
    std::string out;
    size_t start = 0;
    while (start < policy.size()) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos)
            end = policy.size();
        auto directive = std::string(policy.substr(start, end - start));
        // For a blank piece the search finds nothing and the erase empties it, so a trailing ";"
        // adds no directive.
        directive.erase(0, directive.find_first_not_of(' '));
        if (directive.starts_with("script-src")) {
            add(directive, table.script_hashes);
            if (auto found = table.page_script_hashes.find(page); found != table.page_script_hashes.end())
                add(directive, found->second);
        } else if (directive.starts_with("style-src")) {
            if (auto found = table.page_style_hashes.find(page); found != table.page_style_hashes.end())
                add(directive, found->second);
        }
        if (!directive.empty())
            out += (out.empty() ? "" : "; ") + directive;
        start = end + 1;
    }
    return out;
}

}
