/*
 * Copies a sample document into the user's folder under a name that is still free. open_sample
 * checks the name, reads the whole sample, cleans the title, makes the folder and then tries
 * numbered names until one can be written. The sample's name chooses what is read and the title
 * only names the copy, so each has its own filter: is_sample_name refuses a bad name, while
 * clean_title drops what does not fit and keeps the rest.
 */
#include "desktop/samples.h"

#include "desktop/configuration.h"
#include "foundation/fs.h"
#include "persistence/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace desktop {

namespace {

// The most bytes of a sample read into memory; samples are small documents.
constexpr size_t MAX_SAMPLE_BYTES = 256 * 1024 * 1024;

// The ranges are spelled out, so the answer does not hang on the locale as isalnum's does.
bool is_ascii_letter_or_digit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_kept(UChar32 c)
{
    if (c == ' ' || c == '-' || c == '_')
        return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return true;
    auto const type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Whether something (a file, a folder, a link even dangling) already has that name.
bool taken(std::filesystem::path const& path)
{
    auto const found = fs::lstat_if_exists(path.string());
    // A path that cannot be examined counts as taken. In a folder where every look fails,
    // open_sample therefore goes through all 999 names and ends with "Cannot name the copy".
    return found.is_error() || found->has_value();
}

}

bool is_sample_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!is_ascii_letter_or_digit(c) && c != '-')
            return false;
    return true;
}

// " Q3/Plan: v2 " becomes "Q3Plan v2": the slash and the colon are dropped, then the ends are
// trimmed. Trimming comes after the cut at 80 characters, so the result can be shorter than that.
std::string clean_title(std::string_view title)
{
    std::string kept;
    size_t characters = 0;
    int32_t offset = 0;
    auto const length = static_cast<int32_t>(title.size());
    while (offset < length && characters < MAX_TITLE_CHARACTERS) {
        int32_t const start = offset;
        UChar32 c = 0;
        // U8_NEXT moves offset past the character, or past ill-formed bytes with c negative, so
        // the loop advances even when nothing is kept.
        U8_NEXT(title.data(), offset, length, c);
        if (c < 0 || !is_kept(c))
            continue;
        kept.append(title.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
        ++characters;
    }
    // Of the kept characters only the space is white space.
    size_t const first = kept.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    size_t const last = kept.find_last_not_of(' ');
    return kept.substr(first, last - first + 1);
}

Result<std::filesystem::path> open_sample(std::optional<std::filesystem::path> const& samples_dir,
    std::filesystem::path const& documents_dir, std::string_view name, std::string_view title)
{
    if (!samples_dir)
        return Error("Samples are unavailable");
    if (!is_sample_name(name))
        return Error("Sample not found");
    auto const source = *samples_dir / fmt::format("{}.lumo", name);
    auto file = fs::open_regular(source.string(), O_RDONLY);
    if (file.is_error())
        return Error("Sample not found");
    auto bytes = fs::read_all(*file, MAX_SAMPLE_BYTES);
    if (bytes.is_error())
        return Error("Sample not found");
    auto const cleaned = clean_title(title);
    if (cleaned.empty())
        return Error("Sample not found");

    // The folder is made only now, so a request refused above leaves none behind.
    std::error_code made;
    std::filesystem::create_directories(documents_dir, made);
    if (made)
        return Error(made.message());

    for (int n = 1; n <= MAX_SAMPLE_COPIES; ++n) {
        auto const candidate
            = documents_dir / (n == 1 ? fmt::format("{}.lumo", cleaned) : fmt::format("{} {}.lumo", cleaned, n));
        if (taken(candidate))
            continue;
        auto written = persistence::atomic_write(candidate, *bytes, persistence::Replace::No, 0644);
        if (written.is_ok())
            return candidate;
        // Another writer took the name meanwhile: the next one is tried.
        if (taken(candidate))
            continue;
        // The name is still free, so the number is not the trouble and a further one is not tried.
        return Error(written.error().full_text());
    }
    return Error("Cannot name the copy. Remove older sample copies and try again.");
}

Result<json::Value> open_sample_command(CommandEnvironment& env, Call const& call)
{
    std::string const name(call.args["name"].as_string());
    std::string const title(call.args["title"].as_string());
    auto const made = TRY(open_sample(env.connection.samples_dir, env.connection.documents_dir, name, title));
    return json::Value(path_text(made));
}

}
