#include "document/remote_assets.h"

#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/record.h"
#include "foundation/utf.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>

namespace remote_assets {

namespace {

bool is_lowercase_digest(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// The manifest at its canonical path: a regular file of at most MAX_MANIFEST_BYTES, read with a
// cap one byte above it.
Result<Record> read_manifest(std::filesystem::path const& path)
{
    auto const status = TRY(fs::stat(path.native()));
    if (!S_ISREG(status.st_mode) || uint64_t(status.st_size) > MAX_MANIFEST_BYTES)
        return Error("Invalid cached image manifest");
    // Examined again on the open file: the name may lead to a FIFO or a device by now.
    auto const file = TRY(fs::open(path.native(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!S_ISREG(TRY(fs::fstat(file)).st_mode))
        return Error("Invalid cached image manifest");
    // A file that grew after the size check shows up here as 8193 bytes, which tells it from one
    // of exactly 8192, still accepted.
    auto const text = TRY(fs::read_all(file, MAX_MANIFEST_BYTES + 1));
    if (text.size() > MAX_MANIFEST_BYTES)
        return Error("Invalid cached image manifest");
    return read_record(text);
}

Result<ImageFile> cached_web_image(std::filesystem::path const& folder, std::string_view url)
{
    auto const manifest = within(folder, fmt::format(".tessary-assets/remote/{}.json", crypto::sha256_hex(url)));
    if (manifest.is_error()) {
        return Error(manifest.error())
            .with_context(fmt::format("Image is not cached locally: {}. Cache a local copy before exporting", url));
    }
    auto const record = TRY(read_manifest(*manifest));
    // The file name carries only a hash of the URL, so a manifest stored under the wrong name is
    // caught here.
    if (record.url != url)
        return Error("Cached image URL mismatch");
    // The digest is free text until this check; it must hold no slash or dots before it becomes
    // part of a path.
    if (!is_lowercase_digest(record.sha256))
        return Error("Invalid cached image hash");
    auto const bytes = within(folder, fmt::format(".tessary-assets/objects/{}.image", record.sha256));
    if (bytes.is_error())
        return Error(bytes.error()).with_context("Missing cached image bytes");
    return ImageFile { *bytes, record.sha256 };
}

}

Result<Record> read_record(std::string_view text)
{
    auto const value = TRY(json::read_strict(text, json::DuplicateKeys::Refuse));
    Record record;
    if (value.is_array()) {
        auto const items = value.as_array();
        if (items.size() != 2)
            return record::invalid_length(items.size(), "struct Record with 2 elements");
        record.url = TRY(record::read_string(items[0]));
        record.sha256 = TRY(record::read_string(items[1]));
        return record;
    }
    record::Fields fields(value, "struct Record", { "url", "sha256" }, record::Unknown::Skip);
    record.url = fields.required_string("url");
    record.sha256 = fields.required_string("sha256");
    // The two reads above return plain strings, so a missing or mistyped field is reported only
    // here.
    TRY(fields.finish());
    return record;
}

Result<ImageFile> image_path(std::filesystem::path const& folder, std::string_view url)
{
    if (url.starts_with("https://"))
        return cached_web_image(folder, url);
    // The literal name wins: "a%20b.png" finds a file of that very name before "a b.png" is tried.
    // Any failure here, an escape included, falls through to the decoded form, which passes the
    // same check.
    if (auto const literal = within(folder, std::string(url)); literal.is_ok())
        return ImageFile { *literal, std::nullopt };
    auto const decoded = within(folder, decode_path(url));
    if (decoded.is_error())
        return Error(decoded.error()).with_context(fmt::format("Missing image asset {}", url));
    return ImageFile { *decoded, std::nullopt };
}

std::string decode_path(std::string_view text)
{
    auto decoded = encoding::percent_decode(text, encoding::Malformed::Keep).release_value();
    // "%FF" decodes to a lone byte 0xFF, which is not UTF-8, so "%FF" itself comes back.
    if (!utf::is_valid(decoded))
        return std::string(text);
    return decoded;
}

Result<std::filesystem::path> within(std::filesystem::path const& folder, std::filesystem::path const& path)
{
    // The system sees a path only up to its first NUL byte; such a path names no file.
    if (path.native().find('\0') != std::string::npos)
        return Error::from_errno(EINVAL);
    // Containment is tested on the resolved path, since a link or ".." inside the folder may lead
    // out of it.
    auto const canonical = std::filesystem::path(TRY(fs::realpath((folder / path).native())));
    if (!fs::is_inside(canonical, folder))
        return Error("Image asset escapes the document directory");
    return canonical;
}

}
