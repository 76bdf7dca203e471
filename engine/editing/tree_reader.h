// The edited tree of a batch read as a document.
//
// Some operations need the edited tree read as a document (to expand an element inside a
// component instance, or to see a text element as it is drawn): the TreeReader gives each of
// them what a full re-read of the tree would give, without parsing the whole tree again when
// only a few slides changed since the last read.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace editing {

// Reads the edited tree of a batch as a document under the path and scope of the document the
// batch started from, with that document's component libraries loaded for it.
//
// Every answer is exactly what parsing the compact text of the tree would give. The reader keeps
// the last tree it knows to be a valid document; when the next tree differs from it only inside
// some top-level roots (their ids and their nodes' ids unchanged), only those roots are checked:
// a change of plain values in a node's own members (a text's content, a position, a colour) needs
// no parse at all, any other change a parse of its root. The element asked for is expanded in a
// document of the header and the few roots its expansion can reach, and that root's expansion is
// kept: later plain changes are carried into it node by node instead of expanding it again.
// Whenever that cannot be shown to give the full read's answer, the whole tree is read. The
// libraries are loaded on the first read of a batch and kept while the tree's "imports" stays the
// same.
class TreeReader {
public:
    explicit TreeReader(Document const& original);
    ~TreeReader();
    TreeReader(TreeReader&&) noexcept;
    TreeReader& operator=(TreeReader&&) = delete;

    // The tree read as a document, whole.
    Result<Document> read(json::Value const& root);
    // document::expanded_node of `path` in the tree read as a document, or the read's error.
    Result<Node> expanded_node(json::Value const& root, std::string_view path);

    // Whether the top-level root at `position` of `root` is known to expand on its own: the
    // reader keeps an expansion of that root, made under the header `root` has, that plain
    // changes bring in step with it.
    bool keeps_expansion(json::Value const& root, size_t position);

    // How the answers were reached, for measurements: whole reads, reads of a few roots, and
    // answers from a kept expansion.
    struct Counts {
        size_t full_reads { 0 };
        size_t partial_reads { 0 };
        size_t kept_answers { 0 };
    };
    Counts counts() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}
