// The icon table carried in the executable: compact JSON of icon names, each mapping to the SVG
// path data of its outlines in a 24 × 24 box. The build takes it from the pinned lucide-static
// package (shapes/embed_icons.py, which writes the source behind these functions); nothing is
// read from disk when the program runs.
#pragma once

#include <string_view>

namespace icon_data {

// The table's JSON text.
std::string_view table();

// The lucide-static release the table was built from ("1.87.0").
std::string_view release();

}
