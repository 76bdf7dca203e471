// The paragraphs a thread has laid out for text nodes, kept so that a text laid out again in the
// same box (the canvas redrawn after an edit elsewhere on its slide, a measure asked twice) is
// taken from what was laid out before instead of being itemized, shaped and broken again.
//
// A paragraph is decided by the node's data, whether its box's height is known, the box's width
// and height, and the thread's built-in faces; its path only names it in errors. So a kept
// paragraph is keyed by exactly those: the data itself (shared with the node, hashed and compared
// member by member, at once when both sides share it), the two sides' bits and the built-in
// registry it was set with. Only paragraphs set entirely in built-in faces are kept (an
// installed face depends on the machine's fonts at a renderer's first search, and records what
// it drew in the report's sink); failures are never kept.
//
// Each thread keeps its own (faces stay on the thread that opened them): at most MAX_ENTRIES
// paragraphs and MAX_BYTES of their estimated size, least recently used first out. A debug build
// lays out every kept paragraph afresh when it is asked for and stops on any difference.
#pragma once

#include "foundation/cache.h"
#include "foundation/json.h"
#include "render/fonts/font_registry.h"
#include "render/paragraph/paragraph.h"
#include "render/paragraph/text_style.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace render {

struct ParagraphKey {
    FontRegistry const* bundled { nullptr };
    // The node's data.
    json::Value data;
    HeightKnown height_known { HeightKnown::No };
    uint32_t width_bits { 0 };
    uint32_t height_bits { 0 };

    // Equal data is the same JSON text: see same_data.
    bool operator==(ParagraphKey const& other) const;
};

// Whether two values write the same JSON text: equal values whose floats also have the same bits
// (0.0 and -0.0 are equal numbers but different texts). Containers both sides share are the same
// at once.
bool same_data(json::Value const& a, json::Value const& b);
// A hash of a value that values of the same JSON text share.
size_t data_hash(json::Value const& value);
// What a value counts against the budget, estimated from its size.
size_t data_bytes(json::Value const& value);

struct ParagraphKeyHash {
    size_t operator()(ParagraphKey const& key) const;
};

using ParagraphHandle = std::shared_ptr<Paragraph const>;

class ParagraphCache {
public:
    static constexpr size_t MAX_ENTRIES = 4096;
    static constexpr size_t MAX_BYTES = 64ull << 20;

    // Other limits are for tests of the eviction order.
    explicit ParagraphCache(size_t max_entries = MAX_ENTRIES, size_t max_bytes = MAX_BYTES);

    // The kept paragraph, or nothing; a hit makes it the most recently used.
    ParagraphHandle get(ParagraphKey const& key);
    // Keeps the paragraph as the most recently used, first dropping the least recently used ones
    // until there is room for it; a paragraph larger than the whole budget is not kept.
    void insert(ParagraphKey key, ParagraphHandle paragraph);

    size_t size() const { return m_kept.size(); }
    size_t bytes() const { return m_kept.bytes(); }

private:
    cache::Recent<ParagraphKey, ParagraphHandle, ParagraphKeyHash> m_kept;
};

// What a paragraph counts against the budget: its text, styles, lines and runs, estimated from
// their sizes, and its key's data.
size_t paragraph_bytes(Paragraph const& paragraph, size_t key_bytes);

// Whether two paragraphs lay out alike: the same text, sizes, lines, font runs and glyph runs
// (glyphs, positions, clusters and faces), and styles of the same faces, sizes and fills.
bool same_paragraph(Paragraph const& a, Paragraph const& b);

// The calling thread's kept paragraphs, empty at the first call on the thread.
ParagraphCache& thread_paragraphs();

// While one is alive on a thread, the thread's renderers neither take nor keep paragraphs there:
// what they lay out is laid out afresh, as the full path does.
class FreshParagraphs {
public:
    FreshParagraphs();
    ~FreshParagraphs();
    FreshParagraphs(FreshParagraphs const&) = delete;
    FreshParagraphs& operator=(FreshParagraphs const&) = delete;

    // Whether one is alive on this thread.
    static bool active();

private:
    bool m_was_active;
};

}
