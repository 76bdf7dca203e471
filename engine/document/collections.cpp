#include "document/collections.h"

#include "document/canvas.h"
#include "document/metadata.h"
#include "foundation/json_writer.h"
#include "foundation/record.h"
#include "foundation/utf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unordered_map>
#include <utility>

namespace collections {

namespace {

constexpr std::string_view k_deck_fields[] = { "id", "name", "nodeIds" };
constexpr std::string_view k_selection_fields[] = {
    "id",
    "name",
    "deckId",
    "deckIds",
    "nodeIds",
    "format",
    "paper",
    "scale",
};

constexpr std::string_view k_default_paper = "legacy";
constexpr std::string_view k_papers[] = { "legacy", "letter", "a4" };
constexpr double k_min_scale = 0.1;
constexpr double k_max_scale = 8.0;

// Canvas defaults for a top-level node that gives no usable box, and the gap kept between
// neighbouring slides when a deck is laid out on the canvas.

Error missing_slide(std::string_view id)
{
    return Error(fmt::format("Slide {} is missing or is no longer a top-level object", id));
}

Error deck_not_found()
{
    return Error("Deck not found");
}
Error export_not_found()
{
    return Error("Saved export not found");
}

// ---- Text -------------------------------------------------------------------------------------

// Appends the full lower-case mapping of one character, taken on its own (no context).
void append_lower(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point >= 'A' && code_point <= 'Z' ? code_point + 0x20 : code_point);
        return;
    }
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(code_point));
    // No full mapping of one character is longer than three UTF-16 units.
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t const length = u_strToLower(lowered, 8, source, source_length, "", &status);
    if (U_FAILURE(status)) {
        utf::append_utf8(out, code_point);
        return;
    }
    for (int32_t i = 0; i < length;) {
        UChar32 unit;
        U16_NEXT_UNSAFE(lowered, i, unit);
        utf::append_utf8(out, static_cast<char32_t>(unit));
    }
}

// Calls `visit` with each character of `text`. JSON strings are always UTF-8; should anything
// else arrive, its bytes are visited one by one as U+FFFD.
template<typename Visit> void for_each_character(std::string_view text, Visit&& visit)
{
    if (!utf::is_valid(text)) {
        for (char byte : text)
            visit(static_cast<uint8_t>(byte) < 0x80 ? static_cast<char32_t>(byte) : char32_t(0xFFFD));
        return;
    }
    size_t offset = 0;
    while (offset < text.size())
        visit(utf::decode(text, offset));
}

// Names are unique under this comparison form: each character lower-cased on its own.
std::string lower_case(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for_each_character(text, [&](char32_t code_point) { append_lower(out, code_point); });
    return out;
}

bool kept_in_filename(char32_t code_point)
{
    if (code_point == '_' || code_point == '-')
        return true;
    auto const c = static_cast<UChar32>(code_point);
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool is_id_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_plain_pdf_filename(std::string_view name)
{
    return !name.starts_with('.') && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos
        && name.ends_with(".pdf");
}

// ---- JSON ---------------------------------------------------------------------------------------

json::Value strings_value(std::vector<std::string> const& strings)
{
    std::vector<json::Value> items;
    items.reserve(strings.size());
    for (auto const& text : strings)
        items.emplace_back(text);
    return json::Value::array(std::move(items));
}

template<typename T>
Result<std::vector<T>> read_list(json::Value const* value, Result<T> (*read_item)(json::Value const&))
{
    std::vector<T> items;
    if (!value)
        return items;
    if (!value->is_array())
        return record::invalid_type(*value, record::k_expect_sequence);
    items.reserve(value->size());
    for (auto const& item : value->as_array())
        items.push_back(TRY(read_item(item)));
    return items;
}

template<typename Record> Record* find_by_id(std::vector<Record>& records, std::string_view id)
{
    auto const found = std::find_if(records.begin(), records.end(), [&](Record const& r) { return r.id == id; });
    return found == records.end() ? nullptr : &*found;
}

template<typename Record> Record const* find_by_id(std::vector<Record> const& records, std::string_view id)
{
    auto const found = std::find_if(records.begin(), records.end(), [&](Record const& r) { return r.id == id; });
    return found == records.end() ? nullptr : &*found;
}

// True when a record with another id already has this name, compared lower-cased.
template<typename Record> bool name_taken(std::vector<Record> const& records, Record const& record)
{
    auto const name = lower_case(record.name);
    return std::any_of(records.begin(), records.end(),
        [&](Record const& other) { return other.id != record.id && lower_case(other.name) == name; });
}

}

