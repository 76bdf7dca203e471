// Storage rules of the per-user image cache.
//
// 1. Objects are content-addressed and only ever added. An object is written once through
//    persistence::atomic_write (a new private temporary file in "objects", flushed with fsync and
//    only then renamed to "{sha256}.image"); an object already present with the right bytes is
//    never rewritten, so a reader of an object never sees it change.
//
// 2. An index is replaced, never edited: atomic_write puts the new text in a temporary file
//    beside it, flushes it and renames it over "{key}.json", carrying the old file's extended
//    attributes over. A failure anywhere before the rename removes the temporary file and
//    leaves the old index in place.
//
// 3. The object is in place before the index that pins it: step 1 completes before step 2
//    starts, so an index never names an object that a crash could leave unwritten. Each rename
//    is followed by a flush of its folder (inside atomic_write), so a finished import survives a
//    crash; a crash before that flush may show the previous index, which is complete and pins
//    only objects that exist.
//
// 4. Updates of one document's index follow one another across processes: import and
//    copy_index take the exclusive flock of "{key}.lock", waiting while another process holds
//    it, before they read the index and keep it until the new index is in place. The lock file
//    is a descriptor of ours only, closed (and so unlocked) on every way out.
//
// 5. Nothing here trusts the cache folder blindly: the folders must be the user's own with no
//    access for others, and indexes, objects and lock files must be regular files of the user
//    (not links). Every file is opened with O_NOFOLLOW where a link would be a way in, every
//    descriptor with O_CLOEXEC, and every call goes through the fs seam.
#include "persistence/asset_store.h"

#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"
#include "images/image_codecs.h"
#include "persistence/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace asset_store {

