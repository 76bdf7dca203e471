/*
 * Copies a PDF file into a new string and adds revised objects, a cross-reference section and a
 * trailer behind it. The offset for /Prev is read first, then both kinds of revision are merged
 * into one list, sorted by object number and checked, and only then is output built. The duplicate
 * check and the cross-reference subsections both depend on that order.
 */
#include "render/pdf/update.h"

#include <algorithm>
#include <fmt/format.h>
#include <vector>
#include <zlib.h>

namespace pdf_update {

namespace {

// The offset that the file's last "startxref" keyword names.
Result<uint64_t> previous_section(std::string_view file)
{
    // Each update adds its own "startxref", so the search runs from the end to find the newest
    // one.
    auto const keyword = file.rfind("startxref");
    if (keyword == std::string_view::npos)
        return Error("The file has no cross-reference section to follow");
    auto at = keyword + 9;
    while (at < file.size() && (file[at] == ' ' || file[at] == '\r' || file[at] == '\n' || file[at] == '\t'))
        ++at;
    uint64_t offset = 0;
    auto const first = at;
    for (; at < file.size() && file[at] >= '0' && file[at] <= '9'; ++at) {
        // Tested before each digit is added: an offset of at most 2^50 times ten plus nine still
        // fits in 64 bits, so the sum cannot wrap.
        if (offset > (uint64_t(1) << 50))
            return Error("The file's cross-reference offset is too large");
        offset = offset * 10 + uint64_t(file[at] - '0');
    }
    if (at == first)
        return Error("The file's cross-reference offset is missing");
    if (offset >= file.size())
        return Error("The file's cross-reference offset lies outside the file");
    return offset;
}

Result<std::string> deflate(std::string_view content)
{
    // The worst-case compressed size. compress2 reads `bound` as the room available and overwrites
    // it with the length used, which the resize below relies on.
    auto bound = compressBound(uLong(content.size()));
    std::string out(bound, '\0');
    auto const status = compress2(reinterpret_cast<Bytef*>(out.data()), &bound,
        reinterpret_cast<Bytef const*>(content.data()), uLong(content.size()), Z_DEFAULT_COMPRESSION);
    if (status != Z_OK)
        return Error(fmt::format("Compress a text map (zlib status {})", status));
    out.resize(bound);
    return out;
}

}

Result<std::string> append(std::string_view file, Trailer const& trailer, std::span<StreamRevision const> revisions,
    std::span<ObjectRevision const> objects)
{
    auto const previous = TRY(previous_section(file));
    // Each object's number, generation and body (what stands between "obj" and "endobj").
    struct Written {
        uint32_t number;
        uint16_t generation;
        std::string body;
    };
    std::vector<Written> order;
    for (auto const& revision : revisions) {
        auto const data = TRY(deflate(revision.content));
        // /Length counts the compressed bytes alone, not the line break before "endstream".
        order.push_back({ revision.number, revision.generation,
            fmt::format("<< /Filter /FlateDecode /Length {} >>\nstream\n", data.size()) + data + "\nendstream" });
    }
    for (auto const& object : objects)
        order.push_back({ object.number, object.generation, object.value });
    std::stable_sort(order.begin(), order.end(), [](auto const& a, auto const& b) { return a.number < b.number; });
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i].number == 0)
            return Error("Object 0 cannot be revised");
        // After the sort equal numbers are neighbours, so this finds a repeat within either list
        // or across the two.
        if (i > 0 && order[i].number == order[i - 1].number)
            return Error(fmt::format("Object {} is revised twice", order[i].number));
    }

    std::string out(file);
    // Without a line break, a file ending in "%%EOF" would run into the first object's header.
    if (!out.empty() && out.back() != '\n' && out.back() != '\r')
        out += '\n';
    // Parallel to `order`: offsets[i] is where the header of order[i] starts.
    std::vector<uint64_t> offsets;
    uint64_t size = trailer.size;
    for (auto const& object : order) {
        offsets.push_back(out.size());
        out += fmt::format("{} {} obj\n", object.number, object.generation);
        out += object.body;
        out += "\nendobj\n";
        // One above the highest number: a size of 10 with objects 4 and 12 written becomes 13.
        size = std::max<uint64_t>(size, uint64_t(object.number) + 1);
    }

    auto const section = out.size();
    out += "xref\n";
    for (size_t i = 0; i < order.size();) {
        // One subsection per run of consecutive object numbers.
        auto end = i + 1;
        // Objects 4, 5 and 9 give the subsections "4 2" and "9 1".
        while (end < order.size() && order[end].number == order[end - 1].number + 1)
            ++end;
        out += fmt::format("{} {}\n", order[i].number, end - i);
        // Readers find entries by position, so each must be exactly 20 bytes: 10 + 1 + 5 + 1 + 1
        // and the two-byte line end.
        for (; i < end; ++i)
            out += fmt::format("{:010} {:05} n\r\n", offsets[i], order[i].generation);
    }
    out += fmt::format("trailer\n<< /Size {} /Root {}", size, trailer.root);
    if (!trailer.info.empty())
        out += fmt::format(" /Info {}", trailer.info);
    if (!trailer.id.empty())
        out += fmt::format(" /ID {}", trailer.id);
    out += fmt::format(" /Prev {} >>\nstartxref\n{}\n%%EOF\n", previous, section);
    return out;
}

}