// ---- Records ------------------------------------------------------------------------------------

Result<Deck> read_deck(json::Value const& value)
{
    record::Fields fields(value, "struct Deck", k_deck_fields, record::Unknown::Refuse);
    Deck deck;
    deck.id = fields.required_string("id");
    deck.name = fields.required_string("name");
    deck.node_ids = fields.required_strings("nodeIds");
    TRY(fields.finish());
    return deck;
}

Result<ExportSelection> read_export_selection(json::Value const& value)
{
    record::Fields fields(value, "struct ExportSelection", k_selection_fields, record::Unknown::Refuse);
    ExportSelection selection;
    selection.id = fields.required_string("id");
    selection.name = fields.required_string("name");
    selection.deck_id = fields.optional_string("deckId");
    selection.deck_ids = fields.optional("deckIds", record::read_strings);
    selection.node_ids = fields.optional("nodeIds", record::read_strings);
    selection.format = fields.required_string("format");
    // Absent, "paper" and "scale" take their defaults; null is a value of the wrong type.
    if (fields.object().contains("paper"))
        selection.paper = fields.required_string("paper");
    if (fields.object().contains("scale"))
        selection.scale = fields.required_f64("scale");
    TRY(fields.finish());
    return selection;
}

json::Value to_json(Deck const& deck)
{
    return json::Value::object({
        { "id", json::Value(deck.id) },
        { "name", json::Value(deck.name) },
        { "nodeIds", strings_value(deck.node_ids) },
    });
}

json::Value to_json(ExportSelection const& selection)
{
    std::vector<json::Member> members {
        { "id", json::Value(selection.id) },
        { "name", json::Value(selection.name) },
        { "deckId", selection.deck_id ? json::Value(*selection.deck_id) : json::Value() },
        { "nodeIds", selection.node_ids ? strings_value(*selection.node_ids) : json::Value() },
        { "format", json::Value(selection.format) },
        { "paper", json::Value(selection.paper) },
        { "scale", json::Value(selection.scale) },
    };
    if (selection.deck_ids)
        members.push_back({ "deckIds", strings_value(*selection.deck_ids) });
    return json::Value::object(std::move(members));
}

std::string write_compact(Deck const& deck)
{
    json::RecordWriter writer;
    writer.field("id", json::Value(deck.id));
    writer.field("name", json::Value(deck.name));
    writer.field("nodeIds", strings_value(deck.node_ids));
    return std::move(writer).finish();
}

std::string write_compact(ExportSelection const& selection)
{
    json::RecordWriter writer;
    writer.field("id", json::Value(selection.id));
    writer.field("name", json::Value(selection.name));
    writer.field("deckId", selection.deck_id ? json::Value(*selection.deck_id) : json::Value());
    if (selection.deck_ids)
        writer.field("deckIds", strings_value(*selection.deck_ids));
    writer.field("nodeIds", selection.node_ids ? strings_value(*selection.node_ids) : json::Value());
    writer.field("format", json::Value(selection.format));
    writer.field("paper", json::Value(selection.paper));
    writer.field("scale", json::Value(selection.scale));
    return std::move(writer).finish();
}

// ---- Reading and writing the collections --------------------------------------------------------

Result<Collections> read(json::Value const& root)
{
    auto const* tessary = metadata::settings(root);
    if (!tessary)
        return Collections {};
    auto const* version = tessary->find("version");
    if (!tessary->is_object() || !version || !version->is_unsigned() || version->as_unsigned() != 1)
        return Error("Unsupported lumora document metadata");
    Collections collections;
    collections.decks = TRY(read_list(tessary->find("decks"), read_deck));
    collections.export_selections = TRY(read_list(tessary->find("exportSelections"), read_export_selection));
    return collections;
}

Result<void> write(json::Value& root, Collections const& collections)
{
    static constexpr metadata::Checks k_checks {
        .metadata_not_object = "Document metadata must be an object",
        .settings_not_object = "lumora metadata must be an object",
    };
    auto const opened = TRY(metadata::open(root, k_checks));
    std::vector<json::Value> decks;
    decks.reserve(collections.decks.size());
    for (auto const& deck : collections.decks)
        decks.push_back(to_json(deck));
    std::vector<json::Value> selections;
    selections.reserve(collections.export_selections.size());
    for (auto const& selection : collections.export_selections)
        selections.push_back(to_json(selection));
    root = opened.with_settings(root,
        opened.settings.with("decks", json::Value::array(std::move(decks)))
            .with("exportSelections", json::Value::array(std::move(selections))));
    return {};
}

