// Invariants of a session's history, receipts and change log (session.h lists what callers may
// rely on; these are how the code here keeps them).
//
// 1. Every change of the history goes through push_undo_as or step: a new undo text clears the
//    redo history; a step moves exactly one text and its label from one history to the other and
//    adds one to the revision. Both trim the receiving history from its oldest end
//    (trim_history), and drop labels from the front until no label list is longer than its stack,
//    so a label stays with its text counted from the end.
//
// 2. A step parses the stored text before it changes anything, so a text that no longer parses
//    leaves the session as it was.
//
// 3. Receipts and change summaries are bounded twice, by count and by the bytes of their compact
//    JSON, and always lose their oldest entries first; a single entry too large on its own is
//    dropped at once rather than evicting everything else.
//
// 4. Nothing here touches the disk: a session is written only by Storage::persist (the journal)
//    and Storage::save (the file), after the caller's change has succeeded on a copy.
#include "persistence/session.h"

#include "document/summary.h"
#include "foundation/json_writer.h"
#include "foundation/record.h"

#include <algorithm>
#include <fmt/format.h>
#include <memory>

namespace persistence {

namespace {

constexpr std::string_view k_receipt_keys[] = { "key", "fingerprint", "result" };

json::Value label_object(std::string_view actor, std::string_view label)
{
    return json::Value::object({ { "actor", json::Value(actor) }, { "label", json::Value(label) } });
}

// The action a summary names for a label list: its last label, or the generic one.
json::Value last_action(std::vector<json::Value> const& labels)
{
    if (labels.empty())
        return label_object("unknown", "Edit");
    return labels.back();
}

bool same_receipt(Receipt const& a, Receipt const& b)
{
    return a.result.same_as(b.result) && a.key == b.key && a.fingerprint == b.fingerprint;
}

bool same_change(json::Value const& a, json::Value const& b)
{
    return a.same_as(b);
}

std::string change_json(json::Value const& change)
{
    return json::write_compact(change);
}

// Drops entries from the front of `items` until at most `max_count` remain and their compact
// JSON array (each entry's text `write` made, one comma between entries, two brackets) is at most
// `max_bytes` long. `measured` holds the entries as last trimmed with their texts: those still at
// their place (`same`) keep their text, and only the others are written.
template<typename T, typename Same, typename Write>
void trim_front(std::vector<T>& items, size_t max_count, size_t max_bytes, std::vector<Measured<T>>& measured,
    Same&& same, Write&& write)
{
    size_t kept = 0;
    while (kept < measured.size() && kept < items.size() && same(measured[kept].item, items[kept]))
        ++kept;
    measured.erase(measured.begin() + static_cast<std::ptrdiff_t>(kept), measured.end());
    for (size_t i = kept; i < items.size(); ++i) {
        auto text = std::make_shared<std::string const>(write(items[i]));
        size_t const bytes = text->size();
        measured.push_back({ items[i], std::move(text), bytes });
    }
#ifndef NDEBUG
    for (size_t i = 0; i < kept; ++i)
        VERIFY(*measured[i].json == write(items[i]));
#endif
    size_t total = 2;
    for (auto const& entry : measured)
        total += entry.bytes;
    if (!items.empty())
        total += items.size() - 1;
    size_t drop = 0;
    while (drop < items.size()) {
        size_t const remaining = items.size() - drop;
        if (remaining <= max_count && total <= max_bytes)
            break;
        // The removed entry takes its comma along, except the last one, which leaves "[]".
        total -= measured[drop].bytes + (remaining > 1 ? 1 : 0);
        ++drop;
    }
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(drop));
    measured.erase(measured.begin(), measured.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Appends the compact JSON array of `items`: the kept text of each entry still at its place in
// `measured`, the text `write` makes for any other. A debug build writes every entry and stops
// when a kept text differs.
template<typename T, typename Same, typename Write>
void append_array(std::vector<T> const& items, std::vector<Measured<T>> const& measured, Same&& same, Write&& write,
    std::string& out)
{
    size_t total = 2 + (items.empty() ? 0 : items.size() - 1);
    for (size_t i = 0; i < items.size() && i < measured.size(); ++i)
        total += measured[i].bytes;
    out.reserve(out.size() + total);
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        if (i < measured.size() && measured[i].json && same(measured[i].item, items[i])) {
#ifndef NDEBUG
            VERIFY(*measured[i].json == write(items[i]));
#endif
            out += *measured[i].json;
        } else {
            out += write(items[i]);
        }
    }
    out += ']';
}

}

std::string write_receipt(Receipt const& receipt)
{
    json::RecordWriter writer;
    writer.field("key", json::Value(receipt.key));
    writer.field("fingerprint", json::Value(receipt.fingerprint));
    writer.field("result", receipt.result);
    return std::move(writer).finish();
}

std::string write_receipts(std::vector<Receipt> const& receipts)
{
    std::string text = "[";
    for (size_t i = 0; i < receipts.size(); ++i) {
        if (i > 0)
            text.push_back(',');
        text += write_receipt(receipts[i]);
    }
    text.push_back(']');
    return text;
}

Result<Receipt> read_receipt(json::Value const& value)
{
    record::Fields fields(value, "struct Receipt", k_receipt_keys, record::Unknown::Skip);
    Receipt receipt;
    receipt.key = fields.required_string("key");
    receipt.fingerprint = fields.required_string("fingerprint");
    receipt.result = fields.required_value("result");
    TRY(fields.finish());
    return receipt;
}

void Session::push_undo_as(std::string text, std::string_view actor, std::string_view label)
{
    push_undo_as(std::make_shared<std::string const>(std::move(text)), actor, label);
}

void Session::push_undo_as(HistoryText text, std::string_view actor, std::string_view label)
{
    undo.push_back(std::move(text));
    std::string spaced(label);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    undo_labels.push_back(label_object(actor, spaced));
    trim_history(undo);
    if (undo_labels.size() > undo.size())
        undo_labels.erase(undo_labels.begin(), undo_labels.end() - static_cast<std::ptrdiff_t>(undo.size()));
    redo.clear();
    redo_labels.clear();
}

Result<void> Session::check_revision(uint64_t expected) const
{
    if (expected != revision)
        return Error(
            fmt::format("Revision conflict: expected {}, current {}; read get_document_state and rebase the edit",
                expected, revision));
    return {};
}

bool Session::dirty() const
{
    return !disk_hash || *disk_hash != document.sha256();
}

Result<std::optional<json::Value>> Session::replay(std::string_view key, std::string_view fingerprint) const
{
    if (key.empty() || key.size() > MAX_IDEMPOTENCY_KEY_BYTES)
        return Error("idempotencyKey needs 1–256 characters");
    auto const stored
        = std::find_if(receipts.begin(), receipts.end(), [&](Receipt const& receipt) { return receipt.key == key; });
    if (stored == receipts.end())
        return std::optional<json::Value>();
    if (stored->fingerprint != fingerprint)
        return Error("idempotencyKey was already used for a different request");
    // Only an edited journal can hold a result that is not an object; it is answered like null.
    auto const result = stored->result.is_object() ? stored->result : json::Value::empty_object();
    return std::optional<json::Value>(
        result.with("replayed", json::Value(true)).with("currentRevision", json::Value(revision)));
}

void Session::receipt(std::string key, std::string fingerprint, json::Value result)
{
    receipts.push_back(Receipt { std::move(key), std::move(fingerprint), std::move(result) });
    trim_front(receipts, MAX_RECEIPTS, MAX_RECEIPT_BYTES, measured_receipts, same_receipt, write_receipt);
}

void Session::append_change(json::Value change)
{
    changes.push_back(std::move(change));
    trim_front(changes, MAX_CHANGES, MAX_CHANGE_BYTES, measured_changes, same_change, change_json);
}

void Session::append_receipts_json(std::string& out) const
{
    append_array(receipts, measured_receipts, same_receipt, write_receipt, out);
}

void Session::append_changes_json(std::string& out) const
{
    append_array(changes, measured_changes, same_change, change_json, out);
}

json::Value Session::summary() const
{
    auto const saved = disk_hash ? json::Value(*disk_hash) : json::Value();
    auto const refresh = refresh_error ? json::Value(*refresh_error) : json::Value();
    return document::summary(document)
        .with("documentId", json::Value(document_id(document.path())))
        .with("revision", json::Value(revision))
        .with("dirty", json::Value(dirty()))
        .with("recovered", json::Value(recovered))
        .with("savedSha256", saved)
        .with("canUndo", json::Value(!undo.empty()))
        .with("canRedo", json::Value(!redo.empty()))
        .with("undoAction", last_action(undo_labels))
        .with("redoAction", last_action(redo_labels))
        .with("diskRefreshError", refresh);
}

Result<json::Value> Session::step(HistoryDirection direction)
{
    auto& session = *this;
    bool const undo = direction == HistoryDirection::Undo;
    auto& from = undo ? session.undo : session.redo;
    auto& from_labels = undo ? session.undo_labels : session.redo_labels;
    auto& to = undo ? session.redo : session.undo;
    auto& to_labels = undo ? session.redo_labels : session.undo_labels;
    if (from.empty())
        return Error(undo ? "Nothing to undo" : "Nothing to redo");
    // The stored text is read under the document's own path and scope, so that images and
    // libraries resolve as they did before the step.
    auto document = TRY(session.document.reparse(*from.back()));
    from.pop_back();
    // Labels are aligned with their texts from the end: the newest label belongs to the newest
    // text, and only a history without any label has an unlabelled newest step.
    auto label = last_action(from_labels);
    if (!from_labels.empty())
        from_labels.pop_back();
    while (from_labels.size() > from.size())
        from_labels.erase(from_labels.begin());
    // The current text is shared with the document, as an edit's undo step shares it, so the
    // journal names it by the digest the document already has.
    auto const& current = session.document.shared_source();
    to.push_back(current ? current : std::make_shared<std::string const>(session.document.source()));
    to_labels.push_back(label);
    trim_history(to);
    while (to_labels.size() > to.size())
        to_labels.erase(to_labels.begin());
    session.document = std::move(document);
    session.revision += 1;
    return label;
}

}
