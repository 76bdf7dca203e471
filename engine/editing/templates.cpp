/*
 * Plans changes to a document's stored slide templates and the pasting of clipboard payloads as
 * top-level elements, returning batches without applying them. Saving, importing and removing
 * share one path: copy the stored list, change the copy, wrap it whole in a "templates" operation.
 * Inserting finds the template, checks its payload, works out a free spot in a row and calls
 * paste_at, then edits the batch it gets back: it may rename the slide and append a deck change.
 * That step relies on paste_at putting its single import operation first and giving the first
 * element the handle "paste0".
 */
#include "editing/templates.h"

#include "document/collections.h"
#include "editing/studio.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/json_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <utility>

namespace studio {

namespace {

constexpr std::string_view k_clipboard_format = "tessary-clipboard";
constexpr size_t k_max_pasted_entries = 512;
constexpr double k_max_paste_coordinate = 1e9;
// A slide lies in a row when its "y" is this close to the row's.
constexpr double k_row_tolerance = 1;

// The order of both key lists matters: an array payload is matched to them by position, so its
// item at index 4 is read as "nodes".
constexpr std::array<std::string_view, 6> k_clipboard_keys
    = { "format", "version", "sourceDocumentId", "sourceRevision", "nodes", "assets" };
constexpr std::array<std::string_view, 8> k_entry_keys
    = { "raw", "source", "resolved", "matrix", "parentMatrix", "parent", "width", "height" };

// A record the clipboard reader accepts in either form, as an object.
template<size_t N> json::Value record_object(json::Value const& value, std::array<std::string_view, N> const& keys)
{
    if (!value.is_array())
        return value;
    // Pairs item i with key i up to the shorter length: [A, "s"] with the entry keys becomes
    // {"raw": A, "source": "s"}. Surplus items are dropped, and keys without an item stay absent,
    // so readers must cope with missing members.
    std::vector<json::Member> members;
    for (size_t i = 0; i < keys.size() && i < value.size(); ++i)
        members.push_back({ keys[i], value[i] });
    return json::Value::object(std::move(members));
}

json::Value templates_value(std::vector<json::Value> templates)
{
    return json::Value::array(std::move(templates));
}

bool is_root(json::Value const& root, std::string_view id)
{
    return root_exists(root, id);
}

double number_or(json::Value const& value, double fallback)
{
    return value.get_number().value_or(fallback);
}

using UrlMap = std::map<std::string, std::string, std::less<>>;

// The value with the "url" of every image object, at any depth, that the map holds replaced by
// its mapped text. Subtrees without such an image are shared, not copied.
json::Value replace_images(json::Value const& value, UrlMap const& map)
{
    if (value.is_array()) {
        auto out = value;
        auto const items = value.as_array();
        for (size_t i = 0; i < items.size(); ++i) {
            auto replaced = replace_images(items[i], map);
            // same_as tells whether the recursion handed the item back untouched; out is rewritten
            // just for changed items, so an array without a mapped image comes back as the
            // original value.
            if (!replaced.same_as(items[i]))
                out = out.with_item(i, std::move(replaced));
        }
        return out;
    }
    if (!value.is_object())
        return value;
    auto out = value;
    for (auto const& member : value.as_object()) {
        auto replaced = replace_images(member.value, map);
        if (!replaced.same_as(member.value))
            out = out.with(member.key, std::move(replaced));
    }
    // The object's own url comes after its members, because an image object may hold further
    // images deeper down.
    if (value["type"].get_string() == std::optional<std::string_view>("image")) {
        if (auto const url = value["url"].get_string()) {
            if (auto const found = map.find(*url); found != map.end())
                out = out.with("url", json::Value(found->second));
        }
    }
    return out;
}

std::span<json::Value const> top_level(json::Value const& root)
{
    auto const& children = root["children"];
    return children.is_array() ? children.as_array() : std::span<json::Value const>();
}

}

std::vector<json::Value> stored_templates(json::Value const& root)
{
    auto const& templates = root["metadata"]["tessary"]["templates"];
    if (!templates.is_array())
        return {};
    auto const items = templates.as_array();
    return { items.begin(), items.end() };
}

// Hashing the idempotency key makes a repeated save of the same slide land on the same id, so
// plan_save_template replaces the earlier record instead of adding a second. A text key k1 is
// hashed with its JSON quotes.
std::string template_id(json::Value const& request, std::string_view slide_id)
{
    if (auto const id = request["templateId"].get_string())
        return std::string(*id);
    return crypto::sha256_hex(json::write_compact(request["idempotencyKey"]) + ":" + std::string(slide_id));
}

Result<editing::Batch> plan_save_template(
    Document const& document, json::Value const& request, json::Value const& clipboard)
{
    auto const target = request["target"].get_string();
    if (!target)
        return Error("Select a slide");
    if (!is_root(document.value(), *target))
        return Error("Choose a root slide for a template");
    auto const id = template_id(request, *target);
    auto const& entry = clipboard["nodes"][0];
    auto const record = json::Value::object({
        { "clipboard", clipboard },
        { "height", entry["height"] },
        { "id", json::Value(id) },
        { "name", request["name"] },
        { "width", entry["width"] },
    });
    auto templates = stored_templates(document.value());
    auto const same = std::find_if(templates.begin(), templates.end(),
        [&](json::Value const& stored) { return stored["id"].get_string() == std::optional<std::string_view>(id); });
    if (same != templates.end())
        *same = record;
    else
        templates.push_back(record);
    return op("templates", templates_value(std::move(templates)));
}

Result<editing::Batch> plan_import_template(Document const& document, uint64_t revision, json::Value const& request)
{
    auto const& imported = request["template"];
    if (!imported.is_object())
        return Error("Template data is required");
    // The revision is part of the hash, so one key used at two revisions gives two ids. Unlike a
    // save, the append does not look for a record with an equal id.
    auto const id = crypto::sha256_hex(json::write_compact(request["idempotencyKey"]) + ":" + std::to_string(revision));
    auto templates = stored_templates(document.value());
    templates.push_back(imported.with("id", json::Value(id)));
    return op("templates", templates_value(std::move(templates)));
}

Result<editing::Batch> plan_remove_template(Document const& document, json::Value const& request)
{
    auto templates = stored_templates(document.value());
    auto const& id = request["templateId"];
    auto const removed = std::erase_if(templates, [&](json::Value const& stored) { return stored["id"] == id; });
    if (removed == 0)
        return Error("Template not found");
    return op("templates", templates_value(std::move(templates)));
}

// Goes over the nodes twice: first to find the common corner of their boxes, then to check the
// geometry and build the imports. One shared offset moves them all, so the elements keep their
// places relative to each other.
Result<TemplateInsert> paste_at(json::Value const& payload, std::string_view document_id, double x, double y)
{
    auto const clipboard = record_object(payload, k_clipboard_keys);
    auto const& nodes = clipboard["nodes"];
    // An empty nodes array has to fail here: the corner below would stay infinite, and
    // template_insert takes the first import entry without asking.
    if (clipboard["format"].get_string() != std::optional<std::string_view>(k_clipboard_format)
        || clipboard["version"] != json::Value(1) || !nodes.is_array() || nodes.size() == 0
        || nodes.size() > k_max_pasted_entries)
        return Error("Clipboard does not contain lumora elements");
    // Written as a negated <= so that NaN, which makes the comparison false, is refused too.
    if (!(std::abs(x) <= k_max_paste_coordinate) || !(std::abs(y) <= k_max_paste_coordinate))
        return Error("Invalid paste position");

    std::vector<json::Value> entries;
    for (auto const& node : nodes.as_array())
        entries.push_back(record_object(node, k_entry_keys));

    // The common corner of the elements' boxes on the canvas lands on (x, y).
    auto corner_x = std::numeric_limits<double>::infinity();
    auto corner_y = std::numeric_limits<double>::infinity();
    // Missing or non-numeric parts count as 0 in this pass; the second pass rejects such entries
    // before any result is returned.
    for (auto const& entry : entries) {
        auto const& m = entry["matrix"];
        auto const w = number_or(entry["width"], 0);
        auto const h = number_or(entry["height"], 0);
        // Four corners are mapped because the origin of a rotated or flipped box need not be its
        // top left. With width 100, height 50 and matrix [0, 1, -1, 0, 200, 300] they land on
        // (200, 300), (200, 400), (150, 300) and (150, 400), so the common corner is (150, 300).
        for (auto const& [px, py] :
            std::array<std::pair<double, double>, 4> { { { 0, 0 }, { w, 0 }, { 0, h }, { w, h } } }) {
            corner_x = std::min(corner_x, number_or(m[0], 0) * px + number_or(m[2], 0) * py + number_or(m[4], 0));
            corner_y = std::min(corner_y, number_or(m[1], 0) * px + number_or(m[3], 0) * py + number_or(m[5], 0));
        }
    }
    // In that example a paste at (0, 0) gives dx -150 and dy -300, which puts the element's origin
    // at (50, 0).
    auto const dx = x - corner_x;
    auto const dy = y - corner_y;

    TemplateInsert insert;
    UrlMap renamed;
    size_t image_bytes = 0;
    auto const& assets = clipboard["assets"];
    if (assets.is_object()) {
        for (auto const& [url, text] : assets.as_object()) {
            auto bytes = TRY(encoding::base64_decode(text.get_string().value_or("")));
            image_bytes += bytes.size();
            // Checked after each decode, so work stops at the first image that crosses the limit;
            // a total equal to it passes.
            if (image_bytes > MAX_PASTED_IMAGE_BYTES)
                return Error("Clipboard images exceed 5 MiB");
            // The name comes from the content, so two URLs with equal bytes share one path, and
            // files then lists it twice. The hash and the map entry must be made before path and
            // bytes are moved away.
            auto path = ".tessary-assets/pasted/" + crypto::sha256_hex(bytes) + ".image";
            renamed.insert_or_assign(std::string(std::string_view(url)), path);
            insert.files.push_back({ std::move(path), std::move(bytes) });
        }
    }

    bool const same_document = clipboard["sourceDocumentId"].get_string() == std::optional(document_id);
    std::vector<editing::ImportEntry> imports;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto const& entry = entries[i];
        auto const& matrix = entry["matrix"];
        auto const& parent_matrix = entry["parentMatrix"];
        std::array<double, 6> m {};
        // Both matrices must hold six finite numbers, though parentMatrix takes no part in the
        // placement. NAN replaces a non-number so that one isfinite test covers both cases.
        bool finite = matrix.is_array() && matrix.size() == 6 && parent_matrix.is_array() && parent_matrix.size() == 6;
        for (size_t k = 0; finite && k < 6; ++k) {
            m[k] = number_or(matrix[k], NAN);
            finite = std::isfinite(m[k]) && std::isfinite(number_or(parent_matrix[k], NAN));
        }
        auto const width = number_or(entry["width"], NAN);
        auto const height = number_or(entry["height"], NAN);
        if (!finite || !std::isfinite(width) || !std::isfinite(height))
            return Error("Invalid clipboard geometry");

        auto node = same_document && entry["raw"].is_object() ? entry["raw"] : entry["resolved"];
        if (!node.is_object())
            return Error("Clipboard element must be an object");
        node = replace_images(node, renamed);
        // m[4] and m[5] are the element's origin on the canvas, not the corner of its box. The
        // angle below comes from the same matrix: the example above gives -atan2(1, 0), which is
        // -90 degrees.
        node = node.with("x", json::Value(m[4] + dx)).with("y", json::Value(m[5] + dy));
        // At the top level the element keeps its angle on the canvas; 0 is written without a sign.
        node = node.with("rotation", json::Value(-std::atan2(m[1], m[0]) * 180 / std::numbers::pi + 0.0));
        // The element's new parent is the document, so a text that filled the old parent gives way
        // to the size recorded with the entry. Numbers and other texts are kept.
        for (auto const& [key, size] : { std::pair<std::string_view, double>("width", width), { "height", height } }) {
            if (node[key].get_string().value_or("").starts_with("fill_container"))
                node = node.with(key, json::Value(size));
        }
        editing::ImportEntry import;
        import.parent = "document";
        import.node = std::move(node);
        if (same_document) {
            if (auto const source = entry["source"].get_string())
                import.source = std::string(*source);
        }
        import.handle = "paste" + std::to_string(i);
        // Must match the handle above, index included, because the "$" form is how the new element
        // is referred to.
        insert.selection.push_back("$paste" + std::to_string(i));
        imports.push_back(std::move(import));
    }
    insert.batch.push_back(editing::Operation { editing::Operation::Import { std::move(imports) } });
    return insert;
}

