// Syntax tree: it accepts exactly what the relaxed reader accepts (and texts holding no value),
// with the reader's message otherwise; a parsed tree prints its text back byte for byte and
// converts to the reader's value. Then a few edits chosen from the input: each changes the
// edited node's value as the edit says, and the printed text reads back to the tree's value.
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/jsonc_tree.h"
#include "support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz_support::fail;

using fuzz_support::Choices;

// Each entry must be readable by the relaxed reader, because the result is released without a
// check.
constexpr std::string_view k_inputs[] = {
    "null",
    "true",
    "1",
    "-2.5",
    "\"s\"",
    "\"line\\nbreak\"",
    "[]",
    "{}",
    "[1, 2]",
    "{\"a\": {\"b\": [1]}}",
    "[{\"x\": 1}]",
    "[[]]",
    "{\"id\": \"n\", \"type\": \"frame\", \"children\": []}",
};
// Some of these names occur in the inputs above, so edits can meet existing members; one holds a
// quote that needs escaping, and one is empty.
constexpr std::string_view k_names[] = { "a", "id", "b\"c", "children", "" };

// Gathers the node and everything below it, parents before children, so any node of the tree can
// be picked for an edit.
void collect(json::SyntaxTree const& tree, json::SyntaxNode* node, std::vector<json::SyntaxNode*>& out)
{
    out.push_back(node);
    for (json::SyntaxNode* child : tree.children(node))
        collect(tree, child, out);
}

// Compares in two ways, by converting the node and by asking the tree's own equals, so the two
// cannot drift apart unnoticed. On failure the tree's printed text is reported.
void check_value(
    json::SyntaxTree const& tree, json::SyntaxNode const* node, json::Value const& expected, char const* edit)
{
    auto value = tree.to_value(node);
    if (value.is_error() || !(*value == expected) || !tree.equals(node, expected))
        fail(edit, tree.print());
}

// Picks a node and an input value, makes one edit that suits the node's kind, and compares the
// result with the same change made on a plain json::Value.
void edit(json::SyntaxTree& tree, Choices& choices)
{
    std::vector<json::SyntaxNode*> nodes;
    collect(tree, tree.root(), nodes);
    json::SyntaxNode* node = nodes[choices.below(nodes.size())];
    // Taken before the tree changes, since the expected results below are built from it.
    json::Value const before = tree.to_value(node).release_value();
    std::string_view const input_text = k_inputs[choices.below(std::size(k_inputs))];
    json::Value const input_value = json::read_relaxed(input_text).release_value();
    json::TreeInput const input = json::TreeInput::from_value(input_value);
    size_t const count = tree.children(node).size();
    switch (tree.kind(node)) {
    case json::SyntaxKind::Object: {
        std::string_view const name = k_names[choices.below(std::size(k_names))];
        // The name may be absent when removing or already present when appending; without and with
        // on the earlier value settle what the tree must then give.
        if (choices.below(2) == 0) {
            tree.remove_member(node, name);
            check_value(tree, node, before.without(name), "remove_member");
        } else {
            tree.append_member(node, name, input);
            check_value(tree, node, before.with(name, input_value), "append_member");
        }
        return;
    }
    case json::SyntaxKind::Array:
        switch (choices.below(3)) {
        case 0:
            // An empty array has no element to pick, so it falls through to the append.
            if (count > 0) {
                size_t const index = choices.below(count);
                tree.remove_element(node, tree.elements(node)[index]);
                check_value(tree, node, before.erased(index), "remove_element");
                return;
            }
            [[fallthrough]];
        case 1:
            tree.append_element(node, input);
            check_value(tree, node, before.appended(input_value), "append_element");
            return;
        default: {
            // One key per element, drawn from so few values that longer arrays often hold equal
            // keys.
            std::vector<uint64_t> keys(count);
            for (auto& key : keys)
                key = choices.below(4);
            std::vector<size_t> order(count);
            std::iota(order.begin(), order.end(), size_t(0));
            // Equal keys must keep their elements in the order they had, hence the stable sort.
            // Keys 2, 0, 2, 1 give the order 1, 3, 0, 2.
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
            std::vector<json::Value> items;
            for (size_t index : order)
                items.push_back(before[index]);
            tree.reorder_elements(node, keys);
            check_value(tree, node, json::Value::array(std::move(items)), "reorder_elements");
            return;
        }
        }
    default:
        break;
    }
    // Reached for nodes that are neither objects nor arrays. The check afterwards uses the same
    // pointer, so the node must stay usable and carry the new value once replaced.
    if (tree.replace(node, input).is_error())
        fail("replace refused an attached node", tree.print());
    check_value(tree, node, input_value, "replace");
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto tree = json::SyntaxTree::parse(text);
    auto value = json::read_relaxed(text);
    if (tree.is_error()) {
        // Checked before the messages are compared, as the reader has an error to read only when
        // it failed too.
        if (value.is_ok())
            fail("the tree refuses what the reader accepts", tree.error().full_text());
        if (tree.error().full_text() != value.error().full_text())
            fail("the tree and the reader disagree on the message", tree.error().full_text());
        return 0;
    }
    if (tree->print() != text)
        fail("the tree does not print its text back", text);
    // A text without a value parses to a tree with no root. The reader must refuse it, and the run
    // ends here because the edits need a root to start from.
    if (!tree->root()) {
        if (value.is_ok())
            fail("the tree holds no value where the reader reads one", text);
        return 0;
    }
    if (value.is_error())
        fail("the tree accepts what the reader refuses", value.error().full_text());
    check_value(*tree, tree->root(), *value, "to_value");
    // Against another value, equals says what comparing the conversion says.
    json::Value const other = json::read_relaxed(k_inputs[text.size() % std::size(k_inputs)]).release_value();
    // The text's length chooses the other value: with 13 inputs, a text of 15 bytes gets index 2,
    // the number 1. Either answer is fine as long as both comparisons give it.
    if (tree->equals(tree->root(), other) != (*value == other))
        fail("equals disagrees with the conversion", text);

    Choices choices(text);
    size_t const edits = 1 + choices.below(3);
    // The edits build on one another in the same tree, so later ones also work on nodes that
    // earlier ones put in.
    for (size_t i = 0; i < edits; ++i) {
        edit(*tree, choices);
        std::string const printed = tree->print();
        auto reread = json::read_relaxed(printed);
        if (reread.is_error())
            fail("the edited text does not read", reread.error().full_text() + "\n" + printed);
        // The edit itself checked only the node it touched; comparing from the root also catches
        // damage to the text around it, such as a misplaced comma.
        check_value(*tree, tree->root(), *reread, "the edited text reads to another value");
        auto again = json::SyntaxTree::parse(printed);
        if (again.is_error() || again->print() != printed)
            fail("the edited text does not print back", printed);
    }
    return 0;
}