namespace {

namespace stdfs = std::filesystem;

json::Value default_index()
{
    return json::Value::object({ { "assets", json::Value::empty_object() }, { "version", json::Value(0) } });
}

Error invalid_index()
{
    return Error("Invalid private asset index");
}
Error invalid_lock()
{
    return Error("Invalid private asset lock");
}
Error too_large_image()
{
    return Error("Image exceeds 32 MiB");
}

// A regular file (not a link) of the user without group or other permissions.
bool is_private_file(fs::Stat const& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

bool same_file(fs::Stat const& a, fs::Stat const& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A path as text: each ill-formed sequence becomes one U+FFFD, the way Unicode recommends.
std::string path_text(stdfs::path const& path)
{
    return utf::decode_lossy(path.native());
}

// The folder that holds `path`, by its text: nothing for the file-system root or an empty path.
std::optional<stdfs::path> parent_of(stdfs::path const& path)
{
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.empty() || text == "/")
        return std::nullopt;
    auto parent = stdfs::path(text).parent_path();
    if (parent.empty())
        return stdfs::path(".");
    return parent;
}

bool is_hex_digest(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Reads the index file at `file` (see index() in the header for the rules).
// Who reads an index: a reader takes an index it cannot examine as empty; a writer must not,
// since writing back "empty plus one pin" would drop every pin the index holds.
enum class Reader { Lookup, Writer };

Result<json::Value> read_index(stdfs::path const& file, Reader reader = Reader::Lookup)
{
    if (reader == Reader::Writer) {
        if (!TRY(fs::stat_if_exists(file.native())))
            return default_index();
    } else if (fs::stat(file.native()).is_error()) {
        return default_index();
    }
    auto const status = TRY(fs::lstat(file.native()));
    if (!is_private_file(status) || uint64_t(status.st_size) > MAX_INDEX_BYTES)
        return invalid_index();
    auto const descriptor = TRY(fs::open(file.native(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    // The name may have been pointed at another file between the two looks.
    if (!same_file(TRY(fs::fstat(descriptor)), status))
        return invalid_index();
    auto const text = TRY(fs::read_all(descriptor, MAX_INDEX_BYTES + 1));
    if (text.size() > MAX_INDEX_BYTES)
        return invalid_index();
    return json::read_strict(text);
}

// The index as an object with an "assets" object, for the writers: a null index is an empty
// one, and one of another shape cannot be updated.
Result<json::Value> writable_index(json::Value index)
{
    if (index.is_null())
        return default_index();
    if (!index.is_object())
        return invalid_index();
    auto const& assets = index["assets"];
    if (assets.is_null())
        return index.with("assets", json::Value::empty_object());
    if (!assets.is_object())
        return invalid_index();
    return index;
}

// An index version as the writers count it: 0 unless it is an unsigned integer.
uint64_t version_of(json::Value const& index)
{
    auto const& version = index["version"];
    return version.is_unsigned() ? version.as_unsigned() : 0;
}

Result<uint64_t> next_version(uint64_t version)
{
    if (version == UINT64_MAX)
        return invalid_index();
    return version + 1;
}

// The import's rule for each cache folder: created (one level) when missing, then it must be the
// user's own real directory without group or other permissions.
Result<void> private_folder(stdfs::path const& folder)
{
    auto status = TRY(fs::lstat_if_exists(folder.native()));
    if (!status) {
        // Another importer may make the folder between the check and the mkdir; the folder it
        // made is then checked like any other.
        auto made = fs::mkdir(folder.native(), 0700);
        if (made.is_error() && made.error() != Error::from_errno(EEXIST))
            return made.release_error();
        status = TRY(fs::lstat(folder.native()));
    }
    if (!S_ISDIR(status->st_mode) || status->st_uid != ::geteuid() || (status->st_mode & 077) != 0)
        return Error("Asset cache must be a private owned directory");
    return {};
}

// Opens (creating) and checks the import's lock file; the caller then locks it.
Result<fs::Fd> open_import_lock(stdfs::path const& path)
{
    auto opened = fs::open(path.native(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY, 0600);
    if (opened.is_error()) {
        if (opened.error() == Error::from_errno(ELOOP))
            return invalid_lock();
        return opened.release_error();
    }
    auto descriptor = opened.release_value();
    auto const status = TRY(fs::lstat(path.native()));
    if (!is_private_file(status) || !same_file(status, TRY(fs::fstat(descriptor))))
        return invalid_lock();
    return descriptor;
}

// Opens (creating) and checks the lock file of copy_index; the caller then locks it.
Result<fs::Fd> open_copy_lock(stdfs::path const& path)
{
    if (auto const existing = TRY(fs::lstat_if_exists(path.native())); existing && !is_private_file(*existing))
        return invalid_lock();
    auto descriptor = TRY(fs::open(path.native(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY, 0600));
    auto const opened = TRY(fs::fstat(descriptor));
    auto const status = TRY(fs::lstat(path.native()));
    if (!same_file(opened, status) || !is_private_file(status))
        return Error("Asset lock changed during opening");
    return descriptor;
}

// Whether the object file holds the bytes of `digest`; nothing there is not present.
Result<bool> object_present(stdfs::path const& object, std::string const& digest)
{
    auto const status = TRY(fs::lstat_if_exists(object.native()));
    if (!status)
        return false;
    if (!S_ISREG(status->st_mode) || uint64_t(status->st_size) > MAX_IMAGE_BYTES || status->st_uid != ::geteuid())
        return Error("Invalid private asset object");
    auto const file = TRY(fs::open_regular(object.native(), O_NOFOLLOW));
    auto const bytes = TRY(fs::read_all(file, MAX_IMAGE_BYTES + 1));
    if (bytes.size() > MAX_IMAGE_BYTES)
        return Error("Invalid private asset object");
    return crypto::sha256_hex(bytes) == digest;
}

// Where a pin's object lies (lookup's steps once the pin is found).
Result<Pinned> locate(stdfs::path const& cache, json::Value const& pin)
{
    auto const sha256 = pin["sha256"].get_string();
    if (!sha256)
        return Error("Asset hash missing");
    if (!is_hex_digest(*sha256))
        return Error("Invalid asset hash");
    auto const objects = cache / "objects";
    auto const object = stdfs::path(TRY(fs::realpath((objects / (std::string(*sha256) + ".image")).native())));
    auto const folder = stdfs::path(TRY(fs::realpath(objects.native())));
    if (!fs::is_inside(object, folder))
        return Error("Asset object escapes cache");
    return Pinned { object, std::string(*sha256) };
}

// The bytes of an image source file or of a pinned object: the size is examined first and at
// most one byte beyond the limit is read. Nothing larger than the limit is returned.
Result<std::optional<std::string>> read_limited(stdfs::path const& path, int flags)
{
    auto const file = TRY(fs::open_regular(path.native(), flags));
    auto const status = TRY(fs::fstat(file));
    if (uint64_t(status.st_size) > MAX_IMAGE_BYTES)
        return std::optional<std::string>();
    auto bytes = TRY(fs::read_all(file, MAX_IMAGE_BYTES + 1));
    if (bytes.size() > MAX_IMAGE_BYTES)
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(bytes));
}

}

Result<std::filesystem::path> root()
{
    if (auto const* cache = std::getenv("TESSARY_ASSET_CACHE"))
        return stdfs::path(cache);
    auto const* home = std::getenv("HOME");
    if (!home)
        return Error("HOME unavailable");
    return stdfs::path(home) / ".tessary" / "asset-cache";
}

std::string key(std::filesystem::path const& document)
{
    return crypto::sha256_hex(path_text(document));
}

Result<json::Value> index(std::filesystem::path const& document)
{
    auto const cache = root();
    if (cache.is_error())
        return default_index();
    return read_index(*cache / (key(document) + ".json"));
}

Result<json::Value> import(
    std::filesystem::path const& document, std::string_view url, std::filesystem::path const& source, Replace replace)
{
    auto const read = TRY(read_limited(source, 0));
    if (!read)
        return too_large_image();
    auto const& bytes = *read;

    auto const header = image_codecs::read_header(bytes);
    if (header.is_error())
        return Error("Choose a supported image");
    if (header->pixels() > MAX_IMAGE_PIXELS)
        return Error("Image exceeds 64 megapixels");
    if (auto decoded = image_codecs::decode(bytes, image_codecs::PixelFormat::Rgba8, MAX_IMAGE_PIXELS);
        decoded.is_error())
        return decoded.release_error().with_context("Decode image");

    auto const digest = crypto::sha256_hex(bytes);

    auto const cache = TRY(root());
    auto const parent = parent_of(cache);
    if (!parent)
        return Error("Asset cache needs a parent");
    auto const objects = cache / "objects";
    TRY(private_folder(*parent));
    TRY(private_folder(cache));
    TRY(private_folder(objects));

    auto const document_key = key(document);
    auto const lock = TRY(open_import_lock(cache / (document_key + ".lock")));
    TRY(fs::flock(lock, fs::Wait::Block));

    auto const index_file = cache / (document_key + ".json");
    auto const current = TRY(writable_index(TRY(read_index(index_file, Reader::Writer))));
    auto const object = objects / (digest + ".image");
    bool const present = TRY(object_present(object, digest));

    auto const& assets = current["assets"];
    if (auto const* pin = assets.find(url)) {
        auto const pinned = (*pin)["sha256"].get_string();
        if (replace == Replace::No && pinned != digest)
            return Error("An asset is already pinned for this URL; use replace to relink it");
        if (pinned == digest && present) {
            return json::Value::object({
                { "assetRevision", current["version"] },
                { "replayed", json::Value(true) },
                { "sha256", json::Value(digest) },
            });
        }
    }

    if (!present)
        TRY(persistence::atomic_write(object, bytes, persistence::Replace::Yes));

    auto const& version = current["version"];
    uint64_t const new_version = version.is_unsigned() ? TRY(next_version(version.as_unsigned())) : 1;
    auto const pin = json::Value::object({
        { "sha256", json::Value(digest) },
        { "sourcePath", json::Value(path_text(source)) },
    });
    auto const updated = current.with("version", json::Value(new_version)).with("assets", assets.with(url, pin));
    TRY(persistence::atomic_write(index_file, json::write_pretty(updated), persistence::Replace::Yes));

    return json::Value::object({
        { "assetRevision", json::Value(new_version) },
        { "bytes", json::Value(uint64_t(bytes.size())) },
        { "sha256", json::Value(digest) },
    });
}

Result<std::optional<Pinned>> lookup(std::filesystem::path const& document, std::string_view url)
{
    auto const current = TRY(index(document));
    auto const* pin = current["assets"].find(url);
    if (!pin)
        return std::optional<Pinned>();
    // An index with a pin was read from the cache folder, so there is one.
    auto const cache = TRY(root());
    return std::optional<Pinned>(TRY(locate(cache, *pin)));
}

Result<void> copy_index(std::filesystem::path const& from, std::filesystem::path const& to)
{
    auto const source = TRY(index(from));
    auto const& source_assets = source["assets"];
    bool const has_pins = source_assets.is_object() && source_assets.size() > 0;
    auto const cache_folder = root();
    if (cache_folder.is_error()) {
        if (!has_pins)
            return {};
        return cache_folder.error();
    }
    auto const& cache = *cache_folder;
    if (fs::stat(cache.native()).is_error() && !has_pins)
        return {};

    auto const parent = parent_of(cache);
    if (!parent)
        return Error("Asset cache needs a parent");
    TRY(persistence::private_dir(*parent));
    TRY(persistence::private_dir(cache));

    auto const target_key = key(to);
    auto const lock = TRY(open_copy_lock(cache / (target_key + ".lock")));
    TRY(fs::flock(lock, fs::Wait::Block));

    auto const index_file = cache / (target_key + ".json");
    auto const target = TRY(read_index(index_file, Reader::Writer));
    auto const copied = TRY(writable_index(source));

    // The pins of the one index read above, in ascending order of URL (object keys are sorted).
    for (auto const& [url, pin] : copied["assets"].as_object()) {
        auto const pinned = TRY(locate(cache, pin));
        auto const status = TRY(fs::stat(pinned.object.native()));
        if (uint64_t(status.st_size) > MAX_IMAGE_BYTES)
            return Error("Cached image exceeds 32 MiB");
        auto const bytes = TRY(read_limited(pinned.object, 0));
        if (!bytes)
            return Error("Cached image exceeds 32 MiB");
        if (crypto::sha256_hex(*bytes) != pinned.sha256)
            return Error("Cached asset hash mismatch");
    }

    auto const new_version = TRY(next_version(std::max(version_of(copied), version_of(target))));
    auto const updated = copied.with("version", json::Value(new_version));
    return persistence::atomic_write(index_file, json::write_pretty(updated), persistence::Replace::Yes);
}

}
