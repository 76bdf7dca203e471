/*
 * Reads a finished PDF back and adds links to it. add gives each link an object number from the
 * trailer's size upwards, then splices the references into a copy of the page's dictionary. All
 * objects are gathered before the single call to pdf_update::append, so a failure on one page
 * returns an error and no partly linked file.
 */
#include "render/pdf/links.h"

#include "render/pdf/pdf_reader.h"
#include "render/pdf/update.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>

namespace pdf_links {

namespace {

// A coordinate as PDF syntax: whole points as integers, others with at most four decimals.
std::string number(double value)
{
    // The magnitude bound keeps the conversion to a 64-bit integer in range.
    if (value == std::floor(value) && std::abs(value) < 1e15)
        return fmt::format("{}", int64_t(value));
    auto text = fmt::format("{:.4f}", value);
    // The decimal point stops the stripping, so zeros of the whole part survive: 12.5 goes from
    // "12.5000" to "12.5", and 100.00001 from "100.0000" through "100." to "100".
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

std::string annotation(Link const& link)
{
    return fmt::format("<< /Type /Annot /Subtype /Link /Rect [{} {} {} {}] /Border [0 0 0] /A << /Type /Action "
                       "/S /URI /URI {} >> >>",
        number(link.left), number(link.bottom), number(link.right), number(link.top), literal_string(link.uri));
}

Error read_error(std::string message)
{
    return Error(std::move(message)).with_context("Read the PDF to add its links");
}

}

std::string literal_string(std::string_view text)
{
    std::string out = "(";
    for (auto const c : text) {
        // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and
        // would not format as \303.
        auto const byte = uint8_t(c);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7E) {
            // All three digits are written so that a digit that follows is not read as part of the
            // escape: byte 0x0A before "1" gives \0121.
            out += fmt::format("\\{:03o}", byte);
        } else {
            out += c;
        }
    }
    out += ')';
    return out;
}

Result<std::string> add(std::string bytes, std::span<std::vector<Link> const> pages)
{
    if (std::all_of(pages.begin(), pages.end(), [](auto const& links) { return links.empty(); }))
        return bytes;
    std::string error;
    auto pdf = pdf_reader::Document::open(bytes, error);
    if (!pdf)
        return read_error(std::move(error));
    auto const read_pages = pdf->pages(error);
    if (!read_pages)
        return read_error(std::move(error));
    auto const trailer = pdf->trailer(error);
    if (!trailer)
        return read_error(std::move(error));
    if (trailer->root.empty() || trailer->size == 0)
        return Error("The file has no document catalog").with_context("Write the PDF's links");

    std::vector<pdf_update::ObjectRevision> objects;
    // A trailer's size is one more than the highest object number in use, which makes it the first
    // free number.
    auto next = trailer->size;
    for (size_t index = 0; index < pages.size(); ++index) {
        if (pages[index].empty())
            continue;
        if (index >= read_pages->size())
            return Error(fmt::format("The file has no page {}", index + 1)).with_context("Write the PDF's links");
        auto const& page = (*read_pages)[index];
        auto annotations = page.annotations;
        for (auto const& link : pages[index]) {
            if (next > UINT32_MAX)
                return Error("The file has too many objects").with_context("Write the PDF's links");
            objects.push_back({ uint32_t(next), 0, annotation(link) });
            annotations.push_back(fmt::format("{} 0 R", next));
            ++next;
        }
        // The page's dictionary as it was, with its annotations after its last entry.
        auto dictionary = page.dictionary;
        // The last ">>" closes the page's own dictionary, as nested ones close earlier. The reader
        // left out the old "Annots", so the key appears once: "<< /Type /Page >>" with object 12
        // becomes "<< /Type /Page /Annots [12 0 R] >>".
        auto const end = dictionary.rfind(">>");
        if (end == std::string::npos)
            return Error("A page is not a dictionary").with_context("Write the PDF's links");
        std::string list = "/Annots [";
        for (size_t k = 0; k < annotations.size(); ++k)
            list += (k > 0 ? " " : "") + annotations[k];
        list += "] ";
        dictionary.insert(end, list);
        // The revision keeps the page's number and generation, so references to the page from
        // elsewhere in the file still reach it.
        objects.push_back({ page.reference.number, page.reference.generation, std::move(dictionary) });
    }
    // By now next is one past the last annotation: a size of 20 and three links use 20 to 22 and
    // carry 23 as the new size.
    pdf_update::Trailer const carried { next, trailer->root, trailer->info, trailer->id };
    return pdf_update::append(bytes, carried, {}, objects).with_context("Write the PDF's links");
}

}
