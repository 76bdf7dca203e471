// Sample documents: "open_sample" copies one of the application's samples into the documents
// folder under a free name made from a title, so that the user edits a document of their own.
// The copy is published whole or not at all: a failed write leaves no partial file behind.
#pragma once

#include "desktop/commands.h"
#include "foundation/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// Names a copy may take: "{title}.lumo", then "{title} 2.lumo" up to "{title} 999.lumo".
inline constexpr int MAX_SAMPLE_COPIES = 999;
// The most characters of a title that a copy's name keeps.
inline constexpr size_t MAX_TITLE_CHARACTERS = 80;

// Whether `name` can name a sample: one or more ASCII letters, digits and "-". Nothing else, so
// that no name reaches outside the samples folder.
bool is_sample_name(std::string_view name);

// The title made fit for a file name: only letters and digits (Unicode's Alphabetic property and
// the number categories Nd, Nl, No), spaces, "-" and "_" are kept, the first 80 of them, and white
// space is trimmed from both ends. Invalid UTF-8 counts as dropped characters.
std::string clean_title(std::string_view title);

// Copies the sample `name` from `samples_dir` into `documents_dir` as a new file named after
// `title`, and answers the new file's path. Fails with "Samples are unavailable" without a samples
// folder, "Sample not found" for a bad name, an unreadable sample or a title that cleans to
// nothing, "Cannot name the copy. Remove older sample copies and try again." when every name is
// taken, and the system's text when the folder or the copy cannot be made.
Result<std::filesystem::path> open_sample(std::optional<std::filesystem::path> const& samples_dir,
    std::filesystem::path const& documents_dir, std::string_view name, std::string_view title);

// "open_sample" {"name", "title"}: the copy's path as text.
Result<json::Value> open_sample_command(CommandEnvironment& env, Call const& call);

}
