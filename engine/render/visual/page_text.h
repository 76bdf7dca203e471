// The text of a PDF's pages as Poppler's reader extracts it, for the visual checks: a change in
// the text a PDF carries (its text maps, the glyphs it names) shows up as changed text even where
// the pages look the same.
#pragma once

#include "foundation/error.h"

#include <string>
#include <string_view>

namespace page_text {

// The text of every page in page order as UTF-8, as the reader lays it out (it ends each page
// with a form feed). Fails with "Unreadable PDF" when the reader cannot load the bytes or they are
// locked with a password; when the text of a page cannot be extracted, the whole text is empty.
Result<std::string> extract(std::string_view bytes);

}