// ---- Checks -------------------------------------------------------------------------------------

Result<void> label(std::string_view id, std::string_view name)
{
    if (id.empty() || id.size() > MAX_ID_BYTES || !std::all_of(id.begin(), id.end(), is_id_character))
        return Error("Use an ID containing letters, digits, - or _");
    if (name.size() > MAX_NAME_BYTES || utf::trim_white_space(name).empty())
        return Error("Enter a name of 1–240 characters");
    return {};
}

Result<void> ordered(std::span<std::string const> slide_ids, EmptyList empty)
{
    if (slide_ids.size() > MAX_SLIDES || (slide_ids.empty() && empty == EmptyList::Refuse))
        return Error("Select 1–256 slides");
    std::unordered_set<std::string_view> seen;
    for (auto const& id : slide_ids) {
        if (!seen.insert(id).second)
            return Error("Slide selections cannot contain duplicates");
    }
    return {};
}

Result<void> existing(json::Value const& root, std::span<std::string const> slide_ids)
{
    if (slide_ids.empty())
        return {};
    auto const ids = root_ids(root);
    for (auto const& id : slide_ids) {
        if (!ids.contains(id))
            return missing_slide(id);
    }
    return {};
}

std::string_view paper()
{
    return k_default_paper;
}

Result<std::vector<std::string>> batch_slides(std::span<Deck const> decks, std::span<std::string const> deck_ids)
{
    if (deck_ids.empty() || deck_ids.size() > MAX_NAMED_DECKS)
        return Error("Select 1–64 named decks");
    std::unordered_set<std::string_view> seen_decks;
    for (auto const& id : deck_ids) {
        if (!seen_decks.insert(id).second)
            return Error("Deck selections cannot contain duplicates");
    }
    std::vector<std::string> slides;
    std::unordered_set<std::string_view> seen_slides;
    for (auto const& id : deck_ids) {
        auto const deck = std::find_if(decks.begin(), decks.end(), [&](Deck const& d) { return d.id == id; });
        if (deck == decks.end())
            return deck_not_found();
        for (auto const& slide : deck->node_ids) {
            if (seen_slides.insert(slide).second)
                slides.push_back(slide);
        }
    }
    return slides;
}

// ---- Edits --------------------------------------------------------------------------------------

Result<void> set_deck(json::Value& root, Deck const& deck)
{
    TRY(label(deck.id, deck.name));
    TRY(ordered(deck.node_ids, EmptyList::Refuse));
    auto collections = TRY(read(root));
    auto* replaced = find_by_id(collections.decks, deck.id);
    {
        // A replacement may keep slides of the deck it replaces that have disappeared since.
        auto const ids = root_ids(root);
        for (auto const& slide : deck.node_ids) {
            bool const kept = replaced
                && std::find(replaced->node_ids.begin(), replaced->node_ids.end(), slide) != replaced->node_ids.end();
            if (!ids.contains(slide) && !kept)
                return missing_slide(slide);
        }
    }
    if (name_taken(collections.decks, deck))
        return Error("A deck with this name already exists");
    if (replaced) {
        *replaced = deck;
    } else {
        if (collections.decks.size() >= MAX_DECKS)
            return Error("Document supports up to 64 decks");
        collections.decks.push_back(deck);
    }
    return write(root, collections);
}

Result<void> remove_deck(json::Value& root, std::string_view deck_id)
{
    auto collections = TRY(read(root));
    auto const removed = std::find_if(
        collections.decks.begin(), collections.decks.end(), [&](Deck const& d) { return d.id == deck_id; });
    if (removed == collections.decks.end())
        return deck_not_found();

    // The removed deck's slides that still exist replace it in the saved exports that used it.
    std::vector<std::string> kept;
    {
        auto const ids = root_ids(root);
        for (auto const& slide : removed->node_ids) {
            if (ids.contains(slide))
                kept.push_back(slide);
        }
    }
    for (auto& selection : collections.export_selections) {
        if (selection.deck_id == deck_id) {
            selection.deck_id.reset();
            selection.node_ids = kept;
        }
        if (selection.deck_ids) {
            auto& ids = *selection.deck_ids;
            auto const end = std::remove(ids.begin(), ids.end(), deck_id);
            if (end != ids.end()) {
                ids.erase(end, ids.end());
                if (ids.empty()) {
                    selection.deck_ids.reset();
                    selection.node_ids = kept;
                }
            }
        }
    }
    collections.decks.erase(removed);
    TRY(write(root, collections));

    auto const& names = root["metadata"]["tessary"]["exportNames"];
    if (names.is_object() && names.contains(deck_id))
        root = metadata::with_setting(root, "exportNames", names.without(deck_id));
    return {};
}

