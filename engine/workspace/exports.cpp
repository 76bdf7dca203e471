/*
 * Renders roots to PNG or PDF and writes exports together with a receipt that later proves a file
 * came from here. A single export checks the session, lays out its pages, settles the folder and
 * name, draws, then writes the output and last its receipt. A deck export first plans all decks
 * without writing an output, then feeds each plan through that same single export. Replacing a
 * file rests on the receipts: only an output whose present hash appears in one may be overwritten.
 * The file on disk and the folder are checked again after drawing, because either may change
 * meanwhile.
 */
#include "workspace/exports.h"

#include "document/collections.h"
#include "document/native.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"
#include "persistence/files.h"
#include "render/page/page_layout.h"
#include "workspace/preflight.h"
#include "workspace/resources.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <set>
#include <span>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <vector>

namespace workspace {

namespace {

// What receipts call this program and its drawing.
constexpr std::string_view k_receipt_format = "lumora-export";
// Still accepted when an earlier export is verified, so files with such receipts can be replaced;
// new receipts carry the other name.
constexpr std::string_view k_older_receipt_format = "varnel-export";
// Recorded in each new receipt; the verification of an earlier export does not look at it.
constexpr std::string_view k_renderer_profile = "lumora-1";

// Export files are for people to share: readable by all, writable by their owner.
constexpr uint32_t k_export_mode = 0644;

constexpr std::string_view k_not_verified
    = "The existing file is not a verified lumora export. Choose another filename or keep both files.";

std::string path_text(std::filesystem::path const& path)
{
    return path.string();
}

json::Value strings(std::span<std::string const> texts)
{
    return json::Value::array(std::vector<json::Value>(texts.begin(), texts.end()));
}

// The document's asset revision as it is now, with the installed fonts it uses.
Result<uint64_t> current_asset_revision(render::Renderer const& renderer, Document const& document)
{
    auto const fonts = renderer.installed_font_dependencies(document);
    return document::asset_revision_with_fonts(document, fonts);
}

// Whether the document's file still holds what was last loaded or saved; a missing file matches
// only a document that was never on disk.
Result<bool> disk_matches(persistence::Session const& session)
{
    auto const hash = TRY(persistence::current_hash(session.document.path()));
    return hash == session.disk_hash;
}

// A receipt candidate counts only as a regular file of a bounded size in the export folder or in
// a real folder, whose receipt is this system's and names the output's hash.
bool verifies(std::filesystem::path const& candidate, std::filesystem::path const& folder, std::string_view hash)
{
    // A receipt beside the output has the export folder itself as parent, which needs no second
    // look. A parent below it is examined with lstat, so a symbolic link in place of the receipt
    // folder is refused.
    auto const parent = candidate.parent_path();
    if (parent != folder) {
        auto const status = fs::lstat_if_exists(parent.native());
        if (status.is_error() || !status.value() || !S_ISDIR(status.value()->st_mode))
            return false;
    }
    auto const status = fs::lstat_if_exists(candidate.native());
    if (status.is_error() || !status.value() || !S_ISREG(status.value()->st_mode)
        || uint64_t(status.value()->st_size) > MAX_RECEIPT_FILE_BYTES)
        return false;
    // O_NOFOLLOW refuses a symbolic link put in place of the file since the lstat above.
    auto file = fs::open_regular(candidate.native(), O_NOFOLLOW);
    if (file.is_error())
        return false;
    // The file can grow after its size was read, so the limit is enforced again here. Asking for
    // one byte more than the limit tells a file of exactly the limit from a longer one.
    auto const text = fs::read_all(file.value(), MAX_RECEIPT_FILE_BYTES + 1);
    if (text.is_error() || text.value().size() > MAX_RECEIPT_FILE_BYTES)
        return false;
    auto const report = json::read_strict(text.value());
    if (report.is_error())
        return false;
    // The hash ties the receipt to the present bytes: once an output has been edited after its
    // export, its hash differs and the receipt no longer counts.
    auto const& receipt = report.value()["receipt"];
    auto const format = receipt["format"].get_string();
    return format && (*format == k_receipt_format || *format == k_older_receipt_format)
        && receipt["outputHash"].get_string() == hash;
}

// A name is free when the request has not given it yet and neither it nor its ".json" sidecar
// exists; an entry that cannot be examined counts as taken.
bool is_free(std::filesystem::path const& folder, std::string const& name, ReservedNames const* reserved)
{
    // Reserved names are held in lower case, so "Deck.pdf" and "deck.pdf" clash within one request
    // even where the file system would keep them apart.
    if (reserved && reserved->contains(lower_name(name)))
        return false;
    for (auto const& entry : { name, name + ".json" }) {
        // lstat does not follow links, so a dangling symbolic link also makes the name taken.
        auto const status = fs::lstat_if_exists((folder / entry).native());
        if (status.is_error() || status.value())
            return false;
    }
    return true;
}

// Accepts a single path component only. The leading-dot rule rules out hidden files as well as "."
// and "..", so the name joined to the folder stays directly inside it.
bool is_plain_name(std::string_view name)
{
    // The length is spelled out because the set begins with a NUL byte, which would otherwise end
    // the literal at once.
    return !name.empty() && name.front() != '.'
        && name.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

// Finds the first free numbered variant of a name. The number goes before the last extension:
// "a.b.pdf" splits into "a.b" and "pdf" and is tried as "a.b (2).pdf", then "a.b (3).pdf". A name
// without a dot, or with nothing after it, is refused because there is no extension to keep.
Result<std::string> versioned_name(
    std::filesystem::path const& folder, std::string_view name, ReservedNames const* reserved)
{
    auto const dot = name.rfind('.');
    auto const stem = name.substr(0, dot);
    if (stem.empty())
        return Error("Invalid export filename");
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return Error("Export needs an extension");
    auto const extension = name.substr(dot + 1);
    // Counting starts at 2 because the plain name stands for the first version. Each candidate
    // must also have its ".json" sidecar name free.
    for (unsigned k = 2; k <= MAX_EXPORT_VERSION; ++k) {
        auto candidate = fmt::format("{} ({}).{}", stem, k, extension);
        if (is_free(folder, candidate, reserved))
            return candidate;
    }
    return Error("Too many exports with this name; choose another filename");
}

// The text of a key when it is a string.
std::optional<std::string_view> optional_text(json::Value const& request, std::string_view key)
{
    return request[key].get_string();
}

// Whether the export folder still is the folder it was when the export began.
Result<void> check_folder_unchanged(std::filesystem::path const& folder)
{
    // The folder was already canonical when the export began, so resolving it again gives the same
    // path unless a component has since been moved or replaced by a link.
    auto const again = TRY(fs::realpath(folder.native()));
    if (std::filesystem::path(again) != folder)
        return Error("Export folder changed");
    return {};
}

// The name without its last extension, for the PDF's title.
std::string_view stem_of(std::string_view name)
{
    auto const dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

struct Receipt {
    std::filesystem::path path;
    json::Value report;
};

// The export report of one output (keys in ascending order, as every object here).
Result<json::Value> export_report(persistence::Session const& session, json::Value const& request,
    std::span<render::Page const> pages, std::span<std::string const> node_ids, std::span<std::string const> hidden,
    std::span<std::string const> missing, std::string_view format, std::string_view paper, float scale,
    std::string const& output_hash)
{
    auto const& document = session.document;
    // The set merges the fonts of all pages, so one used on several pages is listed once and the
    // page order has no effect on the list.
    std::set<render::InstalledFont> fonts;
    std::vector<json::Value> reports;
    reports.reserve(pages.size());
    for (auto const& page : pages) {
        fonts.insert(page.report.installed_fonts.begin(), page.report.installed_fonts.end());
        reports.push_back(page.report.to_json());
    }
    std::vector<render::InstalledFont> const ordered(fonts.begin(), fonts.end());
    // The dependency hash is computed with the fonts the pages reported, not with those the
    // document merely asks for.
    auto const dependencies = TRY(native::dependencies_with_installed_fonts(document, ordered));
    // This is the ID stored in the document itself, null when it has none; the report's
    // "documentId" is the one the request used.
    auto const* persistent_id = document.value().find("documentId");
    auto const receipt = json::Value::object({
        { "appVersion", json::Value(k_service_version) },
        { "contentHash", json::Value(TRY(native::content_hash(document.value()))) },
        { "dependencyHash", dependencies["hash"] },
        { "format", json::Value(k_receipt_format) },
        { "installedFonts", render::to_json(fonts) },
        { "nodeIds", strings(node_ids) },
        { "outputHash", json::Value(output_hash) },
        { "persistentDocumentId", persistent_id ? *persistent_id : json::Value() },
        { "rendererProfile", json::Value(k_renderer_profile) },
        { "version", json::Value(1) },
    });
    // Both are copied from the request as sent and become null when absent, so an export of a
    // plain node list still has the same keys.
    auto const* deck_id = request.find("deckId");
    auto const* selection_id = request.find("selectionId");
    return json::Value::object({
        { "deckId", deck_id ? *deck_id : json::Value() },
        { "dirty", json::Value(session.dirty()) },
        { "documentId", request["documentId"] },
        { "format", json::Value(format) },
        { "hiddenNodeIds", strings(hidden) },
        { "missingNodeIds", strings(missing) },
        { "nodeIds", strings(node_ids) },
        { "pages", json::Value::array(std::move(reports)) },
        { "paper", json::Value(paper) },
        { "receipt", receipt },
        { "revision", json::Value(session.revision) },
        { "scale", render::f32_json(scale) },
        { "selectionId", selection_id ? *selection_id : json::Value() },
    });
}

// The steps every render request begins with: the open document, the asset revision and the
// revision it expects.
Result<persistence::Session*> admitted_session(
    Workspace& workspace, json::Value const& request, render::Renderer const& renderer)
{
    auto* session = TRY(workspace.session(request));
    // Both expectations are optional: one that is absent or not an unsigned number is not checked.
    // The asset revision is computed only when the request asks for the comparison.
    auto const& expected_assets = request["expectedAssetRevision"];
    if (expected_assets.is_unsigned()) {
        auto const current = TRY(current_asset_revision(renderer, session->document));
        if (current != expected_assets.as_unsigned())
            return Error("Assets changed; run the export check again");
    }
    auto const& expected = request["expectedRevision"];
    if (expected.is_unsigned())
        TRY(session->check_revision(expected.as_unsigned()));
    return session;
}

// Exports one file. The checks that depend only on the document and the request come before
// drawing, and the report is finished before the output is written, so a failure in any of them
// leaves no new output behind.
Result<json::Value> export_document(Workspace& workspace, json::Value const& request, render::Renderer const& renderer)
{
    auto& session = *TRY(admitted_session(workspace, request, renderer));
    auto const& document = session.document;
    // An export must match what is on disk, so a file altered by another program stops it here,
    // before any layout.
    if (!TRY(disk_matches(session)))
        return Error("File changed outside the app; reload it or save the working copy before exporting");

    auto const resolved = TRY(collections::resolve_for_output(document.value(), request));
    auto const& selection = resolved.export_selection;
    // A selection that names decks stands for several files, while this path writes exactly one.
    if (selection && selection->deck_ids)
        return Error("Use export_decks for a saved batch of named decks");

    // Only an explicit "enabled": false hides a root; a missing flag means visible. An ID without
    // a raw node also stays among the visible ones, so the layout below answers for it.
    std::vector<std::string> visible;
    std::vector<std::string> hidden;
    for (auto const& id : resolved.node_ids) {
        auto const* node = document.raw_node(id);
        if (node && (*node)["enabled"].get_bool() == false)
            hidden.push_back(id);
        else
            visible.push_back(id);
    }
    if (visible.empty())
        return Error("No visible slides selected for export");

    // All pages are laid out before the folder is looked at, so one root that cannot be laid out
    // refuses the whole export.
    std::vector<render::Page> pages;
    pages.reserve(visible.size());
    for (auto const& id : visible)
        pages.push_back(TRY(renderer.layout(document, id)));

    // The request's own value wins over the saved selection's. Format has no default, unlike scale
    // and paper below.
    std::string format;
    if (auto const requested = optional_text(request, "format"))
        format = *requested;
    else if (selection)
        format = selection->format;
    else
        return Error("Choose PNG or PDF");

    auto const folder = TRY(export_directory(workspace, request));
    auto const requested_name = TRY(text(request, "filename"));
    auto const policy = optional_text(request, "collisionPolicy");
    // No reserved names are passed, since a single export has only the disk to clash with.
    auto const name = TRY(export_name(folder, requested_name, policy, nullptr));

    // A request without a scale takes the saved selection's, and without a selection 2. A request
    // for 3 with a saved 1 draws at 3.
    float scale = 2;
    if (auto const number = request["scale"].get_number())
        scale = float(*number);
    else if (selection)
        scale = float(selection->scale);
    std::string paper(collections::paper());
    if (auto const requested = optional_text(request, "paper"))
        paper = *requested;
    else if (selection)
        paper = selection->paper;

    std::string bytes;
    if (format == "png") {
        // A PNG holds one page, so a selection of two visible roots is refused here rather than
        // reduced to its first.
        if (pages.size() != 1 || name.size() < 4 || !name.ends_with(".png"))
            return Error("PNG requires one root and a .png filename");
        bytes = TRY(renderer.png(pages.front(), scale));
    } else if (format == "pdf") {
        if (!name.ends_with(".pdf"))
            return Error("PDF filename must end in .pdf");
        // The title is the request's deck name, else the filename without its extension, so
        // "Plan.v2.pdf" gives "Plan.v2". A filename that is not valid UTF-8 falls back to
        // "Document".
        std::string title = "Document";
        if (auto const deck_name = optional_text(request, "deckName"))
            title = *deck_name;
        else if (utf::is_valid(stem_of(name)))
            title = stem_of(name);
        bytes = TRY(renderer.pdf_named(pages, paper, title));
    } else {
        return Error("Supported export formats: png, pdf");
    }

    auto const output = folder / name;
    // Drawing can take a while, so the folder is resolved again just before the writing steps.
    TRY(check_folder_unchanged(folder));
    // Stays empty when nothing is being replaced, and also when the replace policy finds no file
    // yet; both cases write without permission to overwrite.
    std::optional<std::string> earlier;
    auto const replacing = policy == "replace";
    if (replacing)
        earlier = TRY(previous_export(folder, name));

    // The hash of the bytes in memory becomes part of the receipt's filename, so it is needed
    // before anything is written.
    auto const output_hash = persistence::digest(bytes);
    TRY(export_receipt_folder(folder));
    auto const receipt_path = export_receipt(folder, name, output_hash);
    // Second comparison with the disk: the drawing came from the loaded document, and the file may
    // have changed since the first one.
    if (!TRY(disk_matches(session)))
        return Error("File changed while exporting; reload it or save a copy");
    // The report is built before the output is written, so an error while hashing the content or
    // its dependencies cannot leave an output without its report.
    auto const report = TRY(export_report(
        session, request, pages, visible, hidden, resolved.missing_node_ids, format, paper, scale, output_hash));

    // Temporaries that an export killed mid-write left behind are tidied before new ones appear.
    persistence::remove_stale_temporaries(folder);
    persistence::remove_stale_temporaries(receipt_path.parent_path());
    // An existing output is overwritten only if it still has the hash seen before the report was
    // built. If it was altered or deleted in between, the hashes differ and the export stops.
    // Without an earlier file the write asks for no replacement, so a file that has appeared
    // meanwhile is not to be overwritten.
    if (replacing && earlier) {
        auto const now = TRY(previous_export(folder, name));
        if (now != earlier)
            return Error("The output changed during export. Try again.");
        TRY(persistence::atomic_write(output, bytes, persistence::Replace::Yes, k_export_mode));
    } else {
        TRY(persistence::atomic_write(output, bytes, persistence::Replace::No, k_export_mode));
    }
    // The receipt may replace an existing one: its path depends on the name and the output hash,
    // so exporting identical bytes under the same name leads to the same receipt file.
    TRY(persistence::atomic_write(receipt_path, json::write_pretty(report), persistence::Replace::Yes, k_export_mode));

    return json::Value::object({
        { "bytes", json::Value(uint64_t(bytes.size())) },
        { "dirty", json::Value(session.dirty()) },
        { "missingNodeIds", strings(resolved.missing_node_ids) },
        { "pageCount", json::Value(uint64_t(pages.size())) },
        { "path", json::Value(path_text(output)) },
        { "reportPath", json::Value(path_text(receipt_path)) },
        { "revision", json::Value(session.revision) },
    });
}

// Answers both the page inspection and the preview image. Without draw only the layout is done and
// its report returned; with draw the same page is also encoded as a base64 PNG.
Result<json::Value> render_root(
    Workspace& workspace, json::Value const& request, render::Renderer const& renderer, bool draw)
{
    auto const& session = *TRY(admitted_session(workspace, request, renderer));
    auto const root_id = TRY(text(request, "nodeId"));
    auto const page = TRY(renderer.layout(session.document, root_id));
    if (!draw) {
        return json::Value::object({
            { "dirty", json::Value(session.dirty()) },
            { "report", page.report.to_json() },
            { "revision", json::Value(session.revision) },
        });
    }
    // The default here is 1, where a file export uses 2.
    auto const scale = float(request["scale"].get_number().value_or(1.0));
    auto const png = TRY(renderer.png(page, scale));
    return json::Value::object({
        { "data", json::Value(encoding::base64(png)) },
        { "dirty", json::Value(session.dirty()) },
        { "mimeType", json::Value("image/png") },
        { "report", page.report.to_json() },
        { "revision", json::Value(session.revision) },
    });
}

}

// Lowers the whole of Unicode, not just ASCII. The root locale keeps the result the same on each
// machine; under Turkish rules, for instance, "I" would become a dotless "ı" and names would
// compare differently.
std::string lower_name(std::string_view name)
{
    auto folded = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
    folded.toLower(icu::Locale::getRoot());
    std::string out;
    folded.toUTF8String(out);
    return out;
}

// Turns the request's destination into a canonical existing folder, or the workspace's output root
// when none is given. Nothing is created here.
Result<std::filesystem::path> export_directory(Workspace const& workspace, json::Value const& request)
{
    auto const destination = request["destination"].get_string();
    if (!destination)
        return workspace.output_root();
    // A relative destination is taken inside the workspace: the service's own working folder
    // means nothing to the client that sent it.
    auto path = workspace.root() / std::string(*destination);
    // A destination that repeats the filename is taken as a full file path: "out/a.pdf" with
    // filename "a.pdf" means "out". If a folder named "a.pdf" really exists there, the destination
    // is left as it is.
    if (auto const filename = request["filename"].get_string(); filename && path.filename() == *filename) {
        auto const status = fs::stat(path.native());
        if (status.is_error() || !S_ISDIR(status.value().st_mode))
            path = path.parent_path();
    }
    // Links and ".." must be resolved before the containment test below, or a path that only looks
    // as if it lies in the workspace could pass it.
    auto const canonical = fs::realpath(path.native());
    if (canonical.is_error()) {
        return Error(canonical.error())
            .with_context(fmt::format("destination must be an existing folder; {} doesn't exist. Pass the folder as "
                                      "destination and the file name as filename",
                path_text(path)));
    }
    std::filesystem::path const folder(canonical.value());
    auto const status = TRY(fs::stat(folder.native()));
    if (!S_ISDIR(status.st_mode))
        return Error(fmt::format("destination must be a folder, not a file: {}. Pass the folder as destination and "
                                 "the file name as filename",
            path_text(folder)));
    // The output root may lie outside the workspace, but then only that exact folder is accepted,
    // not one below it.
    if (!fs::is_inside(folder, workspace.root()) && folder != workspace.output_root())
        return Error("Choose a folder inside the workspace");
    return folder;
}

// Makes the receipt folder or accepts the one already there. Creation is tried first, so no gap
// arises between testing for the folder and making it.
Result<void> export_receipt_folder(std::filesystem::path const& folder)
{
    auto const receipts = (folder / k_receipt_folder).native();
    auto const made = fs::mkdir(receipts, 0777);
    // A failed mkdir matters only if nothing exists at that path; its own error is then the useful
    // one. For an entry that exists, the check below decides.
    if (made.is_error()) {
        auto const existing = fs::lstat_if_exists(receipts);
        if (existing.is_error() || !existing.value())
            return made.error();
    }
    // lstat is used so that a symbolic link to a folder is refused, in line with what verifies
    // demands of the parent.
    auto const status = TRY(fs::lstat(receipts));
    if (!S_ISDIR(status.st_mode))
        return Error("Export report folder must be a directory");
    return {};
}

// Builds "{digest of name}-{output hash}.json". The digest gives the name a fixed length, and
// since both parts count, two outputs with equal bytes but different names have separate receipts,
// while a new version of one output gets a receipt beside the old one.
std::filesystem::path export_receipt(
    std::filesystem::path const& folder, std::string_view name, std::string_view output_hash)
{
    return folder / k_receipt_folder / fmt::format("{}-{}.json", persistence::digest(name), output_hash);
}

// Gives the hash of an existing output if a receipt vouches for it, nothing if there is no file,
// and an error for a file that cannot be verified. Callers can therefore treat an error as a ban
// on overwriting, and can call it twice and compare the hashes to notice a change.
Result<std::optional<std::string>> previous_export(std::filesystem::path const& folder, std::string_view name)
{
    auto const path = folder / std::string(name);
    auto const entry = TRY(fs::lstat_if_exists(path.native()));
    if (!entry)
        return std::optional<std::string>();
    // A link count other than 1 means the same file is reachable under another name, so it is
    // refused along with symbolic links, folders and devices.
    if (!S_ISREG(entry->st_mode) || entry->st_nlink != 1)
        return Error("Choose a regular export file without links");
    // O_NONBLOCK keeps the open from waiting forever should a named pipe have taken the file's
    // place since the lstat.
    auto const file = TRY(fs::open(path.native(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    auto const opened = TRY(fs::fstat(file));
    // Comparing device and inode shows that the opened file is the one examined above and not a
    // replacement.
    if (opened.st_dev != entry->st_dev || opened.st_ino != entry->st_ino)
        return Error("The output changed during export");

    crypto::Sha256 hasher;
    // The file is hashed in blocks of 65,536 bytes, so a large PDF is never held in memory whole.
    std::array<char, 1 << 16> buffer;
    for (uint64_t offset = 0;;) {
        auto const read = TRY(fs::pread(file, buffer, offset));
        if (read == 0)
            break;
        hasher.update(std::string_view(buffer.data(), read));
        offset += read;
    }
    auto hash = hasher.finish_hex();

    auto const receipt_name = export_receipt(folder, name, hash).filename();
    // Three places may hold the receipt: the present folder, the older folder and a sidecar next
    // to the output, as in "a.pdf.json". One that verifies is enough, so a bad candidate does not
    // spoil a good one after it.
    std::array const candidates {
        folder / k_receipt_folder / receipt_name,
        folder / k_older_receipt_folder / receipt_name,
        folder / (std::string(name) + ".json"),
    };
    for (auto const& candidate : candidates) {
        if (verifies(candidate, folder, hash))
            return std::optional<std::string>(std::move(hash));
    }
    return Error(std::string(k_not_verified));
}

// Settles the filename under the collision policy without creating anything. No policy acts like
// "error". The answer can be outdated by the time of writing, which is why export_document checks
// again.
Result<std::string> export_name(std::filesystem::path const& folder, std::string_view name,
    std::optional<std::string_view> policy, ReservedNames const* reserved)
{
    if (policy && *policy != "error" && *policy != "version" && *policy != "replace")
        return Error("Choose error, version, or replace for export collisions");
    if (!is_plain_name(name))
        return Error("Use a plain export filename");
    std::string const requested(name);
    // A name already given to another output of the same request is numbered under each policy,
    // even "replace", since otherwise the second deck would take the first one's file.
    auto const already_given = reserved && reserved->contains(lower_name(requested));
    if (policy == "replace" && !already_given) {
        // Called for its errors only: a file that cannot be verified refuses the replacement now,
        // before anything is drawn for it.
        TRY(previous_export(folder, requested));
        return requested;
    }
    if (is_free(folder, requested, reserved))
        return requested;
    // With "a.pdf" on disk, "version" yields "a (2).pdf", while "error" or no policy falls through
    // to the refusal.
    if (policy == "version" || already_given)
        return versioned_name(folder, requested, reserved);
    return Error("Output or report exists; choose a new filename");
}

// Chooses by the request's "method", not by that of a call, so export_decks can pass its plans
// here as requests and share one renderer among them. A method other than the two named here draws
// the root.
Result<json::Value> render_with_fonts(
    Workspace& workspace, json::Value const& request, render::Renderer const& renderer)
{
    auto const method = request["method"].get_string();
    if (method == "export_document")
        return export_document(workspace, request, renderer);
    return render_root(workspace, request, renderer, method != "inspect_page");
}

Result<json::Value> render(Workspace& workspace, Call const& call)
{
    auto const renderer = TRY(render::Renderer::create());
    return render_with_fonts(workspace, call.request, renderer);
}

// Runs the same folder resolution as a real export, so the client sees the same path or error
// without a file being written.
Result<json::Value> validate_export_destination(Workspace& workspace, Call const& call)
{
    auto const folder = TRY(export_directory(workspace, call.request));
    return json::Value::object({ { "path", json::Value(path_text(folder)) } });
}

Result<json::Value> preflight_document(Workspace& workspace, Call const& call)
{
    auto const& session = *call.session;
    auto const report = TRY(preflight::check(session.document, call.request, workspace.root()));
    // The revision lets the client send it back as the expected one when it exports.
    return report.with("revision", json::Value(session.revision));
}

namespace {

// The decks an "export_decks" request selects, by id; every deck without a selection.
Result<std::optional<std::set<std::string, std::less<>>>> selected_decks(json::Value const& request,
    collections::Collections const& collections, std::optional<collections::ExportSelection>& selection)
{
    // No list and an empty list differ. Without one the result is empty and stands for all decks;
    // "deckIds": [] gives a set without members, which selects none and ends in "No named decks
    // selected".
    std::optional<json::Value> ids;
    if (auto const selection_id = request["selectionId"].get_string()) {
        if (request["deckIds"].is_array())
            return Error("Choose deckIds or a saved selection");
        auto const found = std::find_if(collections.export_selections.begin(), collections.export_selections.end(),
            [&](auto const& saved) { return saved.id == *selection_id; });
        if (found == collections.export_selections.end())
            return Error("Saved export not found");
        // A saved export that lists no decks belongs to the single export, just as one with decks
        // is refused there.
        if (!found->deck_ids)
            return Error("Choose a saved batch of named decks");
        selection = *found;
        ids = strings(*found->deck_ids);
    } else if (request["deckIds"].is_array()) {
        ids = request["deckIds"];
    }
    if (!ids)
        return std::optional<std::set<std::string, std::less<>>>();
    std::set<std::string, std::less<>> chosen;
    for (auto const& id : ids->as_array()) {
        // Each ID must name a deck of the collection, so a typo fails the request before a deck is
        // planned. Repeated IDs collapse in the set and export the deck once.
        auto const text = id.get_string();
        if (!text || std::none_of(collections.decks.begin(), collections.decks.end(), [&](auto const& deck) {
                return deck.id == *text;
            }))
            return Error("Unknown deck in export request");
        chosen.emplace(*text);
    }
    return std::optional(std::move(chosen));
}

// The file name a deck asks for: the request's, else the one stored for the deck, else one made
// from its name.
std::string chosen_filename(json::Value const& request, Document const& document, collections::Deck const& deck)
{
    if (auto const name = request["filenames"][deck.id].get_string())
        return std::string(*name);
    if (auto const stored = document.value()["metadata"]["tessary"]["exportNames"][deck.id].get_string())
        return std::string(*stored);
    return collections::deck_filename(deck.name);
}

// "Cannot export {deck}. {the errors of its roots}".
Error not_ready(collections::Deck const& deck, json::Value const& check)
{
    std::vector<std::string_view> errors;
    // Roots without an error text are passed over, so the message lists only the ones that block
    // the deck.
    for (auto const& root : check["roots"].as_array()) {
        if (auto const error = root["error"].get_string())
            errors.push_back(*error);
    }
    return Error(fmt::format("Cannot export {}. {}", deck.name, fmt::join(errors, " ")));
}

// The check summary of a plan: the roots and images of the planned decks, each once (the first
// seen), by id and by URL.
json::Value check_summary(std::span<json::Value const> checks, bool ready, uint64_t asset_revision)
{
    // The maps also sort the result by ID and by URL, so the lists do not follow deck order.
    // Entries without a string key are dropped.
    std::map<std::string, json::Value, std::less<>> roots;
    std::map<std::string, json::Value, std::less<>> assets;
    for (auto const& check : checks) {
        for (auto const& root : check["roots"].as_array()) {
            if (auto const id = root["id"].get_string())
                roots.try_emplace(std::string(*id), root);
        }
        if (check["assets"].is_array()) {
            for (auto const& asset : check["assets"].as_array()) {
                if (auto const url = asset["url"].get_string())
                    assets.try_emplace(std::string(*url), asset);
            }
        }
    }
    auto const values = [](auto const& by_key) {
        std::vector<json::Value> out;
        out.reserve(by_key.size());
        for (auto const& [key, value] : by_key)
            out.push_back(value);
        return json::Value::array(std::move(out));
    };
    return json::Value::object({
        { "assetRevision", json::Value(asset_revision) },
        { "assets", values(assets) },
        { "ready", json::Value(ready) },
        { "roots", values(roots) },
    });
}

}

// Works in two passes. The first plans all chosen decks, and any error there ends the request
// before an output is written; with "planOnly" the plans are the answer. The second runs the plans
// in turn, and a failure there is reported inside a normal result, because earlier files may
// already exist.
Result<json::Value> export_decks(Workspace& workspace, Call const& call)
{
    auto const& request = call.request;
    auto const& session = *call.session;
    auto const& document = session.document;
    if (!TRY(disk_matches(session)))
        return Error("File changed outside the app; reload it or save a copy before exporting");
    auto const renderer = TRY(render::Renderer::create());
    // Taken once and copied into each plan, so an image or font that changes between two decks
    // makes the next export refuse instead of mixing states.
    auto const asset_revision = TRY(current_asset_revision(renderer, document));
    auto const& expected_assets = request["expectedAssetRevision"];
    if (expected_assets.is_unsigned() && expected_assets.as_unsigned() != asset_revision)
        return Error("Assets changed; run export preflight again");

    auto const collections = TRY(collections::read(document.value()));
    std::optional<collections::ExportSelection> selection;
    auto const selected = TRY(selected_decks(request, collections, selection));

    auto const policy = optional_text(request, "collisionPolicy");
    std::string paper(collections::paper());
    if (auto const requested = optional_text(request, "paper"))
        paper = *requested;
    else if (selection)
        paper = selection->paper;
    auto const* destination = request.find("destination");
    auto const folder = TRY(export_directory(workspace, request));
    auto const plan_only = request["planOnly"].get_bool() == true;
    auto const include_checks = plan_only && request["includeChecks"].get_bool() == true;

    // Planned files are not on disk yet, so this set is what keeps two decks from receiving the
    // same name.
    ReservedNames reserved;
    std::vector<json::Value> plans;
    std::vector<json::Value> skipped;
    std::vector<json::Value> missing;
    std::vector<json::Value> checks;
    // The decks come in the collection's order, whatever the order of the request's IDs.
    for (auto const& deck : collections.decks) {
        if (selected && !selected->contains(deck.id))
            continue;
        auto const check = TRY(preflight::check_with_renderer(
            document, json::Value::object({ { "deckId", json::Value(deck.id) } }), workspace.root(), renderer));
        // Missing slides do not stop a deck; they are listed in the reply so the client can tell
        // that the file lacks them.
        if (check["missingNodeIds"].is_array() && check["missingNodeIds"].size() > 0) {
            missing.push_back(json::Value::object({
                { "deckId", json::Value(deck.id) },
                { "deckName", json::Value(deck.name) },
                { "nodeIds", check["missingNodeIds"] },
            }));
        }
        if (!check["roots"].is_array())
            return Error("Invalid export check");
        // This comes before the readiness test, so a deck with nothing to draw is skipped and
        // reported instead of failing the others.
        if (check["roots"].size() == 0) {
            skipped.push_back(json::Value::object({
                { "deckId", json::Value(deck.id) },
                { "deckName", json::Value(deck.name) },
                { "reason", json::Value("noVisibleSlides") },
            }));
            continue;
        }
        // One deck that is not ready refuses the whole request, before any output is written.
        if (check["ready"].get_bool() != true)
            return not_ready(deck, check);
        auto const chosen = chosen_filename(request, document, deck);
        if (!chosen.ends_with(".pdf"))
            return Error("Use .pdf as the filename extension");
        auto const name = TRY(export_name(folder, chosen, policy, &reserved));
        reserved.insert(lower_name(name));

        // Each plan is a full export_document request. It repeats the destination as the client
        // sent it, so the folder is resolved anew for each export, and it pins the revision and
        // assets the check was made with.
        std::vector<json::Member> entry {
            { "deckId", json::Value(deck.id) },
            { "deckName", json::Value(deck.name) },
            { "destination", destination ? *destination : json::Value() },
            { "documentId", request["documentId"] },
            { "expectedAssetRevision", json::Value(asset_revision) },
            { "expectedRevision", json::Value(session.revision) },
            { "filename", json::Value(name) },
            { "format", json::Value("pdf") },
            { "method", json::Value("export_document") },
            { "pageCount", json::Value(uint64_t(check["roots"].size())) },
            { "paper", json::Value(paper) },
        };
        // The policy is passed on only if the deck kept the name it asked for. When two decks ask
        // for "a.pdf" under "replace", the second is planned as "a (2).pdf" without the policy, so
        // it may not overwrite a file that takes that name later.
        if (policy == "replace" && name == chosen)
            entry.push_back({ "collisionPolicy", json::Value("replace") });
        plans.push_back(json::Value::object(std::move(entry)));
        if (include_checks)
            checks.push_back(check);
    }
    // With skipped decks the request did match something, so it goes on and reports them instead
    // of failing.
    if (plans.empty() && skipped.empty())
        return Error("No named decks selected");

    auto const revision = json::Value(session.revision);
    if (plan_only) {
        std::vector<json::Member> reply {
            { "missingSlides", json::Value::array(std::move(missing)) },
            { "plans", json::Value::array(plans) },
            { "revision", revision },
            { "skippedDecks", json::Value::array(std::move(skipped)) },
        };
        if (include_checks)
            reply.push_back({ "check", check_summary(checks, !plans.empty(), asset_revision) });
        return json::Value::object(std::move(reply));
    }

    std::vector<json::Value> outputs;
    // The first failure stops the loop. Outputs already written stay on disk and are listed, with
    // "complete" false and the error text beside them, so the client knows which decks remain.
    std::optional<std::string> failure;
    if (plans.empty())
        failure = "No selected decks have visible slides.";
    for (auto const& plan : plans) {
        auto written = render_with_fonts(workspace, plan, renderer);
        if (written.is_error()) {
            failure = written.error().full_text();
            break;
        }
        outputs.push_back(written.release_value());
    }
    std::vector<json::Member> reply {
        { "complete", json::Value(!failure) },
        { "missingSlides", json::Value::array(std::move(missing)) },
        { "outputs", json::Value::array(std::move(outputs)) },
        { "revision", revision },
        { "skippedDecks", json::Value::array(std::move(skipped)) },
    };
    if (failure)
        reply.push_back({ "error", json::Value(*failure) });
    return json::Value::object(std::move(reply));
}

}
