#include "render/visual/page_text.h"

#include <climits>
#include <memory>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

namespace page_text {

namespace {

// Poppler reports every damaged object on standard error; the service's log is not the place.
void quiet(std::string const&, void*) { }

// The document over the bytes, which must outlive it: Poppler reads them in place.
std::unique_ptr<poppler::document> load(std::string_view bytes)
{
    if (bytes.size() > size_t(INT_MAX))
        return nullptr;
    poppler::set_debug_error_function(quiet, nullptr);
    try {
        std::unique_ptr<poppler::document> document(
            poppler::document::load_from_raw_data(bytes.data(), int(bytes.size())));
        if (!document || document->is_locked())
            return nullptr;
        return document;
    } catch (...) {
        return nullptr;
    }
}

}

Result<std::string> extract(std::string_view bytes)
{
    auto const document = load(bytes);
    if (!document)
        return Error("Unreadable PDF");
    std::string text;
    int const pages = document->pages();
    for (int i = 0; i < pages; ++i) {
        try {
            std::unique_ptr<poppler::page> page(document->create_page(i));
            if (!page)
                return std::string();
            auto const utf8 = page->text().to_utf8();
            text.append(utf8.data(), utf8.size());
        } catch (...) {
            return std::string();
        }
    }
    return text;
}

}
