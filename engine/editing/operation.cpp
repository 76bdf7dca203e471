/*
 * Converts operations, import entries and batches between JSON and the typed variant. One
 * function, for_each_key, holds the ordered key list of each kind, and the object reader, the
 * array reader, the compact writer and the value writer all walk it. Reading finds the kind from
 * its tag, makes an empty operation of that kind and fills the members during the walk; writing
 * walks a finished operation. The position of a kind in the variant is also its position in the
 * tag and name tables, so the three lists must keep the same order. Import entries stand outside
 * this scheme and spell out their keys in each function.
 */
#include "editing/operation.h"

#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/record.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <type_traits>
#include <utility>

namespace editing {

namespace {

// Kind names as the messages call them ("struct variant Operation::Insert"), in declared order.
constexpr std::string_view k_kind_names[] = {
    "SetDocumentSpec",
    "SetStudioData",
    "SetLayerState",
    "SetImageFill",
    "Import",
    "SetDeck",
    "RemoveDeck",
    "SetExportNames",
    "SetExportSelection",
    "RemoveExportSelection",
    "Insert",
    "Update",
    "Delete",
    "Move",
    "Copy",
    "Replace",
    "SetThemes",
    "SetVariables",
};
// This compares only the lengths. A name placed out of order still builds and then puts the wrong
// kind into the messages, because the same index is used for the tag, the name and the variant
// alternative.
static_assert(std::size(k_kind_names) == std::size(OPERATION_TAGS));

constexpr size_t k_kind_count = std::size(OPERATION_TAGS);

constexpr std::string_view k_import_entry_keys[] = { "parent", "node", "source", "index", "handle" };

constexpr std::string_view k_expect_operation = "internally tagged enum Operation";
constexpr std::string_view k_expect_tag = "variant identifier";
constexpr std::string_view k_expect_import_entry = "struct ImportEntry";
constexpr std::string_view k_expect_crop = "an array of four numbers";

// A key has the same type and presence in every kind that carries it, so its name decides how a
// JSON value member is read (an object or any value) and whether a text list may be left out.
bool is_object_key(std::string_view name)
{
    // Consulted only when the member is a json::Value; naming a key of another member type here
    // has no effect.
    return name == "patch" || name == "filenames" || name == "themes" || name == "variables";
}

bool is_defaulted_key(std::string_view name)
{
    // Each of these is the last key of the kinds that carry it: "unset" in Update, "remove" in
    // SetThemes and SetVariables. The array form depends on that, since it lets a list be left off
    // only at the last position.
    return name == "unset" || name == "remove";
}

// Calls visit(name, member) for every key of a kind, in declared order. This is the one place
// that lists the kinds' keys: reading, writing and the key lists of the messages all follow it.
template<typename Op, typename Visit> void for_each_key(Op& op, Visit&& visit)
{
    using T = std::remove_const_t<Op>;
    // The order of the visit calls is part of the format: it decides which array position fills
    // which member and the byte order of the compact text. T drops the const of Op, so the same
    // branches serve the readers, which pass a mutable operation, and the writers, which pass a
    // const one. No kind may have a key named "op", because the tag uses that name in the same
    // object.
    if constexpr (std::is_same_v<T, Operation::SetDocumentSpec>) {
        visit("section", op.section);
        visit("value", op.value);
    } else if constexpr (std::is_same_v<T, Operation::SetStudioData>) {
        visit("key", op.key);
        visit("value", op.value);
    } else if constexpr (std::is_same_v<T, Operation::SetLayerState>) {
        visit("nodeIds", op.node_ids);
        visit("visible", op.visible);
        visit("locked", op.locked);
    } else if constexpr (std::is_same_v<T, Operation::SetImageFill>) {
        visit("target", op.target);
        visit("fillIndex", op.fill_index);
        visit("url", op.url);
        visit("mode", op.mode);
        visit("crop", op.crop);
    } else if constexpr (std::is_same_v<T, Operation::Import>) {
        visit("entries", op.entries);
    } else if constexpr (std::is_same_v<T, Operation::SetDeck>) {
        visit("deck", op.deck);
    } else if constexpr (std::is_same_v<T, Operation::RemoveDeck>) {
        visit("id", op.id);
    } else if constexpr (std::is_same_v<T, Operation::SetExportNames>) {
        visit("filenames", op.filenames);
    } else if constexpr (std::is_same_v<T, Operation::SetExportSelection>) {
        visit("selection", op.selection);
    } else if constexpr (std::is_same_v<T, Operation::RemoveExportSelection>) {
        visit("id", op.id);
    } else if constexpr (std::is_same_v<T, Operation::Insert>) {
        visit("parent", op.parent);
        visit("node", op.node);
        visit("index", op.index);
        visit("handle", op.handle);
    } else if constexpr (std::is_same_v<T, Operation::Update>) {
        visit("target", op.target);
        visit("patch", op.patch);
        visit("unset", op.unset);
    } else if constexpr (std::is_same_v<T, Operation::Delete>) {
        visit("target", op.target);
    } else if constexpr (std::is_same_v<T, Operation::Move>) {
        visit("target", op.target);
        visit("parent", op.parent);
        visit("index", op.index);
    } else if constexpr (std::is_same_v<T, Operation::Copy>) {
        visit("target", op.target);
        visit("parent", op.parent);
        visit("index", op.index);
        visit("handle", op.handle);
    } else if constexpr (std::is_same_v<T, Operation::Replace>) {
        visit("target", op.target);
        visit("node", op.node);
        visit("handle", op.handle);
    } else if constexpr (std::is_same_v<T, Operation::SetThemes>) {
        visit("themes", op.themes);
        visit("remove", op.remove);
    } else if constexpr (std::is_same_v<T, Operation::SetVariables>) {
        visit("variables", op.variables);
        visit("remove", op.remove);
    } else {
        // The condition depends on T, so it is judged only if this branch is instantiated. A kind
        // added to the variant without a branch above therefore stops the build here.
        static_assert(!sizeof(T), "every kind lists its keys");
    }
}

template<size_t... I> constexpr auto kind_factories(std::index_sequence<I...>)
{
    return std::array<Operation::Kind (*)(), sizeof...(I)> { +[] {
        return Operation::Kind(std::in_place_index<I>);
    }... };
}

// A fresh operation of the kind at `index`, its members empty.
Operation::Kind make_kind(size_t index)
{
    // The index is not checked: it must be below k_kind_count, which holds for the results of
    // read_tag and for the loop in kind_keys. Index 13, for example, gives an empty Move.
    static constexpr auto factories = kind_factories(std::make_index_sequence<k_kind_count>());
    return factories[index]();
}

// The keys of each kind in declared order, for the messages.
std::span<std::string_view const> kind_keys(size_t index)
{
    // Built once, on the first call, by walking an empty operation of each kind and noting the
    // names, so the lists cannot drift from for_each_key. The table is static and the names are
    // string literals, so the returned span stays valid after the call. Index 13 gives "target",
    // "parent", "index".
    static auto const table = [] {
        std::array<std::vector<std::string_view>, k_kind_count> keys;
        for (size_t i = 0; i < k_kind_count; ++i) {
            auto kind = make_kind(i);
            std::visit(
                [&](auto& op) { for_each_key(op, [&](std::string_view name, auto&) { keys[i].push_back(name); }); },
                kind);
        }
        return keys;
    }();
    return table[index];
}

std::string kind_expectation(size_t index)
{
    return fmt::format("struct variant Operation::{}", k_kind_names[index]);
}

// ---- Reading values -----------------------------------------------------------------------------

Result<Crop> read_crop(json::Value const& value)
{
    if (!value.is_array())
        return record::invalid_type(value, k_expect_crop);
    // The length is settled before the loop indexes the array. The range of the numbers is not
    // looked at here.
    if (value.size() != 4)
        return record::invalid_length(value.size(), k_expect_crop);
    std::array<double, 4> numbers {};
    for (size_t i = 0; i < 4; ++i)
        numbers[i] = TRY(record::read_f64(value[i]));
    // Filled by position, whereas value_of writes x, y, width and height by name. The member order
    // of Crop has to match that order for a crop to survive writing and reading back.
    return Crop { numbers[0], numbers[1], numbers[2], numbers[3] };
}

// The first entry that fails ends the read and its error is passed on as it is, without the
// entry's position; the entries read so far are dropped.
Result<std::vector<ImportEntry>> read_entries(json::Value const& value)
{
    if (!value.is_array())
        return record::invalid_type(value, record::k_expect_sequence);
    std::vector<ImportEntry> entries;
    entries.reserve(value.size());
    for (auto const& item : value.as_array())
        entries.push_back(TRY(read_import_entry(item)));
    return entries;
}

// Reads a present value into a key's member by the key's type. An optional member takes null
// as none; every other type refuses null, except a key of value type, which holds it.
Result<void> read_value(std::string_view, json::Value const& value, std::string& out)
{
    out = TRY(record::read_string(value));
    return {};
}

Result<void> read_value(std::string_view name, json::Value const& value, json::Value& out)
{
    // "patch", "filenames", "themes" and "variables" must be objects, while "value" and "node"
    // take any JSON value, so a null there is kept as a value and does not count as absent.
    out = is_object_key(name) ? TRY(record::read_object(value)) : value;
    return {};
}

Result<void> read_value(std::string_view, json::Value const& value, std::vector<std::string>& out)
{
    out = TRY(record::read_strings(value));
    return {};
}

// No kind has a plain bool, number or crop member. These three overloads are reached with the
// inner type of an optional, from the template below or from the object form.
Result<void> read_value(std::string_view, json::Value const& value, bool& out)
{
    out = TRY(record::read_bool(value));
    return {};
}

Result<void> read_value(std::string_view, json::Value const& value, uint64_t& out)
{
    out = TRY(record::read_u64(value));
    return {};
}

Result<void> read_value(std::string_view, json::Value const& value, Crop& out)
{
    out = TRY(read_crop(value));
    return {};
}

Result<void> read_value(std::string_view, json::Value const& value, std::vector<ImportEntry>& out)
{
    out = TRY(read_entries(value));
    return {};
}

Result<void> read_value(std::string_view, json::Value const& value, collections::Deck& out)
{
    out = TRY(collections::read_deck(value));
    return {};
}

Result<void> read_value(std::string_view, json::Value const& value, collections::ExportSelection& out)
{
    out = TRY(collections::read_export_selection(value));
    return {};
}

// Used by the array form, where null is the way to leave an optional position empty. The value is
// read into a local first, so a failed read leaves the member as it was. The overload for T has to
// be declared above this template: types such as bool and uint64_t bring no namespace to search
// when it is instantiated, so a later overload would not be found.
template<typename T> Result<void> read_value(std::string_view name, json::Value const& value, std::optional<T>& out)
{
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T inner {};
    TRY(read_value(name, value, inner));
    out = std::move(inner);
    return {};
}

// Lets the object form tell optional members apart at compile time. Testing for a value_type would
// not do, since vectors have one too.
template<typename T> struct IsOptional : std::false_type {
};
template<typename T> struct IsOptional<std::optional<T>> : std::true_type {
};

// ---- Reading operations -------------------------------------------------------------------------

Result<size_t> read_tag(json::Value const& tag)
{
    if (!tag.is_string())
        return record::invalid_type(tag, k_expect_tag);
    // The match is exact, case included. The position found is the variant index of the kind:
    // "delete" gives 12.
    auto const found = std::find(std::begin(OPERATION_TAGS), std::end(OPERATION_TAGS), tag.as_string());
    if (found == std::end(OPERATION_TAGS))
        return record::unknown_variant(tag.as_string(), OPERATION_TAGS);
    return static_cast<size_t>(found - std::begin(OPERATION_TAGS));
}

// The object form: "op" anywhere, every other key one of the kind's.
Result<Operation> read_object_form(json::Value const& value)
{
    auto const* tag = value.find("op");
    if (!tag)
        return record::missing_field("op");
    // The tag comes before the other keys because it decides which of them are allowed.
    size_t const index = TRY(read_tag(*tag));
    Operation operation { make_kind(index) };
    std::string const expectation = kind_expectation(index);
    // "op" is taken out first: it is not in the key list of any kind, so with Unknown::Refuse it
    // would be refused as an unknown key.
    record::Fields fields(value.without("op"), expectation, kind_keys(index), record::Unknown::Refuse);
    auto const read_key = [&](std::string_view name, auto& member) {
        using Member = std::remove_cvref_t<decltype(member)>;
        // The presence rule follows from the member: an optional member may be absent or null, a
        // string list named by is_defaulted_key may be absent, and everything else is required.
        // The choice is made at compile time because each branch compiles only for its own member
        // types.
        if constexpr (IsOptional<Member>::value) {
            using Inner = typename Member::value_type;
            member = fields.optional(name, [&](json::Value const& item) -> Result<Inner> {
                Inner inner {};
                TRY(read_value(name, item, inner));
                return inner;
            });
        } else {
            if constexpr (std::is_same_v<Member, std::vector<std::string>>) {
                // The name matters as well as the type: "nodeIds" is also a string list, but it is
                // required.
                if (is_defaulted_key(name)) {
                    member = fields.defaulted_strings(name);
                    return;
                }
            }
            member = fields.required(name, [&](json::Value const& item) -> Result<Member> {
                Member inner {};
                TRY(read_value(name, item, inner));
                return inner;
            });
        }
    };
    std::visit([&](auto& op) { for_each_key(op, read_key); }, operation.kind);
    // The calls above return no error of their own, so a failure in any key surfaces only here. It
    // must come after the whole walk, and the operation must not be used before it succeeds.
    TRY(fields.finish());
    return operation;
}

// The array form: the tag, then the kind's keys by position.
Result<Operation> read_array_form(json::Value const& value)
{
    auto const items = value.as_array();
    // An empty array has no tag, so it gets the same message as an object without "op".
    if (items.empty())
        return record::missing_field("op");
    size_t const index = TRY(read_tag(items[0]));
    Operation operation { make_kind(index) };
    auto const keys = kind_keys(index);
    // Counts the values after the tag, and the length messages below use this count too:
    // ["delete","a","b"] is reported as length 2.
    size_t const given = items.size() - 1;

    std::optional<Error> failure;
    // The walk over the keys cannot be stopped early. Once either flag is set the remaining calls
    // do nothing, which also keeps the first failure from being overwritten.
    bool too_short = false;
    size_t position = 0;
    auto const read_key = [&](std::string_view name, auto& member) {
        size_t const at = position++;
        if (failure || too_short)
            return;
        // For Update, with keys target, patch and unset, ["update","a",{}] gives two values:
        // positions 0 and 1 are read, and position 2 is the last and defaulted, so unset stays
        // empty. For Move, ["move","a","b"] is too short, because index is optional but not
        // defaulted; it has to be written as ["move","a","b",null]. The object form, by contrast,
        // lets index be absent.
        if (at < given) {
            auto result = read_value(name, items[1 + at], member);
            if (result.is_error())
                failure = result.release_error();
            return;
        }
        // A defaulted list at the end may be left off; every other position must be filled.
        if (!(at + 1 == keys.size() && is_defaulted_key(name)))
            too_short = true;
    };
    std::visit([&](auto& op) { for_each_key(op, read_key); }, operation.kind);
    // A bad value is reported ahead of a wrong count: ["move",5] fails on the type of target, not
    // on the two values that are not there.
    if (failure)
        return *failure;
    if (too_short || given > keys.size()) {
        // keys.back() needs a non-empty list, so every kind must have at least one key. With a
        // defaulted tail both lengths are named, as in "struct variant Operation::Update with 2 or
        // 3 elements"; otherwise one is, as in "struct variant Operation::Delete with 1 element".
        bool const defaulted_tail = is_defaulted_key(keys.back());
        auto const expectation = defaulted_tail
            ? fmt::format("{} with {} or {} elements", kind_expectation(index), keys.size() - 1, keys.size())
            : fmt::format("{} with {} element{}", kind_expectation(index), keys.size(), keys.size() == 1 ? "" : "s");
        return record::invalid_length(given, expectation);
    }
    return operation;
}

// ---- Writing ------------------------------------------------------------------------------------

json::Value strings_value(std::vector<std::string> const& strings)
{
    std::vector<json::Value> items;
    items.reserve(strings.size());
    for (auto const& text : strings)
        items.emplace_back(text);
    return json::Value::array(std::move(items));
}

// The value_of overloads give the plain JSON value of a member by its type. to_json uses them for
// every key, the compact writer only for keys whose inner order need not be kept.
json::Value value_of(std::string const& text)
{
    return json::Value(text);
}
json::Value value_of(json::Value const& value)
{
    return value;
}
json::Value value_of(std::vector<std::string> const& strings)
{
    return strings_value(strings);
}
json::Value value_of(bool flag)
{
    return json::Value(flag);
}
json::Value value_of(uint64_t number)
{
    return json::Value(number);
}
json::Value value_of(Crop const& crop)
{
    return json::Value::array(
        { json::Value(crop.x), json::Value(crop.y), json::Value(crop.width), json::Value(crop.height) });
}
// Serves the value form only. The compact text must not go through here, because an entry turned
// into a JSON value loses its declared key order.
json::Value value_of(std::vector<ImportEntry> const& entries)
{
    std::vector<json::Value> items;
    items.reserve(entries.size());
    for (auto const& entry : entries)
        items.push_back(to_json(entry));
    return json::Value::array(std::move(items));
}
json::Value value_of(collections::Deck const& deck)
{
    return collections::to_json(deck);
}
json::Value value_of(collections::ExportSelection const& selection)
{
    return collections::to_json(selection);
}
// None becomes null, so the key itself stays in the output. As with the optional read_value, the
// overloads it calls have to be declared above it.
template<typename T> json::Value value_of(std::optional<T> const& value)
{
    return value ? value_of(*value) : json::Value();
}

// Compact text of the keys whose records keep their declared order inside; every other key is
// a plain JSON value, written compact with its object keys in ascending byte order.
template<typename T> void write_key(json::RecordWriter& writer, std::string_view name, T const& member)
{
    // Decks, selections and import entries arrive as finished text and are put in with field_json,
    // which keeps their inner order. Sending one of them through value_of would sort its keys and
    // so change the bytes of the batch.
    if constexpr (std::is_same_v<T, collections::Deck> || std::is_same_v<T, collections::ExportSelection>) {
        writer.field_json(name, collections::write_compact(member));
    } else if constexpr (std::is_same_v<T, std::vector<ImportEntry>>) {
        std::string text = "[";
        for (size_t i = 0; i < member.size(); ++i) {
            if (i > 0)
                text += ',';
            text += write_compact(member[i]);
        }
        text += ']';
        writer.field_json(name, text);
    } else {
        writer.field(name, value_of(member));
    }
}

}

// for_each_key does not cover import entries. A new key has to be added here, in
// k_import_entry_keys, and in both the compact and the value writer for entries. As in the object
// form, the members count only once finish() has succeeded.
Result<ImportEntry> read_import_entry(json::Value const& value)
{
    record::Fields fields(value, k_expect_import_entry, k_import_entry_keys, record::Unknown::Refuse);
    ImportEntry entry;
    entry.parent = fields.required_string("parent");
    entry.node = fields.required_value("node");
    entry.source = fields.optional_string("source");
    entry.index = fields.optional_u64("index");
    entry.handle = fields.optional_string("handle");
    TRY(fields.finish());
    return entry;
}

// The JSON type alone picks the form; objects and arrays give the same typed operation, and any
// other type is refused before a tag is looked for.
Result<Operation> read_operation(json::Value const& value)
{
    if (value.is_object())
        return read_object_form(value);
    if (value.is_array())
        return read_array_form(value);
    return record::invalid_type(value, k_expect_operation);
}

Result<Batch> read_batch(json::Value const& value)
{
    if (!value.is_array())
        return record::invalid_type(value, record::k_expect_sequence);
    Batch batch;
    batch.reserve(value.size());
    for (auto const& item : value.as_array())
        batch.push_back(TRY(read_operation(item)));
    return batch;
}

Result<Batch> parse_batch(std::string_view text)
{
    // The whole text is parsed before the first operation is read, so a syntax error near the end
    // is reported ahead of a bad operation at the start.
    auto const value = TRY(json::read_strict(text, json::DuplicateKeys::Refuse));
    return read_batch(value);
}

std::string write_compact(Operation const& operation)
{
    json::RecordWriter writer;
    // The tag is not among the keys of for_each_key, so it is written separately, and first, to
    // lead the record. A Move without an index gives
    // {"op":"move","target":"a","parent":"b","index":null}.
    writer.field("op", json::Value(operation.tag()));
    std::visit(
        [&](auto const& op) {
            for_each_key(op, [&](std::string_view name, auto const& member) { write_key(writer, name, member); });
        },
        operation.kind);
    return std::move(writer).finish();
}

// Joins the text of each operation without spaces; the comma goes before every element but the
// first, so an empty batch gives [].
std::string write_compact(std::span<Operation const> batch)
{
    std::string text = "[";
    for (size_t i = 0; i < batch.size(); ++i) {
        if (i > 0)
            text += ',';
        text += write_compact(batch[i]);
    }
    text += ']';
    return text;
}

std::string write_compact(ImportEntry const& entry)
{
    json::RecordWriter writer;
    writer.field("parent", json::Value(entry.parent));
    writer.field("node", entry.node);
    // Only "source" is dropped when it holds none; "index" and "handle" are written as null.
    // Reading takes absent and null alike, so the entry comes back equal either way.
    if (entry.source)
        writer.field("source", json::Value(*entry.source));
    writer.field("index", value_of(entry.index));
    writer.field("handle", value_of(entry.handle));
    return std::move(writer).finish();
}

// The members are gathered in declared order, but the object holds its keys in ascending byte
// order, so a Move comes out as "index", "op", "parent", "target". Text made from this value
// therefore differs from write_compact and cannot stand in for it where the bytes matter.
json::Value to_json(Operation const& operation)
{
    std::vector<json::Member> members;
    members.push_back({ "op", json::Value(operation.tag()) });
    std::visit(
        [&](auto const& op) {
            for_each_key(op, [&](std::string_view name, auto const& member) {
                members.push_back({ std::string(name), value_of(member) });
            });
        },
        operation.kind);
    return json::Value::object(std::move(members));
}

json::Value to_json(std::span<Operation const> batch)
{
    std::vector<json::Value> items;
    items.reserve(batch.size());
    for (auto const& operation : batch)
        items.push_back(to_json(operation));
    return json::Value::array(std::move(items));
}

json::Value to_json(ImportEntry const& entry)
{
    std::vector<json::Member> members {
        { "parent", json::Value(entry.parent) },
        { "node", entry.node },
        { "index", value_of(entry.index) },
        { "handle", value_of(entry.handle) },
    };
    // Appending "source" last is harmless, because the finished object orders its keys itself.
    if (entry.source)
        members.push_back({ "source", json::Value(*entry.source) });
    return json::Value::object(std::move(members));
}

}