Result<TemplateInsert> template_insert(
    Document const& document, std::string_view document_id, json::Value const& request)
{
    auto const& root = document.value();
    auto const templates = stored_templates(root);
    auto const& wanted = request["templateId"];
    auto const chosen = std::find_if(
        templates.begin(), templates.end(), [&](json::Value const& stored) { return stored["id"] == wanted; });
    if (chosen == templates.end())
        return Error("Template not found");
    auto const& clipboard = (*chosen)["clipboard"];
    TRY(check_clipboard(clipboard));

    // The row: that of the slide "afterId", or the row at y 0.
    auto const after = request["afterId"].get_string();
    double row_y = 0;
    if (after) {
        auto const roots = top_level(root);
        auto const found = std::find_if(
            roots.begin(), roots.end(), [&](json::Value const& node) { return node["id"].get_string() == after; });
        if (found == roots.end())
            return Error("Slide not found");
        row_y = number_or((*found)["y"], 0);
    }
    // Starting at 0 puts the slide there in an empty row and keeps it from landing further left.
    // Slides at x 0 and 2000, both 1920 wide, give 4000.
    double x = 0;
    for (auto const& node : top_level(root)) {
        // The comparison is strict: for a row at 0, a slide at y 0.5 counts and one at y 1 does
        // not.
        if (std::abs(number_or(node["y"], 0) - row_y) < k_row_tolerance)
            x = std::max(x, number_or(node["x"], 0) + number_or(node["width"], DEFAULT_SLIDE_WIDTH) + TEMPLATE_GAP);
    }

    auto insert = TRY(paste_at(clipboard, document_id, x, row_y));

    auto const collections = TRY(collections::read(root));
    std::optional<collections::Deck> deck;
    if (auto const deck_id = request["deckId"].get_string()) {
        auto const found = std::find_if(collections.decks.begin(), collections.decks.end(),
            [&](collections::Deck const& candidate) { return candidate.id == *deck_id; });
        if (found == collections.decks.end())
            return Error("Deck not found");
        deck = *found;
    }

    // A slide named after a deck ("Deck A / Intro") takes the name of the deck it goes into.
    auto& import = std::get<editing::Operation::Import>(insert.batch.front().kind);
    // A reference into the batch, so assigning to slide changes the planned import itself.
    // paste_at refuses an empty payload, so there is a first entry.
    auto& slide = import.entries.front().node;
    if (auto const name = slide["name"].get_string()) {
        if (auto const cut = name->find(" / "); cut != std::string_view::npos) {
            auto const prefix = name->substr(0, cut);
            auto const rest = std::string(name->substr(cut + 3));
            bool const deck_named = std::any_of(collections.decks.begin(), collections.decks.end(),
                [&](collections::Deck const& candidate) { return candidate.name == prefix; });
            // The prefix must be the name of an existing deck, so "Before / After" is left alone
            // unless a deck is called "Before".
            if (deck_named)
                slide = slide.with("name", json::Value(deck ? deck->name + " / " + rest : rest));
        }
    }

    if (deck) {
        auto& ids = deck->node_ids;
        // With ids [a, b] and "afterId" a the list becomes [a, $paste0, b]. The end is tested
        // first because stepping past it would be undefined.
        auto const place = after ? std::find(ids.begin(), ids.end(), *after) : ids.end();
        ids.insert(place == ids.end() ? ids.end() : place + 1, "$paste0");
        // The deck is moved away here, so the renaming that reads its name has to come first.
        // Appending may also relocate the batch's elements, so import and slide must not be used
        // afterwards. The deck refers to the import's handle, hence its place after the import.
        insert.batch.push_back(editing::Operation { editing::Operation::SetDeck { std::move(*deck) } });
    }
    return insert;
}

}
