/*
 * Reads, checks and replaces the working data kept beside a document's node tree. The reading
 * side, read() and view(), puts defaults in place of what is missing or of the wrong type and does
 * not fail. The writing side runs in two steps: plan() turns a request into a batch holding one
 * whole new member value, and set() later checks that value and puts it into the root. Planning
 * therefore leaves most value errors to set(). No state is kept between calls; the pointers, spans
 * and string views that the helpers pass around refer into the root or value they were given,
 * which must stay unchanged while they are used.
 */
#include "editing/studio.h"

#include "document/expansion.h"
#include "document/metadata.h"
#include "foundation/clock.h"
#include "foundation/crypto.h"
#include "foundation/json_writer.h"
#include "foundation/record.h"
#include "foundation/utf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <iterator>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace studio {

namespace {

// set() refuses a key outside this list, and check() relies on that. A key added here also needs
// its own branch in check(), or it runs into the VERIFY there.
constexpr std::string_view k_keys[] = { "notes", "guides", "comments", "templates" };

// ---- Reading ------------------------------------------------------------------------------------

json::Value array_or_empty(json::Value const* value)
{
    // Missing and wrongly typed members end up alike, so callers can go on to as_array() without a
    // test of their own.
    return value && value->is_array() ? *value : json::Value::empty_array();
}

json::Value template_summary(json::Value const& record)
{
    // A member that is missing (or a record that is no object) shows as null.
    return json::Value::object({
        { "height", record["height"] },
        { "id", record["id"] },
        { "name", record["name"] },
        { "width", record["width"] },
    });
}

// The path's first segment: an instance path is looked up by its instance's id.
std::string_view first_segment(std::string_view path)
{
    // Without a "/" find gives npos and substr keeps the whole text: "a" stays "a", while
    // "inst/label" gives "inst".
    return path.substr(0, path.find('/'));
}

// Visits the stored subtree under `node` (itself included) depth first in document order, until
// `visit` answers true; answers whether it did.
template<typename Visit> bool walk_stored(json::Value const& node, Visit&& visit)
{
    // An explicit stack takes the place of recursion, so deeply nested nodes do not use up the
    // call stack. It holds pointers into the tree, so `visit` must not change the tree.
    std::vector<json::Value const*> pending { &node };
    while (!pending.empty()) {
        auto const* current = pending.back();
        pending.pop_back();
        // A node is visited before its children are queued, so a match on a parent ends the walk
        // without looking below it.
        if (visit(*current))
            return true;
        auto const* children = current->find("children");
        if (!children || !children->is_array())
            continue;
        auto const items = children->as_array();
        // Children are pushed last to first because the stack pops from the end: for A, B the
        // pushes are B, A, and A with its whole subtree is visited before B. Testing i before the
        // decrement lets the unsigned index stop at zero without wrapping.
        for (size_t i = items.size(); i-- > 0;)
            pending.push_back(&items[i]);
    }
    return false;
}

// The span points into `root`. A root without a "children" array gives an empty span, so the loops
// over it run zero times.
std::span<json::Value const> top_level(json::Value const& root)
{
    auto const* children = root.find("children");
    if (!children || !children->is_array())
        return {};
    return children->as_array();
}

// Node id to the id of the top-level node that holds it; an id met twice keeps its first slide.
// The views refer to strings inside the root.
std::unordered_map<std::string_view, std::string_view> slides_by_node(json::Value const& root)
{
    std::unordered_map<std::string_view, std::string_view> slides;
    for (auto const& slide : top_level(root)) {
        auto const slide_id = slide["id"].get_string();
        // A slide without a string id has nothing to map to, so its nodes are left out of the map,
        // unless another slide holds the same ids.
        if (!slide_id)
            continue;
        walk_stored(slide, [&](json::Value const& node) {
            // The walk starts at the slide itself, so a slide's id normally maps to itself; view()
            // uses that to recognise an id that is still top-level. try_emplace leaves an earlier
            // entry alone, which makes the first slide win.
            if (auto const id = node["id"].get_string())
                slides.try_emplace(*id, *slide_id);
            return false;
        });
    }
    return slides;
}

// ---- Checks -------------------------------------------------------------------------------------

bool blank(std::string_view text)
{
    return utf::trim_white_space(text).empty();
}

// A string of at most `max_bytes` that is not blank (so also not empty).
bool filled_text(json::Value const& value, size_t max_bytes)
{
    auto const text = value.get_string();
    // The length test comes before the trim, so no more than `max_bytes` bytes are ever trimmed.
    return text && text->size() <= max_bytes && !blank(*text);
}

// Ids of one list: each a filled string of at most 96 bytes, none given twice (compared byte
// for byte). The views refer to strings inside the checked value.
class DistinctIds {
public:
    bool take(json::Value const& id)
    {
        if (!filled_text(id, MAX_RECORD_ID_BYTES))
            return false;
        // insert() reports false for an id already in the set. A malformed id and a repeated one
        // thus give the same answer, and callers have one message for both. as_string() is sound
        // here because filled_text has established that the id is a string.
        return m_seen.insert(id.as_string()).second;
    }

private:
    std::unordered_set<std::string_view> m_seen;
};

// An entry that is no object yields null for "id" and is refused by the id test, so it needs no
// type test of its own. Members not named here are left unexamined.
Result<void> check_guides(json::Value const& value)
{
    if (!value.is_array())
        return Error("Guides must be an array");
    if (value.size() > MAX_GUIDES)
        return Error("Keep at most 256 guides");
    DistinctIds ids;
    for (auto const& guide : value.as_array()) {
        if (!ids.take(guide["id"]))
            return Error("Guide IDs must be distinct");
        auto const axis = guide["axis"].get_string();
        if (!axis || (*axis != "x" && *axis != "y"))
            return Error("Guide axis must be x or y");
        auto const position = guide["position"].get_number();
        // The finite test is needed beside the range test: a NaN compares false with the limit and
        // would otherwise pass. Both ends are allowed, so -1e9 and 1e9 are valid positions.
        if (!position || !std::isfinite(*position) || std::fabs(*position) > MAX_GUIDE_POSITION)
            return Error("Invalid guide position");
        // A slide id of another type counts as none.
        if (auto const root = guide["rootId"].get_string();
            root && (root->empty() || root->size() > MAX_SLIDE_ID_BYTES))
            return Error("Invalid guide slide ID");
    }
    return {};
}

// Looks at the list alone, without the document: whether a target or slide still exists is not
// tested, so comments on deleted nodes can be stored again. view() works out that state when the
// comments are shown.
Result<void> check_comments(json::Value const& value)
{
    if (!value.is_array())
        return Error("Comments must be an array");
    if (value.size() > MAX_COMMENTS)
        return Error("Keep at most 1,000 comments");
    DistinctIds ids;
    for (auto const& comment : value.as_array()) {
        if (!ids.take(comment["id"]))
            return Error("Comment IDs must be distinct");
        if (!filled_text(comment["text"], MAX_COMMENT_BYTES) || !filled_text(comment["target"], MAX_SLIDE_ID_BYTES))
            return Error("Comment text and target are required");
        if (!comment["resolved"].is_bool())
            return Error("Comment resolution must be true or false");
        // The author must be a string but may be empty, unlike the text and target, which
        // filled_text refuses when blank.
        auto const author = comment["author"].get_string();
        if (!author || author->size() > MAX_AUTHOR_BYTES)
            return Error("Invalid comment author");
        // Left out when no slide held the target; when present it must name one.
        if (auto const* root = comment.find("root"); root && !filled_text(*root, MAX_SLIDE_ID_BYTES))
            return Error("Invalid comment slide ID");
    }
    return {};
}

// Slide ids are checked for length only and not looked up in the document, so a note may outlast
// its slide. An empty note is valid; a null one is not.
Result<void> check_notes(json::Value const& value)
{
    if (!value.is_object())
        return Error("Notes must be an object");
    if (value.size() > MAX_NOTES)
        return Error("Keep at most 512 slide notes");
    // Members come in ascending byte order of their names.
    for (auto const& [slide, note] : value.as_object()) {
        if (slide.empty() || slide.size() > MAX_SLIDE_ID_BYTES)
            return Error("Invalid notes slide ID");
        auto const text = note.get_string();
        if (!text || text->size() > MAX_NOTE_BYTES)
            return Error("Slide notes must be text up to 64,000 bytes");
    }
    return {};
}

// ---- Template clipboards ------------------------------------------------------------------------
//
// A template keeps its slide as a clipboard payload. The payload is read with the clipboard's
// own rules, which check shape and types only: an object with exactly its keys (or an array of
// their values in key order), every key of the payload required, and in each entry "raw",
// "source" and "parent" optional.

constexpr std::string_view k_clipboard_fields[] = {
    "format",
    "version",
    "sourceDocumentId",
    "sourceRevision",
    "nodes",
    "assets",
};
// The order matters as well as the names: the array form holds its values in this order, and
// read_entry picks them by fixed index, such as "resolved" at 2 and "matrix" at 3. Moving a name
// here means changing those indexes too.
constexpr std::string_view k_entry_fields[] = {
    "raw",
    "source",
    "resolved",
    "matrix",
    "parentMatrix",
    "parent",
    "width",
    "height",
};
constexpr std::string_view k_expect_clipboard = "struct Clipboard";
// The 6 here and the 8 in k_expect_entry_items are written by hand and must follow the lengths of
// the two field lists.
constexpr std::string_view k_expect_clipboard_items = "struct Clipboard with 6 elements";
constexpr std::string_view k_expect_entry = "struct ClipboardEntry";
constexpr std::string_view k_expect_entry_items = "struct ClipboardEntry with 8 elements";
constexpr std::string_view k_expect_matrix = "an array of length 6";
constexpr std::string_view k_expect_fewer = "fewer elements in array";
constexpr std::string_view k_expect_u32 = "u32";

// What a template needs of its payload once the payload reads.
struct Clipboard {
    // The format and version are kept as read. read_clipboard takes any string and any u32;
    // comparing them with the supported ones is left to one_slide.
    std::string format;
    uint32_t version { 0 };
    // The "resolved" node of each entry.
    std::vector<json::Value> resolved;
};

Result<uint32_t> read_u32(json::Value const& value)
{
    // The limit is inclusive: 4294967295 is accepted, while 4294967296 is an integer out of range
    // and gets the invalid value message. A value of another type, such as a string, gets the
    // invalid type message.
    if (value.is_unsigned() && value.as_unsigned() <= std::numeric_limits<uint32_t>::max())
        return static_cast<uint32_t>(value.as_unsigned());
    if (value.is_integer())
        return record::invalid_value(value, k_expect_u32);
    return record::invalid_type(value, k_expect_u32);
}

// A six-number transform.
Result<void> check_matrix(json::Value const& value)
{
    if (!value.is_array())
        return record::invalid_type(value, k_expect_matrix);
    if (value.size() != 6)
        return record::invalid_length(value.size(), k_expect_matrix);
    for (auto const& number : value.as_array())
        TRY(record::read_f64(number));
    return {};
}

Result<void> check_assets(json::Value const& value)
{
    if (!value.is_object())
        return record::invalid_type(value, record::k_expect_map);
    for (auto const& member : value.as_object())
        TRY(record::read_string(member.value));
    return {};
}

// In the array form every position has to be filled, so an absent string is written as null.
Result<void> check_optional_string(json::Value const& value)
{
    if (!value.is_null())
        TRY(record::read_string(value));
    return {};
}

// An array form must hold exactly the record's values: too few is refused by the index of the
// first missing one, too many by the array's length.
Result<std::span<json::Value const>> items_of(json::Value const& value, size_t count, std::string_view expect_items)
{
    // The caller must already have tested that the value is an array. The exact count established
    // here is what keeps the callers' fixed indexes, up to items[7], in range.
    auto const items = value.as_array();
    if (items.size() < count)
        return record::invalid_length(items.size(), expect_items);
    if (items.size() > count)
        return record::invalid_length(items.size(), k_expect_fewer);
    return items;
}

// The "resolved" node of one clipboard entry.
Result<json::Value> read_entry(json::Value const& value)
{
    if (value.is_object()) {
        // The field calls below return no error themselves; problems surface at finish(). What
        // they return may be used only after finish() has succeeded. A key outside k_entry_fields
        // is a failure too.
        record::Fields fields(value, k_expect_entry, k_entry_fields, record::Unknown::Refuse);
        fields.optional_value("raw");
        fields.optional_string("source");
        auto resolved = fields.required_value("resolved");
        // The reader has to return some value, so it answers true; the result is dropped and just
        // the failure counts.
        fields.required("matrix", [](json::Value const& matrix) -> Result<bool> {
            TRY(check_matrix(matrix));
            return true;
        });
        fields.required("parentMatrix", [](json::Value const& matrix) -> Result<bool> {
            TRY(check_matrix(matrix));
            return true;
        });
        fields.optional_string("parent");
        fields.required_f64("width");
        fields.required_f64("height");
        TRY(fields.finish());
        return resolved;
    }
    if (!value.is_array())
        return record::invalid_type(value, k_expect_entry);
    // Positions 0 and 2, "raw" and "resolved", get no check because any JSON value is allowed
    // there, as in the object form.
    auto const items = TRY(items_of(value, std::size(k_entry_fields), k_expect_entry_items));
    TRY(check_optional_string(items[1]));
    TRY(check_matrix(items[3]));
    TRY(check_matrix(items[4]));
    TRY(check_optional_string(items[5]));
    TRY(record::read_f64(items[6]));
    TRY(record::read_f64(items[7]));
    return items[2];
}

// An empty array reads successfully as no entries; that a template needs exactly one is decided in
// one_slide. The first entry that fails ends the reading with its message.
Result<std::vector<json::Value>> read_entries(json::Value const& value)
{
    if (!value.is_array())
        return record::invalid_type(value, record::k_expect_sequence);
    std::vector<json::Value> resolved;
    resolved.reserve(value.size());
    for (auto const& entry : value.as_array())
        resolved.push_back(TRY(read_entry(entry)));
    return resolved;
}

// The object and array forms must accept the same data, so a change to one branch has to be made
// in the other. The document id, revision and assets are read for their types alone and not kept.
Result<Clipboard> read_clipboard(json::Value const& value)
{
    Clipboard clipboard;
    if (value.is_object()) {
        record::Fields fields(value, k_expect_clipboard, k_clipboard_fields, record::Unknown::Refuse);
        clipboard.format = fields.required_string("format");
        clipboard.version = fields.required("version", read_u32);
        fields.required_string("sourceDocumentId");
        fields.required_u64("sourceRevision");
        clipboard.resolved = fields.required("nodes", read_entries);
        fields.required("assets", [](json::Value const& assets) -> Result<bool> {
            TRY(check_assets(assets));
            return true;
        });
        // The members assigned above count only once this succeeds; before it, `clipboard` may
        // hold placeholders for fields that failed.
        TRY(fields.finish());
        return clipboard;
    }
    if (!value.is_array())
        return record::invalid_type(value, k_expect_clipboard);
    auto const items = TRY(items_of(value, std::size(k_clipboard_fields), k_expect_clipboard_items));
    clipboard.format = TRY(record::read_string(items[0]));
    clipboard.version = TRY(read_u32(items[1]));
    TRY(record::read_string(items[2]));
    TRY(record::read_u64(items[3]));
    clipboard.resolved = TRY(read_entries(items[4]));
    TRY(check_assets(items[5]));
    return clipboard;
}

bool one_slide(Clipboard const& clipboard)
{
    // The size test must stay ahead of front(), which is undefined on an empty vector. The last
    // comparison is between optionals, so a node without a string "type" is simply unequal.
    return clipboard.format == CLIPBOARD_FORMAT && clipboard.version == 1 && clipboard.resolved.size() == 1
        && clipboard.resolved.front()["type"].get_string() == std::optional<std::string_view>("frame");
}

bool template_side(json::Value const& value)
{
    auto const side = value.get_number();
    // Zero is refused and 100,000 accepted. NaN fails both comparisons and infinity the second, so
    // no separate finite test is needed.
    return side && *side > 0 && *side <= MAX_TEMPLATE_SIDE;
}

Result<void> check_templates(json::Value const& value)
{
    if (!value.is_array())
        return Error("Templates must be an array");
    if (value.size() > MAX_TEMPLATES)
        return Error("Keep at most 64 templates");
    DistinctIds ids;
    for (auto const& record : value.as_array()) {
        if (!ids.take(record["id"]) || !filled_text(record["name"], MAX_TEMPLATE_NAME_BYTES))
            return Error("Template names and distinct IDs are required");
        // The payload must read before one_slide can judge it. A malformed payload therefore fails
        // with the reader's own message, and a well-formed one with the wrong content gets the
        // message below.
        auto const clipboard = TRY(read_clipboard(record["clipboard"]));
        if (!one_slide(clipboard))
            return Error("A template needs one slide");
        if (!template_side(record["width"]) || !template_side(record["height"]))
            return Error("Invalid template dimensions");
    }
    return {};
}

Result<void> check(std::string_view key, json::Value const& value)
{
    if (key == "guides")
        return check_guides(value);
    if (key == "comments")
        return check_comments(value);
    if (key == "notes")
        return check_notes(value);
    // set() has already turned unknown keys away, so any other key here is a programming error
    // rather than bad input.
    VERIFY(key == "templates");
    return check_templates(value);
}

// Comments as they are stored: without what only the display adds.
json::Value stored_comments(json::Value const& comments)
{
    // A list that came from view() can be written back as it is: the two derived members are
    // dropped, so they cannot go stale in the document.
    std::vector<json::Value> stored;
    stored.reserve(comments.size());
    for (auto const& comment : comments.as_array())
        stored.push_back(comment.is_object() ? comment.without("rootId").without("removed") : comment);
    return json::Value::array(std::move(stored));
}

}

