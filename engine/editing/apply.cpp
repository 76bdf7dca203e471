#include "editing/apply.h"

#include "document/collections.h"
#include "document/component_imports.h"
#include "document/expansion.h"
#include "document/native.h"
#include "document/slides.h"
#include "document/summary.h"
#include "document/syntax.h"
#include "editing/executor.h"
#include "foundation/utf.h"

#include <algorithm>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace editing {

namespace {

using json::Value;

// What separates a deck's name from the slide's own in a slide name: "Q1 / Agenda".
constexpr std::string_view k_name_separator = " / ";

// Deleting slides and changing decks are what can leave a deck out of order on the canvas.
bool changes_slide_order(std::span<Operation const> operations)
{
    for (auto const& operation : operations) {
        if (operation.get_if<Operation::Delete>() || operation.get_if<Operation::SetDeck>())
            return true;
    }
    return false;
}

// The slides the batch placed itself: targets of replacements and of updates that set a position,
// as written.
std::unordered_set<std::string> placed_by_batch(std::span<Operation const> operations)
{
    std::unordered_set<std::string> placed;
    for (auto const& operation : operations) {
        if (auto const* replace = operation.get_if<Operation::Replace>())
            placed.insert(replace->target);
        else if (auto const* update = operation.get_if<Operation::Update>();
                 update && (update->patch.contains("x") || update->patch.contains("y")))
            placed.insert(update->target);
    }
    return placed;
}

std::vector<collections::Deck> decks_of(Value const& root)
{
    auto read = collections::read(root);
    if (read.is_error())
        return {};
    return std::move(read.value().decks);
}

// The name a slide takes when its heading or its deck's name changed under a name derived from
// them; the name as it is otherwise.
std::string followed_name(std::string_view name, Value const& before, Value const& after,
    std::span<collections::Deck const> old_decks, std::span<collections::Deck const> new_decks)
{
    std::optional<std::string> prefix;
    std::string tail(name);
    if (auto const at = name.rfind(k_name_separator); at != std::string_view::npos) {
        prefix = std::string(name.substr(0, at));
        tail = std::string(name.substr(at + k_name_separator.size()));
    }

    if (!before.same_as(after)) {
        // Most names do not carry the heading: the new one is looked for only when this one does.
        if (auto const old_heading = document::heading(before);
            old_heading && utf::trim_white_space(tail) == *old_heading) {
            if (auto const new_heading = document::heading(after); new_heading && *new_heading != *old_heading)
                tail = *new_heading;
        }
    }

    if (prefix) {
        auto const id = after["id"].as_string();
        bool renamed = false;
        for (auto const& deck : new_decks) {
            if (renamed)
                break;
            if (std::find(deck.node_ids.begin(), deck.node_ids.end(), id) == deck.node_ids.end())
                continue;
            for (auto const& old_deck : old_decks) {
                if (old_deck.id == deck.id && old_deck.name == *prefix && old_deck.name != deck.name) {
                    prefix = deck.name;
                    renamed = true;
                    break;
                }
            }
        }
    }
    return prefix ? fmt::format("{}{}{}", *prefix, k_name_separator, tail) : tail;
}

// Slide names that carry their heading ("Welcome") or their deck's name and heading
// ("Q1 / Agenda") follow both, unless the batch set the name itself.
void keep_slide_names(Value const& before, Value& after)
{
    auto const& old_roots = before["children"];
    auto const& new_roots = after["children"];
    if (!old_roots.is_array() || !new_roots.is_array())
        return;
    auto const old_decks = decks_of(before);
    auto const new_decks = decks_of(after);

    std::unordered_map<std::string_view, Value const*> old_by_id;
    for (auto const& root : old_roots.as_array()) {
        if (auto const id = root["id"].get_string())
            old_by_id.try_emplace(*id, &root);
    }

    std::vector<Value> roots(new_roots.as_array().begin(), new_roots.as_array().end());
    bool changed = false;
    for (auto& root : roots) {
        auto const id = root["id"].get_string();
        if (!id)
            continue;
        auto const found = old_by_id.find(*id);
        if (found == old_by_id.end())
            continue;
        auto const& old_root = *found->second;
        auto const name = root["name"].get_string();
        if (!(old_root["name"] == root["name"]) || root["reusable"] == Value(true) || !name)
            continue;
        auto followed = followed_name(*name, old_root, root, old_decks, new_decks);
        if (followed != *name) {
            root = root.with("name", Value(std::move(followed)));
            changed = true;
        }
    }
    if (changed)
        after = after.with("children", Value::array(std::move(roots)));
}

// Whether each root of the two documents expands on its own, and as it did in the other when
// it is the same value: neither holds component instances, so a root's expansion depends only
// on its own subtree and the variables it reads, which are the same in both.
bool roots_expand_alone(Document const& edited, Document const& original)
{
    return edited.facts().instances == 0 && original.facts().instances == 0
        && edited.value()["variables"] == original.value()["variables"]
        && edited.libraries().variables == original.libraries().variables;
}

enum class Census { Taken, Skipped };

// Every top-level root of the new document expands, or fails exactly as it did before the batch.
// Without the census, only the roots the batch changed are expanded, each on its own (see
// roots_expand_alone), and not even those whose expansion the batch's reader keeps; the callers
// decide when that answers as the census does.
Result<void> check_roots_with(Document const& edited, Document const& original, Census census, TreeReader* reader)
{
    auto const roots = edited.value()["children"].as_array();
    // Without the census, the roots at either end that the batch left shared are unchanged, and
    // only those between the ends are looked at.
    size_t first = 0;
    size_t last = roots.size();
    std::unordered_map<std::string_view, Value const*> old_roots;
    if (census == Census::Skipped) {
        auto const changed = document::changed_roots(original.value(), edited.value());
        first = changed.head;
        last = first + changed.after.size();
        for (auto const& root : changed.before)
            old_roots.try_emplace(root["id"].as_string(), &root);
    }
    for (size_t position = first; position < last; ++position) {
        auto const& root = roots[position];
        auto const id = root["id"].as_string();
        if (census == Census::Skipped) {
            // An unchanged root expands exactly as it did before the batch.
            if (auto const found = old_roots.find(id); found != old_roots.end() && found->second->same_as(root))
                continue;
            if (reader != nullptr && reader->keeps_expansion(edited.value(), position))
                continue;
        }
        auto expanded = census == Census::Skipped ? document::expands_alone(edited, id) : document::expands(edited, id);
        if (expanded.is_ok())
            continue;
        auto const now = expanded.error().full_text();
        auto const before = document::expands(original, id);
        if (before.is_error() && before.error().full_text() == now)
            continue;
        return Error(fmt::format("Edited root {} is invalid: {}", id, now));
    }
    return {};
}

Result<void> check_roots(Document const& edited, Document const& original, TreeReader& reader)
{
    if (!roots_expand_alone(edited, original))
        return check_roots_with(edited, original, Census::Taken, nullptr);
    auto checked = check_roots_with(edited, original, Census::Skipped, &reader);
#ifndef NDEBUG
    VERIFY(checked.is_ok() == check_roots_with(edited, original, Census::Skipped, nullptr).is_ok());
    auto const full = check_roots_with(edited, original, Census::Taken, nullptr);
    VERIFY(full.is_ok() == checked.is_ok());
    VERIFY(full.is_ok() || full.error().full_text() == checked.error().full_text());
#endif
    return checked;
}

}

