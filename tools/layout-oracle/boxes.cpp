// layout_boxes FILE…: lays out each layout fixture (a JSON object, or a JSON array of them) with
// max-content room unless the fixture names other, and prints one JSON array per fixture of
// [x, y, width, height] boxes, page positions in depth-first pre-order.
#include "fixture.h"
#include "foundation/json_reader.h"
#include "render/layout/compute.h"

#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool print_fixture(json::Value const& value, std::string const& name, bool& first)
{
    auto fixture = layout_fixture::read(value);
    if (fixture.is_error()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), fixture.error().full_text().c_str());
        return false;
    }
    render::layout::compute(fixture->tree, fixture->root, fixture->available);
    std::string line = first ? "[" : ",\n[";
    first = false;
    bool first_box = true;
    for (auto const& box : layout_fixture::page_boxes(*fixture)) {
        line += fmt::format("{}[{},{},{},{}]", first_box ? "" : ",", box.x, box.y, box.width, box.height);
        first_box = false;
    }
    line += "]";
    std::fputs(line.c_str(), stdout);
    return true;
}

}

int main(int argc, char** argv)
{
    bool ok = true;
    bool first = true;
    std::fputs("[", stdout);
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto value = json::read_strict(text);
        if (!in || value.is_error()) {
            std::fprintf(
                stderr, "%s: %s\n", argv[i], value.is_error() ? value.error().full_text().c_str() : "unreadable");
            ok = false;
            continue;
        }
        if (value->is_array()) {
            for (size_t j = 0; j < value->size(); ++j)
                ok = print_fixture((*value)[j], fmt::format("{}[{}]", argv[i], j), first) && ok;
        } else {
            ok = print_fixture(*value, argv[i], first) && ok;
        }
    }
    std::fputs("]\n", stdout);
    return ok ? 0 : 1;
}
