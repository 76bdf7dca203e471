/*
 * Keeps finished drawings for each thread under a file and root id, and estimates the memory each
 * one takes so that the store can be bounded by bytes as well as by entries. A lookup goes by key
 * alone and does not tell whether the drawing still fits its source; same_tree() and same_images()
 * are the comparisons for that, and the cache calls neither itself.
 */
#include "render/output/kept_drawings.h"

#include <algorithm>
#include <type_traits>

namespace render {

namespace {

// Counts elements in use, not the capacity the vectors reserved, so the sum is an estimate.
size_t path_bytes(Path const& path)
{
    return path.verbs().size() * sizeof(Verb) + path.points().size() * sizeof(Point);
}

// The command's own size covers what lies inside the variant; the visit adds what an item holds
// outside it. An item type without a branch adds 0, so a new command that owns strings, paths or
// arrays needs one here, or the cache will hold more than its bound suggests.
size_t command_bytes(Command const& command)
{
    return sizeof(Command)
        + std::visit(
            [](auto const& item) -> size_t {
                using Item = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<Item, ClipCommand>)
                    return path_bytes(item.path);
                else if constexpr (std::is_same_v<Item, BackdropBlurCommand> || std::is_same_v<Item, ShadowCommand>)
                    return path_bytes(item.shape);
                else if constexpr (std::is_same_v<Item, FillCommand>)
                    return path_bytes(item.path);
                else if constexpr (std::is_same_v<Item, PathPaintCommand>)
                    return path_bytes(item.item.path);
                else if constexpr (std::is_same_v<Item, MeshCommand>)
                    return path_bytes(item.mesh.clip) + item.mesh.patches.size() * sizeof(MeshPatch);
                else if constexpr (std::is_same_v<Item, GlyphsCommand>)
                    return item.face_name.size() + item.text.size()
                        + item.glyphs.size() * (sizeof(uint32_t) * 2 + sizeof(Point));
                else if constexpr (std::is_same_v<Item, LinkCommand>)
                    return item.url.size();
                else
                    return 0;
            },
            command);
}

size_t tree_bytes(Node const& node)
{
    // The data is shared with the document; its members are counted once a node.
    size_t bytes = sizeof(Node) + node.path.size() + node.data.size() * sizeof(json::Member);
    for (auto const& child : node.children)
        bytes += tree_bytes(child);
    return bytes;
}

}

// Children are compared pairwise in order, so the same children in another order make different
// trees, as does a missing or extra child. The cheaper path comparison comes first and can end the
// work early.
bool same_tree(Node const& a, Node const& b)
{
    return a.path == b.path && a.data == b.data
        && std::equal(a.children.begin(), a.children.end(), b.children.begin(), b.children.end(), same_tree);
}

bool same_images(ImageMap const& a, ImageMap const& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](auto const& x, auto const& y) { return x.first == y.first && x.second == y.second; });
}

size_t drawing_bytes(KeptDrawing const& drawing)
{
    size_t bytes = sizeof(KeptDrawing) + drawing.format.size() + tree_bytes(drawing.root);
    // Images count by their URL and handle alone; the pixels behind a handle are not in the sum.
    for (auto const& [url, image] : drawing.images)
        bytes += url.size() + sizeof(ImageHandle);
    for (auto const& command : drawing.drawing.commands)
        bytes += command_bytes(command);
    return bytes;
}

DrawingCache::DrawingCache(size_t max_entries, size_t max_bytes)
    : m_kept(max_entries, max_bytes)
{
}

namespace {

// The file and the id, apart: neither holds a NUL.
std::string drawing_key(std::string_view file, std::string_view root_id)
{
    // Without the separator, file "ab" with id "c" and file "a" with id "bc" would share the key
    // "abc".
    std::string key;
    key.reserve(file.size() + 1 + root_id.size());
    key.append(file);
    key.push_back('\0');
    key.append(root_id);
    return key;
}

}

KeptDrawingHandle DrawingCache::get(std::string_view file, std::string_view root_id)
{
    return m_kept.get(drawing_key(file, root_id));
}

void DrawingCache::insert(std::string_view file, std::string_view root_id, KeptDrawingHandle drawing)
{
    auto key = drawing_key(file, root_id);
    // Needs a drawing that is not null, and must run before the moves below empty the key and the
    // handle. The key counts twice: a 20-byte file and an 11-byte id make a key of 32 and add 64
    // bytes.
    auto const bytes = drawing_bytes(*drawing) + 2 * key.size();
    m_kept.insert(std::move(key), std::move(drawing), bytes);
}

// Each thread gets its own cache on its first call, and it ends with the thread. Nothing here
// locks, so the reference must not be handed to another thread; a drawing kept by one thread is
// not found by another.
DrawingCache& thread_drawings()
{
    thread_local DrawingCache cache;
    return cache;
}

}
