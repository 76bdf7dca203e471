// The link annotations of the PDFs we write. Cairo 1.16 writes links only through its tagged
// structure, and there it names a structure object that it never writes, which leaves every file
// with a link damaged. The PDF output therefore draws the pages without links and appends them
// afterwards as one incremental update (render/pdf/update.h): one annotation object for each
// link, and a new revision of each page that has links, with the annotations in its "Annots".
#pragma once

#include "foundation/error.h"

#include <span>
#include <string>
#include <vector>

namespace pdf_links {

// A link over an area of a page, in the page's PDF units (points, the y axis pointing up), to a
// URI.
struct Link {
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;
    std::string uri;
};

// The file with the links of each page added: `pages[i]` holds the links of the file's i-th page
// (pages beyond the list have none). The bytes come back unchanged when there is no link. Fails
// when the file cannot be read back, when it has fewer pages than the list has pages with links,
// or when the update cannot be written.
Result<std::string> add(std::string bytes, std::span<std::vector<Link> const> pages);

// A text as a PDF literal string: "(", the bytes with "(", ")" and "\" escaped and every byte
// outside printable ASCII written as a three-digit octal escape, and ")".
std::string literal_string(std::string_view text);

}
