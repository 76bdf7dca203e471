// Decks, saved export selections and what an output covers.
//
// A document keeps its named collections in "metadata"."tessary": decks (a name over an ordered
// list of slides) and saved exports (a named export setting, format, paper and scale, over one
// deck, over several named decks or over an ordered list of slides), beside one PDF filename per
// deck under "exportNames". Slides are the top-level nodes of the document, named by their ids.
//
// Everything here works on the document root. The edits (set_deck, remove_deck, set_export,
// remove_export, set_export_names) are reached only through the edit engine, on its working copy
// of the tree: each reads the collections, runs every check, and only then writes the new tree
// into `root`, so a failing edit leaves `root` exactly as it was. The readers accept stored data
// as it is (a deck may name slides deleted since); the rules apply when something is set.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace collections {

inline constexpr size_t MAX_DECKS = 64;
inline constexpr size_t MAX_EXPORT_SELECTIONS = 128;
// Slides of one deck or slide list.
inline constexpr size_t MAX_SLIDES = 256;
// Decks of one named-decks saved export.
inline constexpr size_t MAX_NAMED_DECKS = 64;
inline constexpr size_t MAX_ID_BYTES = 96;
inline constexpr size_t MAX_NAME_BYTES = 240;

// A named, ordered list of slides.
struct Deck {
    std::string id;
    std::string name;
    std::vector<std::string> node_ids;

    bool operator==(Deck const&) const = default;
};

// A named export setting over exactly one scope: a deck, named decks (PDF only) or a slide list.
struct ExportSelection {
    std::string id;
    std::string name;
    std::optional<std::string> deck_id;
    std::optional<std::vector<std::string>> deck_ids;
    std::optional<std::vector<std::string>> node_ids;
    // "png" or "pdf".
    std::string format;
    // "legacy" (each slide its own page size), "letter" or "a4".
    std::string paper { "legacy" };
    double scale { 2.0 };

    bool operator==(ExportSelection const&) const = default;
};

// The collections of a document, in stored order.
struct Collections {
    std::vector<Deck> decks;
    std::vector<ExportSelection> export_selections;

    bool operator==(Collections const&) const = default;
};

// Reading one record, from the document or from an operation. Keys beyond the record's fields
// are refused; "paper" and "scale" take their defaults when absent, and null stands for "not
// set" only in "deckId", "deckIds" and "nodeIds".
Result<Deck> read_deck(json::Value const& value);
Result<ExportSelection> read_export_selection(json::Value const& value);

// The records as JSON values (keys in ascending byte order, as they stand in the document).
// A saved export always has "deckId" and "nodeIds" (null when not set), "format", "paper" and
// "scale"; "deckIds" only when set.
json::Value to_json(Deck const& deck);
json::Value to_json(ExportSelection const& selection);
// The same keys as compact text in field order: "id", "name", "nodeIds" for a deck; "id",
// "name", "deckId", ["deckIds",] "nodeIds", "format", "paper", "scale" for a saved export.
std::string write_compact(Deck const& deck);
std::string write_compact(ExportSelection const& selection);

// The collections stored under "/metadata/tessary"; none when that object is absent.
Result<Collections> read(json::Value const& root);
// Sets "decks" and "exportSelections" of "/metadata/tessary", creating "metadata" and the
// "tessary" object (with "version" 1) when missing. Fails before changing `root`.
Result<void> write(json::Value& root, Collections const& collections);

// Checks an id (1–96 ASCII letters, digits, "-" or "_") and then a name (at most 240 bytes, not
// empty once white space is trimmed).
Result<void> label(std::string_view id, std::string_view name);

enum class EmptyList { Refuse, Allow };
// Checks a slide list: at most 256 ids (at least one unless allowed), none twice.
Result<void> ordered(std::span<std::string const> slide_ids, EmptyList empty);
// Fails naming the first id, in list order, that is not a top-level node id.
Result<void> existing(json::Value const& root, std::span<std::string const> slide_ids);
// The default paper.
std::string_view paper();
// The slides of the named decks, in the given deck order, each slide once (where it first
// occurs). Not limited to 256 slides.
Result<std::vector<std::string>> batch_slides(std::span<Deck const> decks, std::span<std::string const> deck_ids);

// The edits. Each changes `root` only when it succeeds.
Result<void> set_deck(json::Value& root, Deck const& deck);
Result<void> remove_deck(json::Value& root, std::string_view deck_id);
Result<void> set_export(json::Value& root, ExportSelection const& selection);
Result<void> remove_export(json::Value& root, std::string_view selection_id);
// `filenames` is a JSON object from deck id to PDF filename; it replaces "exportNames" whole.
Result<void> set_export_names(json::Value& root, json::Value const& filenames);

// The slides an output covers, in scope order, with the scope's slides that are not top-level
// nodes now kept apart; the saved export the scope came from, for a "selectionId" request.
struct ResolvedSlides {
    std::vector<std::string> node_ids;
    std::vector<std::string> missing_node_ids;
    std::optional<ExportSelection> export_selection;
};
// The same for an output that needs every slide present.
struct CompleteSlides {
    std::vector<std::string> node_ids;
    std::optional<ExportSelection> export_selection;
};

// `request` names exactly one scope: "nodeIds" (an array), "deckId" (a string) or
// "selectionId" (a string); a key of another type does not count and other keys are ignored.
Result<ResolvedSlides> resolve_for_output(json::Value const& root, json::Value const& request);
// resolve_for_output, failing on the first missing slide.
Result<CompleteSlides> resolve(json::Value const& root, json::Value const& request);

// What the user interface shows of the collections: {"decks", "exportSelections"}, each deck
// with "arranged", "missingNodeIds" and "defaultFilename" added; when the collections cannot be
// read, both lists are empty and "error" holds the reason. Never fails.
json::Value summary(json::Value const& root);

// A deck's default PDF filename: the name lower-cased, each run of characters other than
// letters, digits, "_" and "-" turned into one "-", "-" trimmed from the ends, "document" when
// nothing is left, then ".pdf".
std::string deck_filename(std::string_view name);

// The ids of the top-level nodes: the string "id"s of the root's "children". The views refer to
// the root's own strings and are valid while the root value lives.
std::unordered_set<std::string_view> root_ids(json::Value const& root);

}
