/*
 * Turns the text of an asset reference into a file path and confines it to a folder. Percent
 * escapes are decoded first; the path is then resolved through links and compared with the folder
 * by whole components.
 */
#include "remote_assets.h"

#include "foundation/fs.h"
#include "foundation/utf.h"

#include <cerrno>

namespace remote_assets {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whether `path` starts with every component of `folder`.
bool starts_with_components(std::filesystem::path const& path, std::filesystem::path const& folder)
{
    auto p = path.begin();
    for (auto const& part : folder) {
        // A trailing slash on the folder yields an empty last component, which must not count as a
        // mismatch.
        if (part.empty())
            continue;
        while (p != path.end() && p->empty())
            ++p;
        if (p == path.end() || *p != part)
            return false;
        ++p;
    }
    return true;
}

}

std::string decode_path(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A malformed or cut-off escape stays literal: "%4" and "%zz" pass through, while "%41"
        // gives 4 * 16 + 1 = 65, "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int const high = hex_digit(text[i + 1]);
            int const low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    if (!utf::is_valid(decoded))
        return std::string(text);
    return decoded;
}

Result<std::filesystem::path> within(std::filesystem::path const& folder, std::filesystem::path const& path)
{
    // The system sees a path only up to its first NUL byte; such a path names no file.
    if (path.native().find('\0') != std::string::npos)
        return Error::from_errno(EINVAL);
    // An absolute `path` replaces `folder` in the join, so only the check below confines it.
    // `folder` must already be canonical to match.
    auto const canonical = std::filesystem::path(TRY(fs::realpath((folder / path).native())));
    if (!starts_with_components(canonical, folder))
        return Error("Image asset escapes the document directory");
    return canonical;
}

}