json::Value read(json::Value const& root)
{
    json::Value const* tessary = metadata::settings(root);
    // Covers both a document without settings and settings without the member, giving null for
    // either.
    auto const member = [&](std::string_view key) { return tessary ? tessary->find(key) : nullptr; };

    auto const* notes = member("notes");
    std::vector<json::Value> templates;
    if (auto const* stored = member("templates"); stored && stored->is_array()) {
        templates.reserve(stored->size());
        for (auto const& record : stored->as_array())
            templates.push_back(template_summary(record));
    }
    return json::Value::object({
        { "comments", array_or_empty(member("comments")) },
        { "guides", array_or_empty(member("guides")) },
        { "notes", notes && notes->is_object() ? *notes : json::Value::empty_object() },
        { "templates", json::Value::array(std::move(templates)) },
    });
}

json::Value view(json::Value const& root)
{
    auto data = read(root);
    auto const& comments = data["comments"];
    // Without comments there is nothing to complete, and the walk over the whole tree is saved.
    if (comments.size() == 0)
        return data;

    // Built once for all comments, so the tree is walked a single time instead of once per comment
    // as slide_of would do.
    auto const slides = slides_by_node(root);
    auto const slide_of_node = [&](std::string_view id) -> std::optional<std::string_view> {
        auto const found = slides.find(id);
        if (found == slides.end())
            return std::nullopt;
        return found->second;
    };

    std::vector<json::Value> shown;
    shown.reserve(comments.size());
    for (auto const& comment : comments.as_array()) {
        if (!comment.is_object()) {
            shown.push_back(comment);
            continue;
        }
        auto const target = comment["target"].get_string().value_or(std::string_view());
        auto const slide = slide_of_node(first_segment(target));
        // Stays null when no slide can be named. Take target "t" and stored root "s1". If "t" now
        // sits in "s2", the result is "s2" and not removed; if "t" is gone but "s1" remains, it is
        // "s1" and removed; if both are gone, it is null and removed. The stored id must map to
        // itself, since a former slide now nested in another one maps to that other slide.
        json::Value root_id;
        if (slide) {
            root_id = json::Value(*slide);
        } else if (auto const stored = comment["root"].get_string(); stored && slide_of_node(*stored) == stored) {
            // The slide that held the target is still a top-level node.
            root_id = json::Value(*stored);
        }
        shown.push_back(comment.with("removed", json::Value(!slide)).with("rootId", std::move(root_id)));
    }
    return data.with("comments", json::Value::array(std::move(shown)));
}

