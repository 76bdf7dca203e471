/*
 * Turns a clipboard payload into one import operation, followed by deck updates when slides are
 * among the elements. paste() first settles the target's matrix and a canvas offset shared by the
 * elements, then decodes the images so that their new paths can be put into the nodes, and last
 * goes through the entries in payload order. Each entry is placed in canvas coordinates and then
 * mapped through the inverse of the target's matrix. The handles given out on the way link the
 * import, the selection and the lists written by keep_decks(), so these must agree on the
 * numbering.
 */
#include "editing/selection/paste.h"

#include "document/canvas.h"
#include "document/collections.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/numbers.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <utility>

namespace selection {

namespace {

constexpr size_t k_max_entries = 512;
constexpr size_t k_base64_group = 4;

bool all_finite(Matrix const& matrix)
{
    return std::all_of(matrix.begin(), matrix.end(), [](double n) { return std::isfinite(n); });
}

bool is_base64_symbol(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Expects a character that passed is_base64_symbol(); anything unknown would come out as 63, the
// value of "/".
unsigned base64_digit(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '+' ? 62 : 63;
}

// The bytes of a payload image: standard Base64 in whole groups of four, padded with "=" exactly
// as far as the last group needs, with no stray bits in the last symbol, so that one image has
// one accepted text. The messages name the symbol by its byte value.
Result<std::string> decode_image(std::string_view text)
{
    // Without any "=" find() returns npos, which min() turns into the full length.
    size_t const data_end = std::min(text.find('='), text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        // Symbols may stand only before data_end and "=" only from there on, so a symbol that
        // follows padding is refused.
        if (i < data_end ? !is_base64_symbol(c) : c != '=')
            return Error(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
    size_t const rest = data_end % k_base64_group;
    // One symbol left over carries 6 bits, too few for a byte.
    if (rest == 1)
        return Error(fmt::format("Invalid input length: {}", data_end));
    // Six symbols leave a rest of 2 and need two "=", seven need one, eight need none.
    size_t const padding = rest == 0 ? 0 : k_base64_group - rest;
    if (text.size() - data_end != padding)
        return Error("Invalid padding");
    if (rest != 0) {
        // Two symbols carry 12 bits of one byte, three carry 18 bits of two.
        unsigned const unused_mask = rest == 2 ? 0x0f : 0x03;
        // "QQ==" passes: "Q" is 16, whose low four bits are 0. "QR==" would decode to the same
        // byte, but "R" is 17 and leaves a stray bit, so it is refused.
        auto const last = static_cast<unsigned char>(text[data_end - 1]);
        if ((base64_digit(last) & unused_mask) != 0)
            return Error(fmt::format("Invalid last symbol {}, offset {}.", last, data_end - 1));
    }
    return encoding::base64_decode(text);
}

// The target parent's canvas transform.
Result<Matrix> target_matrix(Document const& document, std::string_view parent, Layout const& layout)
{
    if (parent == PASTE_DOCUMENT)
        return k_identity;
    std::string const paths[] = { std::string(parent) };
    auto const geometry = TRY(selection::geometry(document, paths, layout));
    auto const& item = geometry.item(parent);
    auto const type = item.properties["type"].get_string();
    // A missing or non-text type differs from both names and is refused too.
    if (type != "frame" && type != "group")
        return Error("Paste into a frame, group, component instance, or document");
    return item.matrix;
}

// The smallest x and y over the transformed corners of every entry's box.
std::array<double, 2> common_corner(std::vector<ClipboardEntry> const& entries)
{
    // Starting at infinity lets the first box set both values. With no entries the infinities
    // would remain, which paste() rules out by refusing an empty payload first.
    Box corner { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0, 0 };
    for (auto const& entry : entries) {
        Item item;
        item.matrix = entry.matrix;
        item.width = entry.width;
        item.height = entry.height;
        auto const box = bounds(item);
        corner[0] = std::min(corner[0], box[0]);
        corner[1] = std::min(corner[1], box[1]);
    }
    return { corner[0], corner[1] };
}

bool shares_parent(std::vector<ClipboardEntry> const& entries)
{
    return std::all_of(
        entries.begin(), entries.end(), [&](ClipboardEntry const& entry) { return entry.parent == entries[0].parent; });
}

// A slide pasted at the top level: the slide it was copied from (same document only) and the
// handle of its copy.
struct PastedSlide {
    std::optional<std::string> origin;
    std::string handle;
};

// Deck lists that keep step with the pasted slides: a copy of a slide that is still on the
// canvas follows it, a slide that was cut and is pasted back takes its old place, and the named
// deck gains every pasted slide (after `after` when it lists it).
Result<void> keep_decks(Document const& document, std::span<PastedSlide const> slides,
    std::optional<PasteDeck> const& named, editing::Batch& operations)
{
    auto const collections = TRY(collections::read(document.value()));
    if (named) {
        bool const found = std::any_of(collections.decks.begin(), collections.decks.end(),
            [&](collections::Deck const& deck) { return deck.id == named->id; });
        if (!found)
            return Error("Deck not found");
    }
    // The roots as they are before the import runs, so the pasted slides are not among them.
    auto const roots = collections::root_ids(document.value());
    // A list, because several pasted slides may come from the same one. A slide without an origin
    // matches no id.
    auto const copies = [&](std::string_view id) {
        std::vector<std::string> handles;
        for (auto const& slide : slides) {
            if (slide.origin == id)
                handles.push_back(slide.handle);
        }
        return handles;
    };
    // True for a slide that is gone from the canvas and comes back with this paste.
    auto const vacated = [&](std::string_view id) { return !roots.contains(id) && !copies(id).empty(); };

    for (auto const& deck : collections.decks) {
        auto const& ids = deck.node_ids;
        std::vector<std::string> list;
        bool const is_named = named && named->id == deck.id;
        auto const& after = is_named ? named->after : std::nullopt;
        // `after` can anchor the slides only if the deck lists it and it is not itself vacated,
        // since a vacated id is dropped from the new list. With [A, B] and `after` A, one pasted
        // slide gives [A, $paste0, B].
        bool const after_listed = after && (roots.contains(*after) || copies(*after).empty())
            && std::find(ids.begin(), ids.end(), *after) != ids.end();
        if (is_named && after_listed) {
            for (auto const& id : ids) {
                // Dropped without a substitute here, because its copies are among the slides
                // inserted behind `after`.
                if (vacated(id))
                    continue;
                list.push_back(id);
                if (id == *after) {
                    for (auto const& slide : slides)
                        list.push_back(slide.handle);
                }
            }
        } else {
            for (auto const& id : ids) {
                // The copies take over the old place: if B was cut from [A, B, C] and pasted back,
                // the list becomes [A, $paste0, C].
                if (vacated(id)) {
                    auto const replaced = copies(id);
                    list.insert(list.end(), replaced.begin(), replaced.end());
                    continue;
                }
                list.push_back(id);
                // Copies follow their original only when no deck is named; otherwise a copy of a
                // slide still on the canvas joins the named deck alone.
                if (!named) {
                    auto const following = copies(id);
                    list.insert(list.end(), following.begin(), following.end());
                }
            }
            if (is_named) {
                for (auto const& slide : slides) {
                    // A slide that has already taken a vacated place is not listed a second time.
                    if (std::find(list.begin(), list.end(), slide.handle) == list.end())
                        list.push_back(slide.handle);
                }
            }
        }
        // An unchanged deck gets no operation.
        if (list == ids)
            continue;
        operations.push_back(
            editing::Operation { editing::Operation::SetDeck { collections::Deck { deck.id, deck.name, list } } });
    }
    return {};
}

}

std::string pasted_image_path(std::string_view bytes)
{
    return ".tessary-assets/pasted/" + crypto::sha256_hex(bytes) + ".image";
}

Result<Pasted> paste(Document const& document, std::string_view document_id, Clipboard const& clipboard,
    std::string_view parent, std::optional<std::array<double, 2>> position, std::optional<PasteDeck> const& deck,
    Layout const& layout)
{
    auto const& entries = clipboard.nodes;
    if (clipboard.format != CLIPBOARD_FORMAT || clipboard.version != CLIPBOARD_VERSION || entries.empty()
        || entries.size() > k_max_entries)
        return Error("Clipboard does not contain lumora elements");
    if (position) {
        for (double const n : *position) {
            // Negated so that NaN, which fails every ordered comparison, is refused as well.
            if (!(std::fabs(n) <= MAX_PASTE_COORDINATE))
                return Error("Invalid paste position");
        }
    }

    auto const target = TRY(target_matrix(document, parent, layout));
    auto const [a, b, c, d, e, f] = target;
    double const det = a * d - b * c;
    if (!(std::fabs(det) > COLLAPSE_THRESHOLD))
        return Error("Cannot edit a collapsed transform");
    Matrix const inverse { d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det };

    bool const same_document = clipboard.source_document_id == document_id;
    std::array<double, 2> delta;
    if (position) {
        auto const corner = common_corner(entries);
        // Moves the common corner onto the requested point: a corner at (30, 40) and a position of
        // (100, 100) give a delta of (70, 60), and the elements keep their distances from one
        // another.
        delta = { (*position)[0] - corner[0], (*position)[1] - corner[1] };
    } else if (shares_parent(entries)) {
        // Carries the elements from the old parent's origin to the target's, plus the offset.
        // Pasting into the same unmoved parent gives (20, 20); from a parent at (100, 50) into one
        // at (400, 50) it gives (320, 20).
        auto const& from = entries[0].parent_matrix;
        delta = { e - from[4] + PASTE_OFFSET, f - from[5] + PASTE_OFFSET };
    } else {
        auto const corner = common_corner(entries);
        // With several old parents there is no single origin to carry over, so the common corner
        // is put at a fixed distance from the target's origin.
        delta = { e + PASTE_MIXED_OFFSET - corner[0], f + PASTE_MIXED_OFFSET - corner[1] };
    }

    Pasted pasted;
    std::unordered_map<std::string, std::string> renamed;
    size_t image_bytes = 0;
    for (auto const& [url, text] : clipboard.assets) {
        auto bytes = TRY(decode_image(text));
        image_bytes += bytes.size();
        // The limit holds for the decoded bytes of the whole payload. Testing after each image
        // stops the decoding at the first one that goes over.
        if (image_bytes > MAX_CLIPBOARD_IMAGE_BYTES)
            return Error("Clipboard images exceed 5 MiB");
        // Must be computed before the bytes are moved into the image list below.
        auto path = pasted_image_path(bytes);
        renamed.insert_or_assign(url, path);
        pasted.images.push_back({ std::move(path), std::move(bytes) });
    }

    bool const top_level = parent == PASTE_DOCUMENT;
    std::vector<authoring::Box> boxes;
    if (top_level)
        boxes = TRY(authoring::root_bounds(document));

    std::vector<editing::ImportEntry> imports;
    std::vector<PastedSlide> slides;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto const& entry = entries[i];
        if (!all_finite(entry.matrix) || !all_finite(entry.parent_matrix) || !std::isfinite(entry.width)
            || !std::isfinite(entry.height))
            return Error("Invalid clipboard geometry");
        // The raw node is used only within its own document. A null raw node falls back to the
        // resolved one, and the entry then also loses its origin and source text.
        bool const stored = same_document && !entry.raw.is_null();
        auto node = replace_images(stored ? entry.raw : entry.resolved, renamed);
        auto const handle = fmt::format("paste{}", i);

        double X = entry.matrix[4] + delta[0];
        double Y = entry.matrix[5] + delta[1];
        // A frame at the top level that is not reusable is treated as a slide. Without a requested
        // point it ignores delta: it keeps its y and takes the x that free_x() finds among the
        // boxes.
        if (top_level && node["type"] == json::Value("frame") && !(node["reusable"] == json::Value(true))) {
            if (!position) {
                X = authoring::free_x(boxes, { entry.matrix[4], entry.matrix[5], entry.width, entry.height });
                Y = entry.matrix[5];
            }
            // Added so that the next slide of this payload is placed with this one in view, too.
            boxes.push_back({ X, Y, entry.width, entry.height });
            std::optional<std::string> origin;
            // Only a stored node carries an id that the decks of this document can list.
            if (stored) {
                if (auto const id = node["id"].get_string())
                    origin = std::string(*id);
            }
            slides.push_back({ std::move(origin), "$" + handle });
        }
        if (!node.is_object())
            return Error("Clipboard element must be an object");

        // X and Y are still canvas coordinates. In an unturned, unscaled target at (100, 50), the
        // point (120, 70) becomes x 20 and y 20.
        auto const [i1, i2, i3, i4, i5, i6] = inverse;
        double const x = i1 * X + i3 * Y + i5;
        double const y = i2 * X + i4 * Y + i6;
        auto const ma = entry.matrix[0];
        auto const mb = entry.matrix[1];
        // The angle of the element's x axis as seen from the target, negated to match the sign of
        // the stored "rotation". An element at 30 pasted into a target turned 10 gets 20.
        double const rotation = -std::atan2(i2 * ma + i4 * mb, i1 * ma + i3 * mb) * 180 / std::numbers::pi;
        // Offsets, pushed slides and the inverse of a nearly collapsed parent can each run past
        // the largest number; such a place is refused before the document sees it.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(rotation))
            return Error("Invalid clipboard geometry");
        node = node.with("x", numbers::number_value(x))
                   .with("y", numbers::number_value(y))
                   .with("rotation", numbers::number_value(rotation));
        // A size that filled the old parent is fixed at its copied value, since the new parent may
        // have other dimensions.
        for (auto const& [key, size] : { std::pair<std::string_view, double>("width", entry.width),
                 std::pair<std::string_view, double>("height", entry.height) }) {
            if (auto const text = node[key].get_string(); text && text->starts_with("fill_container"))
                node = node.with(key, numbers::number_value(size));
        }

        // The written text goes along only with the stored node it was cut from: a resolved
        // node (another document's element, a component instance materialised into a plain
        // tree) no longer matches its old text.
        std::optional<std::string> source;
        if (stored)
            source = entry.source;
        // The import takes the bare handle, while the selection and the deck lists refer to it
        // with a leading "$".
        imports.push_back({ std::string(parent), std::move(node), std::move(source), std::nullopt, handle });
        pasted.plan.selected.push_back("$" + handle);
    }
    pasted.plan.delta = delta;
    pasted.plan.operations.push_back(editing::Operation { editing::Operation::Import { std::move(imports) } });
    // Runs after the import is pushed, because the deck lists name handles that the import
    // introduces. Without slides the named deck is not looked up, so an unknown one fails only
    // when a slide is pasted.
    if (!slides.empty())
        TRY(keep_decks(document, slides, deck, pasted.plan.operations));
    return pasted;
}

}
