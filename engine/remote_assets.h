// The per-document image folder: resolving image paths inside a document's folder.
#pragma once

#include "foundation/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace remote_assets {

// Percent-decodes a path as a web client writes it: each "%" followed by two hexadecimal digits
// (either case) becomes the byte they spell; every other byte, a malformed escape included, is
// kept. When the decoded bytes are not UTF-8 the text is returned unchanged.
std::string decode_path(std::string_view text);

// The canonical path of `path` joined onto `folder` (an absolute path replaces the folder). A
// missing file fails with the system's error; a result outside the folder, compared component by
// component, fails with "Image asset escapes the document directory".
Result<std::filesystem::path> within(std::filesystem::path const& folder, std::filesystem::path const& path);

}
