// Small PDFs built in the tests, and the outside check every PDF the repair writes must pass.
#pragma once

#include "support/files.h"

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pdf_fixtures {

// A stream object's text with its plain content.
inline std::string stream(std::string_view content, std::string_view keys = "")
{
    return fmt::format("<< /Length {}{} >>\nstream\n{}\nendstream", content.size(), keys, content);
}

// A PDF whose object n is objects[n - 1], with a cross-reference table and a trailer naming object
// 1 as the catalog.
inline std::string build(std::vector<std::string> const& objects)
{
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    auto const section = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f\r\n", objects.size() + 1);
    for (auto const offset : offsets)
        out += fmt::format("{:010} 00000 n\r\n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, section);
    return out;
}

// The three objects every fixture starts with: the catalog, the page tree and one page whose font
// resources are objects 4 to 3 + fonts.
inline std::vector<std::string> page_with_fonts(size_t fonts)
{
    std::string resources;
    for (size_t i = 0; i < fonts; ++i)
        resources += fmt::format(" /F{} {} 0 R", i + 1, i + 4);
    return {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        fmt::format(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font <<{} >> >> >>", resources),
    };
}

// A ToUnicode CMap as PDF writers lay it out, around the given mapping lines.
inline std::string cmap(std::string_view mappings)
{
    return fmt::format("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CMapName /Adobe-Identity-UCS "
                       "def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <ffff>\nendcodespacerange\n{}endcmap\n"
                       "CMapName currentdict /CMap defineresource pop\nend\nend\n",
        mappings);
}

// `qpdf --check` of the bytes: its exit status (0 when clean) and what it printed.
struct Check {
    int status = -1;
    std::string output;
};

inline Check qpdf_check(std::string_view bytes)
{
    static int counter = 0;
    auto const path
        = std::filesystem::path(testing::TempDir()) / fmt::format("pdf-check-{}-{}.pdf", getpid(), ++counter);
    test_files::write_file(path, bytes);
    Check check;
    auto* pipe = popen(fmt::format("qpdf --check '{}' 2>&1", path.string()).c_str(), "r");
    if (!pipe)
        return check;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        check.output.append(buffer, n);
    auto const status = pclose(pipe);
    check.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove(path);
    return check;
}

}
