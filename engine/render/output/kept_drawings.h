// The drawings of roots a thread has put into viewport images, kept so that the canvas redrawn
// after an edit lays out and draws only the roots the edit changed.
//
// A root's drawing (what node drawing records for it in its own box, and its page size) is
// decided by its expanded tree (components, variables and older property forms resolved), the
// images that tree collects, the document's format (which decides how fonts are checked) and the
// faces that draw its text. So a kept drawing is found by the document's file and the root's id,
// and used only when the root expands, after normalising, to a tree equal to the kept one, and
// collects the same decoded images (an image file changed on disk is decoded anew under another
// handle). Only drawings made with the built-in faces alone are kept: an installed face depends
// on the machine's fonts at a renderer's first search. Roots that fail are never kept.
//
// Each thread keeps its own (faces and decoded images stay on their thread): at most MAX_ENTRIES
// drawings and MAX_BYTES of their estimated size, least recently used first out.
#pragma once

#include "document/document.h"
#include "foundation/cache.h"
#include "render/drawing/display_list.h"
#include "render/images/image_collection.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace render {

struct KeptDrawing {
    // The document's "format".
    std::string format;
    // The root expanded and normalised, before its checks.
    Node root;
    ImageMap images;
    // The page's size.
    float width { 0 };
    float height { 0 };
    // The root drawn in its own box from (0, 0).
    DisplayList drawing;
};

using KeptDrawingHandle = std::shared_ptr<KeptDrawing const>;

// Whether two expanded trees are equal: the same paths, data and children, in order.
bool same_tree(Node const& a, Node const& b);

// Whether two image collections hold the same decoded images under the same references.
bool same_images(ImageMap const& a, ImageMap const& b);

// What a drawing counts against the budget, estimated from its commands and tree.
size_t drawing_bytes(KeptDrawing const& drawing);

class DrawingCache {
public:
    static constexpr size_t MAX_ENTRIES = 512;
    static constexpr size_t MAX_BYTES = 64ull << 20;

    // Other limits are for tests of the eviction order.
    explicit DrawingCache(size_t max_entries = MAX_ENTRIES, size_t max_bytes = MAX_BYTES);

    // The kept drawing of the root in the document's file, or nothing; a hit makes it the most
    // recently used.
    KeptDrawingHandle get(std::string_view file, std::string_view root_id);
    // Keeps the drawing as the most recently used, first dropping the least recently used ones
    // until there is room for it; a drawing larger than the whole budget is not kept.
    void insert(std::string_view file, std::string_view root_id, KeptDrawingHandle drawing);

    size_t size() const { return m_kept.size(); }
    size_t bytes() const { return m_kept.bytes(); }

private:
    cache::Recent<std::string, KeptDrawingHandle> m_kept;
};

// The calling thread's kept drawings, empty at the first call on the thread.
DrawingCache& thread_drawings();

}