namespace {

// The batch run and the edited tree brought into its consistent state and checked, before any
// text is written for it.
struct Run {
    std::unique_ptr<BatchState> state;
    Document tree;
};

Result<Run> run(Document const& document, std::span<Operation const> operations, std::string_view seed)
{
    if (operations.empty() || operations.size() > MAX_BATCH_OPERATIONS)
        return Error("A batch needs 1–512 operations");

    auto state = std::make_unique<BatchState>(document, std::string(seed));
    for (size_t i = 0; i < operations.size(); ++i)
        TRY(execute(operations[i], *state).with_context(fmt::format("Operation {} failed", i + 1)));

    if (changes_slide_order(operations))
        TRY(authoring::keep_in_order(document.value(), state->root, placed_by_batch(operations)));
    keep_slide_names(document.value(), state->root);
    if (auto const facts = Document::edited_facts(document, state->root)) {
        TRY(native::declare_features(state->root, facts->survey()));
    } else {
        TRY(native::declare_features(state->root));
    }
    auto tree = TRY(validated_tree(state->root, document));
    return Run { std::move(state), std::move(tree) };
}

Result<Edited> apply_written(Document const& document, std::span<Operation const> operations, std::string_view seed)
{
    auto [state, tree] = TRY(run(document, operations, seed));
    // The document's text reads as its value, so the write-back vouches for most texts by their
    // construction; those are not read again.
    auto written = TRY(syntax::write_back(document, state->root, state->source_ids, std::move(state->templates)));
    auto edited = TRY(written.proof == syntax::Proof::Construction ? tree.with_source(std::move(written.text), document)
                                                                   : document.reparse(std::move(written.text)));
    // The next batch from the edited document starts from the places of its nodes.
    syntax::keep_locations(edited, std::move(written));
    // The first drawing of the edited document expands only the roots the batch changed.
    document::carry_census(edited, document);
    TRY(check_roots(edited, document, state->reader));
    return Edited { std::move(edited), state->ids.take_created(), std::move(state->handles) };
}

}

Result<Edited> apply(Document const& document, std::span<Operation const> operations, std::string_view seed)
{
    return apply_written(document, operations, seed);
}

Result<Document> apply_unwritten(Document const& document, std::span<Operation const> operations, std::string_view seed)
{
    auto [state, tree] = TRY(run(document, operations, seed));
    // The libraries are those the document's "imports" name: the same member reads the same
    // files, which the holder keeps loaded as they are on disk.
    if (tree.value()["imports"] == document.value()["imports"])
        tree.set_libraries(document.shared_libraries());
    else
        tree.set_libraries(component_imports::load(tree));
    document::carry_census(tree, document);
    auto checked = check_roots(tree, document, state->reader);
#ifndef NDEBUG
    auto const full = apply_written(document, operations, seed);
    // Only the written text can pass the size limit where the compact text the checks measure
    // stays within it: such a batch is drawn, and refused when it is applied.
    bool const written_too_large = full.is_error() && full.error().full_text() == "Document exceeds 32 MiB limit";
    VERIFY(full.is_ok() == checked.is_ok() || (written_too_large && checked.is_ok()));
    if (checked.is_error()) {
        VERIFY(full.error().full_text() == checked.error().full_text());
    } else if (full.is_ok()) {
        VERIFY(full->document.value() == tree.value());
        // A fresh load reads the library files as they are now.
        VERIFY(
            document.libraries().changed() || full->document.libraries().fingerprint == tree.libraries().fingerprint);
    }
#endif
    TRY(std::move(checked));
    return tree;
}

Result<std::string> reconcile(std::string_view source, json::Value const& old_value, json::Value const& new_value)
{
    return syntax::reconcile_with_fragments(source, old_value, new_value, {}, {});
}

}
