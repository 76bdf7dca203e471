// Storage invariants of the recovery journal and the history objects.
//
// The journal of a document is the only record of its unsaved work, so at every instant the
// disk must hold one whole journal (the previous one or the new one) together with every history
// object it names. These rules give that, on top of the rules of atomic_write (files.cpp): each
// file is written to a private temporary file in its own folder, flushed, renamed or linked into
// place, and its folder flushed after the rename or link.
//
// 1. History objects are written before the journal that names them. Storing a stack publishes
//    each object completely (data flushed, then linked, then the folder flushed) before the next
//    step starts, so when the new journal's rename becomes durable, every object it names is
//    already durable. A journal on disk never names an object that a crash can take back.
//
// 2. History objects are immutable and named by the SHA-256 of their bytes. A name that can be
//    examined is never rewritten (the link of atomic_write refuses an existing name), so two
//    journals that share a text share one file, and a reader checks each object against its name:
//    a damaged or substituted object fails the open ("History object hash mismatch") instead of
//    coming back as someone's undo history.
//
// 3. The journal is replaced by rename, never rewritten in place, and the recovery folder is
//    flushed after the rename. A reader or a crash sees the previous journal or the new one
//    whole. A persist that fails at any step leaves the previous journal byte for byte; objects
//    it wrote before failing stay, unnamed, until a later persist prunes them.
//
// 4. Pruning comes last and removes only objects the new journal does not name. It starts only
//    after the new journal's rename and the flush of its folder have succeeded: were the order
//    reversed, a crash could bring back the previous journal (its rename not yet durable) while
//    the removal of the objects it names already was. A crash during pruning leaves extra
//    objects, never missing ones; a pruning error is therefore ignored.
//
// 5. One journal holds a document's whole session (text, revision, disk hash, history names and
//    labels, receipts, change log), so there is no second file whose state could disagree with it.
//
// 6. Temporary files that a killed process leaves (".tessary-*.tmp") are never read: the
//    journal scan reads only "json" entries and objects are looked up by name.
//
// 7. Only the service holding the document's lock writes its journal (Storage::acquire), so two
//    writers never race on one journal; within the service only the worker thread calls here.
#include "persistence/journal.h"

#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/record.h"
#include "foundation/utf.h"

#include <algorithm>
#include <fcntl.h>
#include <limits>

