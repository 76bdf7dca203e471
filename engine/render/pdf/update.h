// Appending an incremental update to a PDF file: new revisions of existing objects, and new
// objects, written after the file's last byte, with a cross-reference section of their own and a trailer that
// points back (/Prev) to the file's last cross-reference section. Every byte already written stays
// where it is, so offsets, signatures and the writer's own structure survive; a reader takes the
// new revisions because the newest section wins.
#pragma once

#include "foundation/error.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pdf_update {

// A new revision of a stream object: its plain content, which the update stores compressed with
// Flate under the same object number and generation.
struct StreamRevision {
    uint32_t number = 0;
    uint16_t generation = 0;
    std::string content;
};

// A new revision of an object that is not a stream, or a new object: its value as PDF syntax
// ("<< /Type /Annot … >>").
struct ObjectRevision {
    uint32_t number = 0;
    uint16_t generation = 0;
    std::string value;
};

// What the new trailer carries over from the file's trailer, as PDF syntax ("3 0 R", "[<…> <…>]");
// `info` and `id` are empty when the file has none.
struct Trailer {
    uint64_t size = 0;
    std::string root;
    std::string info;
    std::string id;
};

// The file followed by the update. The previous section is the one the file's last "startxref"
// names; the new trailer's size covers every object written. Fails when the file names none, when
// a revision is of object 0 or twice of one object (as a stream or not), or when compression
// fails.
Result<std::string> append(std::string_view file, Trailer const& trailer, std::span<StreamRevision const> revisions,
    std::span<ObjectRevision const> objects = {});

}