Result<void> set_export(json::Value& root, ExportSelection const& selection)
{
    TRY(label(selection.id, selection.name));
    bool const png = selection.format == "png";
    if (!png && selection.format != "pdf")
        return Error("Choose PNG or PDF");
    if (std::find(std::begin(k_papers), std::end(k_papers), selection.paper) == std::end(k_papers))
        return Error("Choose Original, Letter, or A4");
    if (!std::isfinite(selection.scale) || selection.scale < k_min_scale || selection.scale > k_max_scale)
        return Error("Export scale must be 0.1–8");
    int const scopes = int(selection.deck_id.has_value()) + int(selection.deck_ids.has_value())
        + int(selection.node_ids.has_value());
    if (scopes != 1)
        return Error("Choose a deck, an ordered slide list, or named decks");

    auto collections = TRY(read(root));
    if (selection.deck_ids) {
        if (png)
            return Error("Named decks export as separate PDFs");
        TRY(batch_slides(collections.decks, *selection.deck_ids));
    } else {
        size_t slides = 0;
        if (selection.deck_id) {
            auto const* deck = find_by_id(collections.decks, *selection.deck_id);
            if (!deck)
                return deck_not_found();
            TRY(ordered(deck->node_ids, EmptyList::Refuse));
            slides = deck->node_ids.size();
        } else {
            TRY(ordered(*selection.node_ids, EmptyList::Refuse));
            TRY(existing(root, *selection.node_ids));
            slides = selection.node_ids->size();
        }
        if (png && slides != 1)
            return Error("A saved PNG selection needs one slide; use PDF for several slides");
    }

    if (name_taken(collections.export_selections, selection))
        return Error("A saved export with this name already exists");
    if (auto* replaced = find_by_id(collections.export_selections, selection.id)) {
        *replaced = selection;
    } else {
        if (collections.export_selections.size() >= MAX_EXPORT_SELECTIONS)
            return Error("Document supports up to 128 saved exports");
        collections.export_selections.push_back(selection);
    }
    return write(root, collections);
}

Result<void> remove_export(json::Value& root, std::string_view selection_id)
{
    auto collections = TRY(read(root));
    auto& selections = collections.export_selections;
    auto const found = std::find_if(
        selections.begin(), selections.end(), [&](ExportSelection const& s) { return s.id == selection_id; });
    if (found == selections.end())
        return export_not_found();
    selections.erase(found);
    return write(root, collections);
}

Result<void> set_export_names(json::Value& root, json::Value const& filenames)
{
    VERIFY(filenames.is_object());
    auto collections = TRY(read(root));
    for (auto const& [deck_id, filename] : filenames.as_object()) {
        if (!find_by_id(collections.decks, deck_id))
            return Error(fmt::format("Unknown deck {}", deck_id));
        if (!filename.is_string())
            return Error("Export filenames must be text");
        if (!is_plain_pdf_filename(filename.as_string()))
            return Error("Use a plain PDF filename");
    }
    TRY(write(root, collections));
    root = metadata::with_setting(root, "exportNames", filenames);
    return {};
}

// ---- Output scopes ------------------------------------------------------------------------------

