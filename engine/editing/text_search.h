// Finding and replacing literal text in the text elements of a document.
//
// `search` looks for a query in the "content" of every text element ("type": "text") under a set
// of top-level nodes, as they are drawn: each root is expanded, so text inside component
// instances is found at its node path, with the instance's overrides and the variables applied.
// The query always matches literally; word boundaries and letter case follow Unicode, so a
// whole-word search treats "ä" as a letter and a search that ignores case finds "ÄRGER" for
// "ärger". Matches within one text do not overlap and come leftmost first. Each match reports its
// offsets in UTF-16 code units, as clients count them, and flags that say whether its element is
// hidden, lies in a component definition or is locked; search reports them all and leaves the
// choice to the caller.
//
// `replace` runs the same search, keeps the matches its options allow and answers one update
// operation per changed text element, for the caller to apply as one batch. Each update carries
// the element's inline style ranges already moved over the new text, so applying it does not
// move them again. Neither call changes the document.
#pragma once

#include "document/document.h"
#include "editing/operation.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>

namespace text {

// The longest query, in UTF-8 bytes.
inline constexpr size_t MAX_QUERY_BYTES = 4096;
// The most matches one search reports; a search that finds more fails instead.
inline constexpr size_t MAX_MATCHES = 10'000;
// The most text elements one replacement changes.
inline constexpr size_t MAX_REPLACED_ELEMENTS = 512;

// Every match of the request's "query" (a string of 1–4,096 bytes) in the text elements under
// the top-level nodes listed in "nodeIds" (their string entries, in order), or under every
// top-level node when "nodeIds" is not an array. "wholeWord" true matches whole words only;
// "caseSensitive" true matches the exact case. The answer is {"count", "matches"}, each match
// {"component", "end", "hidden", "locked", "name", "path", "root", "start", "text"}, in the order
// found: roots in order, each tree parents first, matches leftmost first. Fails with "Enter
// search text", "Enter 1–4,096 bytes of search text", "More than 10,000 matches; narrow the
// search", or the error of a root that does not expand or of a lock lookup.
Result<json::Value> search(Document const& document, json::Value const& request);

// The updates that put the request's "replacement" (a string, possibly empty, which then deletes
// the matched text) in place of the matches of a search with the same request, one update per
// changed element in ascending path order. Matches are left out when hidden and "includeHidden"
// is false, when in a component definition and "includeComponents" is false, when "target" is
// given and names another element, or when "start" is given and the match starts elsewhere; a
// locked match left over fails the request unless "skipLocked" is true, which leaves it out.
// Fails with "Provide replacement text", the search's errors, "Matching text is locked", "No
// matching text" or "Replace at most 512 text elements per batch".
Result<editing::Batch> replace(Document const& document, json::Value const& request);

}