Result<void> set(json::Value& root, std::string_view key, json::Value const& value)
{
    // This test has to come before check(), which stops on a key it does not know.
    if (std::find(std::begin(k_keys), std::end(k_keys), key) == std::end(k_keys))
        return Error("Unknown document setting");
    // Measured on the value as given, before display members are taken off comments, so these
    // count towards the limit.
    if (json::write_compact(value).size() > MAX_SETTING_BYTES)
        return Error("Document setting exceeds 8 MiB");
    TRY(check(key, value));

    static constexpr metadata::Checks k_checks {
        .metadata_not_object = "Document metadata must be an object",
        .settings_not_object = "Unsupported lumora metadata version",
        .version = metadata::VersionCheck::RequireOne,
        .unsupported_version = "Unsupported lumora metadata version",
    };
    auto const opened = TRY(metadata::open(root, k_checks));
    // The one line that changes `root`, placed after every step that can fail; that is how a
    // failure leaves the document untouched.
    root = opened.with_setting(root, key, key == "comments" ? stored_comments(value) : value);
    return {};
}

// Skips one_slide, so a payload with another format, another version or several nodes passes here
// although check_templates would refuse it.
Result<void> check_clipboard(json::Value const& value)
{
    TRY(read_clipboard(value));
    return {};
}