namespace persistence {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view k_journal_keys[] = { "format", "path", "raw", "revision", "disk_hash", "undo", "redo",
    "undo_refs", "redo_refs", "undo_labels", "redo_labels", "receipts", "changes" };

json::Value strings_value(std::vector<std::string> const& texts)
{
    std::vector<json::Value> items;
    items.reserve(texts.size());
    for (auto const& text : texts)
        items.emplace_back(text);
    return json::Value::array(std::move(items));
}

Result<uint32_t> read_u32(json::Value const& value)
{
    auto const number = TRY(record::read_u64(value));
    if (number > std::numeric_limits<uint32_t>::max())
        return record::invalid_value(value, "u32");
    return static_cast<uint32_t>(number);
}

Result<std::vector<json::Value>> read_values(json::Value const& value)
{
    auto const array = TRY(record::read_array(value));
    auto const items = array.as_array();
    return std::vector<json::Value>(items.begin(), items.end());
}

Result<std::vector<Receipt>> read_receipts(json::Value const& value)
{
    auto const array = TRY(record::read_array(value));
    std::vector<Receipt> receipts;
    receipts.reserve(array.size());
    for (auto const& item : array.as_array())
        receipts.push_back(TRY(read_receipt(item)));
    return receipts;
}

// An array-valued key that defaults to empty when missing; present, it must be an array.
std::vector<json::Value> defaulted_values(record::Fields& fields, std::string_view name)
{
    if (!fields.object().contains(name))
        return {};
    return fields.required(name, read_values);
}

bool is_hex_reference(std::string_view reference)
{
    return reference.size() == 64 && std::all_of(reference.begin(), reference.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Reads one history object, checked against its name.
Result<std::string> read_object(stdfs::path const& object, std::string_view reference)
{
    auto const status = TRY(fs::lstat(object.string()));
    if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) > MAX_HISTORY_OBJECT_BYTES)
        return Error("Invalid history object");
    auto const file = TRY(fs::open(object.string(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    auto bytes = TRY(fs::read_all(file, MAX_HISTORY_OBJECT_BYTES + 1));
    if (bytes.size() > MAX_HISTORY_OBJECT_BYTES)
        return Error("Invalid history object");
    if (digest(bytes) != reference)
        return Error("History object hash mismatch");
    TRY(utf::validate(bytes));
    return bytes;
}

}

std::string write_journal(Journal const& journal)
{
    std::string text;
    write_journal(journal, journal.raw, text);
    return text;
}

namespace {

// The fields of a journal before its text, up to the text's opening quote.
std::string journal_head(Journal const& journal)
{
    json::RecordWriter head;
    head.field("format", json::Value(journal.format));
    head.field_json("path", json::quote(journal.path));
    auto before = std::move(head).finish();
    before.pop_back();
    before += ",\"raw\":\"";
    return before;
}

// The fields from "revision" to "redo_labels", from the comma that follows the text's closing
// quote, without the object's closing brace.
std::string journal_middle(Journal const& journal)
{
    json::RecordWriter writer;
    writer.field("revision", json::Value(journal.revision));
    writer.field("disk_hash", journal.disk_hash ? json::Value(*journal.disk_hash) : json::Value());
    if (!journal.undo.empty())
        writer.field("undo", strings_value(journal.undo));
    if (!journal.redo.empty())
        writer.field("redo", strings_value(journal.redo));
    writer.field("undo_refs", strings_value(journal.undo_refs));
    writer.field("redo_refs", strings_value(journal.redo_refs));
    writer.field("undo_labels", json::Value::array(journal.undo_labels));
    writer.field("redo_labels", json::Value::array(journal.redo_labels));
    auto middle = std::move(writer).finish();
    middle[0] = ',';
    middle.pop_back();
    return middle;
}

// Appends every field after the text of a journal, receipts and changes written afresh.
struct WrittenTail {
    Journal const& journal;

    size_t size_hint() const { return 0; }
    void operator()(std::string& out) const
    {
        out += journal_middle(journal);
        out += ",\"receipts\":";
        out += write_receipts(journal.receipts);
        out += ",\"changes\":";
        json::write_compact(json::Value::array(journal.changes), out);
        out += '}';
    }
};

// Appends every field after the text of the journal of a session whose history texts have the
// given names: receipts and changes as the session keeps their texts.
struct SessionTail {
    Journal const& fields; // path, revision, disk hash, refs and labels; no receipts, no changes
    Session const& session;

    size_t size_hint() const
    {
        size_t bytes = 64;
        for (auto const& entry : session.measured_receipts)
            bytes += entry.bytes + 1;
        for (auto const& entry : session.measured_changes)
            bytes += entry.bytes + 1;
        return bytes;
    }
    void operator()(std::string& out) const
    {
        out += journal_middle(fields);
        out += ",\"receipts\":";
        session.append_receipts_json(out);
        out += ",\"changes\":";
        session.append_changes_json(out);
        out += '}';
    }
};

// `text` shares all but its bytes [from, to) with a text that is UTF-8. Widened to whole
// characters (the change may begin or end inside one), that part is UTF-8 exactly when the whole
// text is, so only it is checked; a fault is reported as the whole text's.
Result<void> validate_changed(std::string_view text, size_t from, size_t to)
{
    auto const continuation = [&](size_t at) { return (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80; };
    // Back to the start of the last character before the change, whose end may have changed.
    while (from > 0 && continuation(from - 1))
        --from;
    if (from > 0)
        --from;
    while (to < text.size() && continuation(to))
        ++to;
    if (utf::is_valid(text.substr(from, to - from)))
        return {};
    return utf::validate(text);
}

// Puts the closing quote of the text and the fields after it; returns where the quote stands.
template<typename Tail> size_t finish_journal(Tail const& tail, std::string& out)
{
    size_t const end = out.size();
    out += '"';
    tail(out);
    return end;
}

template<typename Tail> size_t write_whole(std::string_view before, std::string_view raw, Tail const& tail, std::string& out)
{
    // The document text dominates the journal: it is quoted once, straight into a buffer sized
    // for the whole journal, between the fields before it and those after it.
    out.clear();
    out.reserve(before.size() + raw.size() + raw.size() / 4 + tail.size_hint() + 16);
    out.append(before, 0, before.size() - 1);
    json::append_quoted(raw, out);
    out.pop_back(); // the closing quote, put back with the fields after the text
    return finish_journal(tail, out);
}

template<typename Tail>
Result<size_t> rewrite_whole(std::string_view before, std::string_view raw, Tail const& tail, std::string& out,
    std::string_view previous, size_t previous_end)
{
    auto const whole = [&]() -> Result<size_t> {
        TRY(utf::validate(raw));
        return write_whole(before, raw, tail, out);
    };
    if (previous_end < before.size() || previous_end > out.size() || !out.starts_with(before))
        return whole();
    out.resize(previous_end);
    auto const anew = json::replace_escaped(previous, raw, out, before.size());
    if (!anew)
        return whole();
    TRY(validate_changed(raw, anew->from, anew->to));
    return finish_journal(tail, out);
}

}

size_t write_journal(Journal const& journal, std::string_view raw, std::string& out)
{
    return write_whole(journal_head(journal), raw, WrittenTail { journal }, out);
}

Result<size_t> rewrite_journal(
    Journal const& journal, std::string_view raw, std::string& out, std::string_view previous, size_t previous_end)
{
    return rewrite_whole(journal_head(journal), raw, WrittenTail { journal }, out, previous, previous_end);
}

Journal session_journal(
    Session const& session, std::vector<std::string> undo_refs, std::vector<std::string> redo_refs)
{
    Journal journal;
    journal.path = session.document.path().string();
    journal.raw = session.document.source();
    journal.revision = session.revision;
    journal.disk_hash = session.disk_hash;
    journal.undo_refs = std::move(undo_refs);
    journal.redo_refs = std::move(redo_refs);
    journal.undo_labels = session.undo_labels;
    journal.redo_labels = session.redo_labels;
    journal.receipts = session.receipts;
    journal.changes = session.changes;
    return journal;
}

Result<Journal> read_journal(std::string_view text)
{
    auto const value = TRY(json::read_strict(text, json::DuplicateKeys::Refuse));
    record::Fields fields(value, "struct Journal", k_journal_keys, record::Unknown::Skip);
    Journal journal;
    journal.format = fields.required("format", read_u32);
    journal.path = fields.required_string("path");
    journal.raw = fields.required_string("raw");
    journal.revision = fields.required_u64("revision");
    journal.disk_hash = fields.optional_string("disk_hash");
    journal.undo = fields.defaulted_strings("undo");
    journal.redo = fields.defaulted_strings("redo");
    journal.undo_refs = fields.defaulted_strings("undo_refs");
    journal.redo_refs = fields.defaulted_strings("redo_refs");
    journal.undo_labels = defaulted_values(fields, "undo_labels");
    journal.redo_labels = defaulted_values(fields, "redo_labels");
    journal.receipts = fields.required("receipts", read_receipts);
    journal.changes = defaulted_values(fields, "changes");
    TRY(fields.finish());
    return journal;
}

Result<void> prune_objects(std::filesystem::path const& folder, std::set<std::string> const& referenced)
{
    if (fs::stat(folder.string()).is_error())
        return {};
    for (auto const& name : TRY(fs::list_dir(folder.string()))) {
        stdfs::path const entry(name);
        if (entry.extension() != ".pen")
            continue;
        auto const stem = entry.stem().string();
        if (!utf::is_valid(stem) || referenced.contains(stem))
            continue;
        TRY(fs::unlink((folder / entry).string()));
    }
    return {};
}

StateFolder::StateFolder(std::filesystem::path folder)
    : m_folder(std::move(folder))
{
}

Result<void> StateFolder::ensure() const
{
    TRY(private_dir(m_folder));
    TRY(private_dir(m_folder / "recovery"));
    TRY(private_dir(m_folder / "backups"));
    auto const ignore = m_folder / ".gitignore";
    if (fs::stat(ignore.string()).is_error())
        TRY(atomic_write(ignore, "*\n", Replace::No));
    return {};
}

std::filesystem::path StateFolder::recovery_path(std::filesystem::path const& document) const
{
    return m_folder / "recovery" / (document_id(document) + ".json");
}

std::filesystem::path StateFolder::history_dir(std::filesystem::path const& document) const
{
    return m_folder / "history" / document_id(document);
}

bool StateFolder::has_recovery(std::filesystem::path const& document) const
{
    return fs::stat(recovery_path(document).string()).is_ok();
}

std::string const& StateFolder::digest_of(HistoryText const& text) const
{
    auto& cached = m_digests[text.get()];
    // A live entry for this address is this very text: no other text can share the address
    // while it lives. An expired one belonged to a text since freed.
    if (cached.text.expired()) {
        cached.text = text;
        // An edit pushes the persisted document's own text, shared; a text from elsewhere is
        // compared.
        bool const last_source = m_last_document && !m_last_document->sha256().empty()
            && (text == m_last_document->shared_source()
                || std::string_view(*text) == std::string_view(m_last_document->source()));
        cached.digest = last_source ? m_last_document->sha256() : digest(*text);
    }
    return cached.digest;
}

Result<std::vector<std::string>> StateFolder::store_history(
    std::filesystem::path const& document, HistoryStack const& stack) const
{
    return store_history_in(history_dir(document), stack);
}

Result<std::vector<std::string>> StateFolder::store_history_in(
    std::filesystem::path const& folder, HistoryStack const& stack) const
{
    forget_freed_texts();
    auto names = history_names(stack);
    TRY(write_objects(folder, stack, names));
    return names;
}

void StateFolder::forget_freed_texts() const
{
    std::erase_if(m_digests, [](auto const& entry) { return entry.second.text.expired(); });
}

std::vector<std::string> StateFolder::history_names(HistoryStack const& stack) const
{
    std::vector<std::string> names;
    names.reserve(stack.size());
    for (auto const& text : stack)
        names.push_back(digest_of(text));
    return names;
}

Result<void> StateFolder::write_objects(
    std::filesystem::path const& folder, HistoryStack const& stack, std::vector<std::string> const& names) const
{
    VERIFY(stack.size() == names.size());
    TRY(private_dir(m_folder / "history"));
    TRY(private_dir(folder));
    for (size_t i = 0; i < stack.size(); ++i) {
        auto const object = folder / (names[i] + ".pen");
        if (fs::stat(object.string()).is_error())
            TRY(atomic_write(object, *stack[i], Replace::No));
    }
    return {};
}

Result<HistoryStack> StateFolder::read_history(std::filesystem::path const& document,
    std::vector<std::string> const& inline_texts, std::vector<std::string> const& refs) const
{
    return read_history_in(history_dir(document), inline_texts, refs);
}

Result<HistoryStack> StateFolder::read_history_in(std::filesystem::path const& folder,
    std::vector<std::string> const& inline_texts, std::vector<std::string> const& refs) const
{
    HistoryStack stack;
    if (refs.empty()) {
        for (auto const& text : inline_texts)
            stack.push_back(std::make_shared<std::string const>(text));
        return stack;
    }
    stack.reserve(refs.size());
    for (auto const& reference : refs) {
        if (!is_hex_reference(reference))
            return Error("Invalid history reference");
        auto text = std::make_shared<std::string const>(TRY(read_object(folder / (reference + ".pen"), reference)));
        // The object was just checked against its name: remember it as the text's digest.
        m_digests[text.get()] = CachedDigest { text, reference };
        stack.push_back(std::move(text));
    }
    return stack;
}

Result<void> StateFolder::persist(Session const& session) const
{
    auto const& path = session.document.path();
    return persist_at(session, recovery_path(path), history_dir(path));
}

StateFolder::KeptJournal& StateFolder::kept_journal(std::filesystem::path const& journal_file) const
{
    ++m_persists;
    auto found = m_journals.find(journal_file);
    if (found == m_journals.end()) {
        std::string buffer;
        if (m_journals.size() >= k_kept_journals) {
            // The journal written least recently gives up its buffer, whose pages then serve
            // this one.
            auto const oldest = std::min_element(m_journals.begin(), m_journals.end(),
                [](auto const& a, auto const& b) { return a.second.used < b.second.used; });
            buffer = std::move(oldest->second.text);
            buffer.clear();
            m_journals.erase(oldest);
        }
        found = m_journals.emplace(journal_file, KeptJournal { std::move(buffer), nullptr, 0, 0 }).first;
    }
    found->second.used = m_persists;
    return found->second;
}

Result<void> StateFolder::persist_at(
    Session const& session, std::filesystem::path const& journal_file, std::filesystem::path const& history) const
{
    TRY(ensure());
    auto const& path = session.document.path();
    // The journal's fields but its text, receipts and changes, which come from the session as it
    // keeps them.
    Journal fields;
    fields.path = path.string();
    if (!utf::is_valid(fields.path))
        return Error("Non-UTF8 document path");
    std::string_view const raw = session.document.source();
    auto& kept = kept_journal(journal_file);
    // A journal rewritten after an edit checks only the part of the text it quotes anew: the
    // rest is shared with the text it held, checked when that was journalled.
    auto const& source = session.document.shared_source();
    bool const rewrite = kept.source && source;
    if (!rewrite)
        TRY(utf::validate(raw));
    fields.revision = session.revision;
    fields.disk_hash = session.disk_hash;
    forget_freed_texts();
    fields.undo_refs = history_names(session.undo);
    fields.redo_refs = history_names(session.redo);
    fields.undo_labels = session.undo_labels;
    fields.redo_labels = session.redo_labels;

    TRY(write_objects(history, session.undo, fields.undo_refs));
    TRY(write_objects(history, session.redo, fields.redo_refs));

    // The text goes into the journal once, quoted straight into the journal file's kept buffer;
    // after an edit, only the part of the text that changed is quoted anew. The receipts and
    // changes are the texts the session wrote when each joined it. Until the journal is built,
    // the buffer holds no known text.
    auto const previous = std::exchange(kept.source, nullptr);
    auto const before = journal_head(fields);
    SessionTail const tail { fields, session };
    kept.source_end = rewrite ? TRY(rewrite_whole(before, raw, tail, kept.text, *previous, kept.source_end))
                              : write_whole(before, raw, tail, kept.text);
#ifndef NDEBUG
    // The journal written the whole way from the session's fields has the same bytes.
    VERIFY(kept.text == write_journal(session_journal(session, fields.undo_refs, fields.redo_refs)));
#endif
    kept.source = source;
    if (kept.text.size() > MAX_JOURNAL_BYTES)
        return Error("Recovery journal exceeds its size limit");
    TRY(atomic_write(journal_file, kept.text, Replace::Yes));

    m_last_document = session.document;
    // The text journalled is the next edit's undo step: its digest is the document's own.
    if (source && !session.document.sha256().empty()) {
        auto& cached = m_digests[source.get()];
        if (cached.text.expired())
            cached = CachedDigest { source, session.document.sha256() };
    }

    std::set<std::string> referenced(fields.undo_refs.begin(), fields.undo_refs.end());
    referenced.insert(fields.redo_refs.begin(), fields.redo_refs.end());
    (void)prune_objects(history, referenced);
    return {};
}

}