Result<ResolvedSlides> resolve_for_output(json::Value const& root, json::Value const& request)
{
    auto const* node_ids = request.find("nodeIds");
    auto const* deck_id = request.find("deckId");
    auto const* selection_id = request.find("selectionId");
    if (node_ids && !node_ids->is_array())
        node_ids = nullptr;
    if (deck_id && !deck_id->is_string())
        deck_id = nullptr;
    if (selection_id && !selection_id->is_string())
        selection_id = nullptr;
    if (int(node_ids != nullptr) + int(deck_id != nullptr) + int(selection_id != nullptr) != 1)
        return Error("Choose nodeIds, deckId, or selectionId");

    auto const collections = TRY(read(root));
    ResolvedSlides resolved;
    std::vector<std::string> slides;
    if (selection_id) {
        auto const* selection = find_by_id(collections.export_selections, selection_id->as_string());
        if (!selection)
            return export_not_found();
        if (selection->deck_id) {
            auto const* deck = find_by_id(collections.decks, *selection->deck_id);
            if (!deck)
                return deck_not_found();
            slides = deck->node_ids;
        } else if (selection->deck_ids) {
            slides = TRY(batch_slides(collections.decks, *selection->deck_ids));
        } else if (selection->node_ids) {
            slides = *selection->node_ids;
        } else {
            return Error("Saved export has no slides");
        }
        resolved.export_selection = *selection;
    } else if (deck_id) {
        auto const* deck = find_by_id(collections.decks, deck_id->as_string());
        if (!deck)
            return deck_not_found();
        slides = deck->node_ids;
    } else {
        slides = TRY(record::read_strings(*node_ids));
    }

    TRY(ordered(slides, selection_id ? EmptyList::Allow : EmptyList::Refuse));
    if (node_ids) {
        TRY(existing(root, slides));
        resolved.node_ids = std::move(slides);
        return resolved;
    }
    auto const ids = root_ids(root);
    for (auto& slide : slides) {
        if (ids.contains(slide))
            resolved.node_ids.push_back(std::move(slide));
        else
            resolved.missing_node_ids.push_back(std::move(slide));
    }
    return resolved;
}

Result<CompleteSlides> resolve(json::Value const& root, json::Value const& request)
{
    auto resolved = TRY(resolve_for_output(root, request));
    if (!resolved.missing_node_ids.empty())
        return missing_slide(resolved.missing_node_ids.front());
    return CompleteSlides { std::move(resolved.node_ids), std::move(resolved.export_selection) };
}

// ---- Summary ------------------------------------------------------------------------------------

json::Value summary(json::Value const& root)
{
    auto collections = read(root);
    if (collections.is_error()) {
        return json::Value::object({
            { "decks", json::Value::empty_array() },
            { "error", json::Value(collections.error().full_text()) },
            { "exportSelections", json::Value::empty_array() },
        });
    }
    // The top-level ids and places are read only for the decks, which a document often has none of.
    bool const has_decks = !collections->decks.empty();
    auto const ids = has_decks ? root_ids(root) : decltype(root_ids(root)) {};
    auto const placed = has_decks ? authoring::places(root) : decltype(authoring::places(root)) {};

    std::vector<json::Value> decks;
    for (auto const& deck : collections->decks) {
        std::vector<std::string> missing;
        for (auto const& slide : deck.node_ids) {
            if (!ids.contains(slide))
                missing.push_back(slide);
        }
        decks.push_back(json::Value::object({
            // A deck counts as arranged when its slides already read in deck order on the canvas.
            { "arranged", json::Value(authoring::arrangement(placed, deck.node_ids).empty()) },
            { "defaultFilename", json::Value(deck_filename(deck.name)) },
            { "id", json::Value(deck.id) },
            { "missingNodeIds", strings_value(missing) },
            { "name", json::Value(deck.name) },
            { "nodeIds", strings_value(deck.node_ids) },
        }));
    }
    std::vector<json::Value> selections;
    for (auto const& selection : collections->export_selections)
        selections.push_back(to_json(selection));
    return json::Value::object({
        { "decks", json::Value::array(std::move(decks)) },
        { "exportSelections", json::Value::array(std::move(selections)) },
    });
}

std::string deck_filename(std::string_view name)
{
    std::string stem;
    bool separated = false;
    for_each_character(lower_case(name), [&](char32_t code_point) {
        if (!kept_in_filename(code_point)) {
            separated = true;
            return;
        }
        if (separated && !stem.empty())
            stem += '-';
        separated = false;
        utf::append_utf8(stem, code_point);
    });
    auto const begin = stem.find_first_not_of('-');
    if (begin == std::string::npos)
        return "document.pdf";
    auto const end = stem.find_last_not_of('-');
    return stem.substr(begin, end - begin + 1) + ".pdf";
}

std::unordered_set<std::string_view> root_ids(json::Value const& root)
{
    std::unordered_set<std::string_view> ids;
    auto const* children = root.find("children");
    if (!children || !children->is_array())
        return ids;
    ids.reserve(children->size());
    for (auto const& child : children->as_array()) {
        auto const* id = child.find("id");
        if (id && id->is_string())
            ids.insert(id->as_string());
    }
    return ids;
}

}
