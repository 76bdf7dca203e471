// One ToUnicode CMap text: any text in, a repaired map, nothing or an error out, never a crash,
// in time bounded by the entry cap. A repaired map is final: repairing it again changes nothing.
#include "render/pdf/pdf_text.h"
#include "support.h"

#include <cstdint>
#include <string>

namespace {
using fuzz_support::fail;

// Text for a few glyphs, some of them ligatures, and both apostrophe pairs.
pdf_text::CodeMap const k_codes { { 0x00, "A" }, { 0x01, "ffi" }, { 0x0A, "fi" }, { 0x41, "\U0001F600" },
    { 0xE000, "st" }, { 0xFFFF, "z" } };
pdf_text::ApostropheMap const k_apostrophes { { 0x02BC, 0x2019 }, { 0x02EE, 0x201D } };
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size > pdf_text::MAX_CMAP_BYTES)
        return 0;
    auto const text = fuzz_support::text_from(std::string_view(reinterpret_cast<char const*>(data), size));
    auto const repaired = pdf_text::repair_cmap(text, k_codes, k_apostrophes);
    if (repaired.is_error() || !repaired->has_value())
        return 0;
    auto const again = pdf_text::repair_cmap(**repaired, k_codes, k_apostrophes);
    if (again.is_error())
        fail("a repaired map does not read", again.error().full_text());
    if (again->has_value())
        fail("a repaired map changes again", **repaired);
    return 0;
}