// Nothing is checked here; a bad key or value travels in the batch until set() meets it.
editing::Batch op(std::string_view key, json::Value value)
{
    return { editing::Operation { editing::Operation::SetStudioData { std::string(key), std::move(value) } } };
}

std::optional<std::string> slide_of(json::Value const& root, std::string_view path)
{
    auto const id = first_segment(path);
    for (auto const& slide : top_level(root)) {
        // The walk includes the slide itself, so a slide's own id leads back to that slide.
        // Comparing optionals keeps nodes without a string id from matching.
        bool const held
            = walk_stored(slide, [&](json::Value const& node) { return node["id"].get_string() == std::optional(id); });
        if (!held)
            continue;
        if (auto const slide_id = slide["id"].get_string())
            return std::string(*slide_id);
        return std::nullopt;
    }
    return std::nullopt;
}

// Compares the whole text and looks at top-level nodes alone: for a slide "s1", the path "s1/x" is
// false here, whereas slide_of resolves it to "s1".
bool root_exists(json::Value const& root, std::string_view id)
{
    for (auto const& slide : top_level(root)) {
        if (slide["id"].get_string() == std::optional(id))
            return true;
    }
    return false;
}

namespace {

// Used when the request carries no "author" string. A missing or unrecognised actor counts as the
// user.
std::string_view comment_author(json::Value const& request)
{
    auto const actor = request["actor"].get_string();
    if (actor == "mcp")
        return "Agent";
    if (actor == "chat")
        return "Chat";
    return "You";
}

Result<editing::Batch> plan_review(Document const& document, uint64_t revision, json::Value const& request)
{
    auto const& root = document.value();
    // read() guarantees an object for "notes" and an array for "comments", so the code below uses
    // them without type tests.
    auto const data = read(root);
    auto const action = request["action"].get_string();
    if (action == "notes") {
        auto const target = request["target"].get_string();
        if (!target)
            return Error("Choose a slide");
        if (!root_exists(root, *target))
            return Error(fmt::format("Presenter notes belong to a root slide, and {} is not one. To comment on an "
                                     "element, use action `add`",
                *target));
        // Sets one slide's entry and carries the other notes along, because the operation replaces
        // the whole member. A request without "text" puts null here, which check_notes refuses
        // when the batch is applied.
        return op("notes", data["notes"].with(*target, request["text"]));
    }
    static constexpr std::string_view k_actions[] = { "add", "update", "resolve", "reopen", "delete" };
    if (!action || std::find(std::begin(k_actions), std::end(k_actions), *action) == std::end(k_actions))
        return Error("Choose add, update, resolve, reopen, delete, or notes");
    auto const stored = data["comments"].as_array();
    // A working copy of the full list: whichever action follows, all comments go back in the
    // operation, and one left out would be lost.
    std::vector<json::Value> comments(stored.begin(), stored.end());
    if (*action == "add") {
        auto const target = request["target"].get_string();
        if (!target)
            return Error("Select an element or slide");
        // Called for its failure alone: the target must name a node in the expanded tree, which
        // includes paths inside instances.
        TRY(document::expanded_node(document, *target));
        // The key goes in as JSON text, so the number 1 and the string "1" give different ids.
        // Since check_comments refuses a repeated id, repeating a request at the same revision
        // cannot store its comment twice.
        auto const id = crypto::sha256_hex(
            fmt::format("{}:{}:{}", json::write_compact(request["idempotencyKey"]), *target, revision));
        std::vector<json::Member> members {
            { "author", request["author"].is_string() ? request["author"] : json::Value(comment_author(request)) },
            { "created", clock_time::now() },
            { "id", id },
            { "resolved", false },
            { "target", *target },
            { "text", request["text"] },
        };
        // "root" is added only when a slide is found, since check_comments accepts a missing
        // "root" but refuses a null one.
        if (auto const slide = slide_of(root, *target))
            members.push_back({ "root", *slide });
        comments.push_back(json::Value::object(std::move(members)));
        return op("comments", json::Value::array(std::move(comments)));
    }
    // Both ids must be present before they are compared; otherwise a request without "commentId"
    // could match a comment without "id", null against null.
    auto const found = std::find_if(comments.begin(), comments.end(), [&](json::Value const& comment) {
        return comment.is_object() && comment.find("id") && request.find("commentId")
            && *comment.find("id") == *request.find("commentId");
    });
    // Must come before the branches below, since erasing or dereferencing the end iterator is
    // undefined.
    if (found == comments.end())
        return Error("Comment not found");
    // The action list above leaves just "resolve" and "reopen" for the last branch, so its
    // comparison gives true for the first and false for the second. Updates and state changes keep
    // the comment's place in the list.
    if (*action == "delete")
        comments.erase(found);
    else if (*action == "update")
        *found = found->with("text", request["text"]);
    else
        *found = found->with("resolved", *action == "resolve");
    return op("comments", json::Value::array(std::move(comments)));
}

}

// The revision matters only for the id of a new comment. A "set_guides" request without "guides"
// still gives a batch, carrying null, and fails in check_guides when applied.
Result<editing::Batch> plan(Document const& document, uint64_t revision, json::Value const& request)
{
    auto const method = request["method"].get_string();
    if (method == "set_guides")
        return op("guides", request["guides"]);
    if (method == "edit_review")
        return plan_review(document, revision, request);
    return Error("Unknown document editing method");
}

}
