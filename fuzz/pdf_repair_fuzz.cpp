// The text-map repair over any bytes taken for a PDF we wrote: a result or an error, never a
// crash. Bytes that change are the input followed by an update, and qpdf reads them.
#include "render/pdf/pdf_reader.h"
#include "render/pdf/pdf_text.h"
#include "support.h"

#include <cstdint>
#include <string>

namespace {
using fuzz_support::fail;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const bytes(reinterpret_cast<char const*>(data), size);
    // A right quotation mark without the modifier letter, and text in other families: every rule
    // applies.
    auto const repaired = pdf_text::repair(bytes, { 0x2019, 'a' }, pdf_text::OtherFamilies::Yes);
    if (repaired.is_error() || *repaired == bytes)
        return 0;
    if (!repaired->starts_with(bytes))
        fail("the update does not follow the original bytes", bytes);
    std::string error;
    auto const pdf = pdf_reader::Document::open(*repaired, error);
    if (!pdf || !pdf->fonts(error))
        fail("the repaired file does not read", error);
    return 0;
}
