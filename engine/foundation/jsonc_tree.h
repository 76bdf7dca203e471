// The editable syntax tree of JSON-with-comments text.
//
// The tree is lossless: printing a freshly parsed tree gives back the text byte for byte, with
// its whitespace, comments, trailing commas, quote styles and number spellings. It reads the
// same relaxed syntax as json::read_relaxed, on the same lexer and the same decoding, so a
// node's value (to_value) is always what the reader gives for that text, and a text is accepted
// by one exactly when the other accepts it (with the same error message).
//
// Nodes are values: null, booleans, numbers, strings, arrays and objects. A node inside a
// container also owns the text around it that belongs to it: the comments on the lines before
// it, its key and colon, its comma and a comment on the rest of its line. Removing or reordering
// entries therefore takes their comments with them. Edits write new text in the container's own
// style: the document's newline kind and indentation unit, the indentation of the neighbouring
// entries and the document's use of trailing commas. An object member always goes on a line of
// its own (an object written on one line is spread over several first); an array element goes on
// a new line when the array already has line breaks between its elements or the element is a
// non-empty object or an array holding a non-empty container, else after the previous element
// and one space.
//
// The tree refers to the text it was parsed from, which must outlive it; edited parts are kept by
// the tree itself. Node handles stay valid for the tree's lifetime; a removed node is detached.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

struct TreeMember;

// New content handed to the tree: a value whose numbers are carried as their literal text and
// whose object members keep the order they are given in.
struct TreeInput {
    enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

    Kind kind { Kind::Null };
    bool boolean { false };
    std::string text; // a Number's literal, a String's content
    // Placed like a non-empty object: a String standing for the text of an object that is put in
    // its place after printing.
    bool object_text { false };
    std::vector<TreeInput> items;
    std::vector<TreeMember> members;

    static TreeInput null();
    static TreeInput from_bool(bool value);
    static TreeInput number(std::string literal);
    static TreeInput string(std::string content);
    static TreeInput array(std::vector<TreeInput> items);
    static TreeInput object(std::vector<TreeMember> members);
    // A value as tree input: numbers in the compact writer's text, members in the value's order.
    static TreeInput from_value(Value const& value);
};

struct TreeMember {
    std::string name;
    TreeInput value;
};

enum class SyntaxKind : uint8_t { Null, Bool, Number, String, Array, Object };

// A node of a SyntaxTree; only the tree that made it can look inside.
class SyntaxNode;
struct CarriedTree;

class SyntaxTree {
public:
    // Parses relaxed JSON-with-comments text. The errors are the relaxed reader's.
    static Result<SyntaxTree> parse(std::string_view text);
    static Result<SyntaxTree> parse(std::string&&) = delete; // the text must outlive the tree
    // An editable tree that reads and prints exactly as `base`, a tree as parsed and never edited,
    // and takes edits exactly as `base` would, without reading the text again: it shares the
    // base's nodes and copies only those its lookups and edits reach, so the base is never
    // changed and may be forked any number of times, also at once on several threads. The base
    // (and its text) must outlive the fork.
    static SyntaxTree fork(SyntaxTree const& base);
    // Prints `edited`, a fork of `base`, and makes the tree that parse would make of the printed
    // text without reading again what the edits left as it was: the new tree takes those
    // containers from the fork and its base and copies only the rest of the text. It keeps the
    // fork, `base` and `base_text` (the text `base` was parsed from, unless `base` was carried
    // itself) alive, needs nothing else, and is forked and carried again as a parsed tree is.
    // It comes without a tree when the trees it would keep hold more memory than the printed
    // text takes (and 4 MiB), or when the printed text does not read as the fork's nodes say;
    // the text is then for a fresh parse.
    static CarriedTree carry(
        SyntaxTree&& edited, std::shared_ptr<SyntaxTree const> base, std::shared_ptr<void const> base_text);

    SyntaxTree(SyntaxTree&&) noexcept;
    SyntaxTree& operator=(SyntaxTree&&) noexcept;
    ~SyntaxTree();

    // The value of the whole text; nullptr for a text that holds only whitespace and comments.
    SyntaxNode* root() const;

    // The whole text; untouched parts print exactly as they were read.
    std::string print() const;
    void print(std::string& out) const;
    // One node's own text: from its first token to its last (an object from `{` to `}`),
    // without the comments and separators around it.
    std::string print(SyntaxNode const* node) const;

    SyntaxKind kind(SyntaxNode const* node) const;
    // The node's value, exactly as json::read_relaxed gives it for the node's text.
    Result<Value> to_value(SyntaxNode const* node) const;
    // Whether the node's value equals `value`: to_value(node) == value, without building it.
    bool equals(SyntaxNode const* node, Value const& value) const;
    // A String node's content; nothing for other kinds.
    std::optional<std::string> string_value(SyntaxNode const* node) const;
    // False once the node (or a container holding it) has been removed or replaced.
    bool is_attached(SyntaxNode const* node) const;

    // The elements of an array or the member values of an object, in text order, without
    // whitespace, comments and punctuation; empty for other kinds. Edits of the container
    // invalidate the span.
    std::span<SyntaxNode* const> children(SyntaxNode const* node) const;
    std::span<SyntaxNode* const> elements(SyntaxNode const* array) const { return children(array); }
    // How many children a container has, and one of them: in a fork, asking for one child leaves
    // the others shared with the base.
    size_t child_count(SyntaxNode const* node) const;
    SyntaxNode* child(SyntaxNode const* node, size_t index) const;

    // Objects. The value of the member `name` (its last one when the name is given twice), or
    // nullptr.
    SyntaxNode* member(SyntaxNode const* object, std::string_view name) const;
    // The content of the String member `name` of `object` (its last one), read without making
    // the object's entries a fork's own; nothing when there is none or it is not a string.
    std::optional<std::string> string_member(SyntaxNode const* object, std::string_view name) const;
    // The decoded name of the member whose value is `node`; nothing outside objects.
    std::optional<std::string> member_name(SyntaxNode const* node) const;
    // Removes every member called `name` with its text; gives how many there were.
    size_t remove_member(SyntaxNode* object, std::string_view name);
    // Adds a member after the last one.
    void append_member(SyntaxNode* object, std::string_view name, TreeInput const& input);

    // Arrays.
    void append_element(SyntaxNode* array, TreeInput const& input);
    // `element` must be one of the array's elements.
    void remove_element(SyntaxNode* array, SyntaxNode* element);
    // Orders the elements by ascending key (one key per element, in the current order); elements
    // with equal keys keep their order. Each element moves with its comments; commas and line
    // breaks stay where the layout needs them.
    void reorder_elements(SyntaxNode* array, std::span<uint64_t const> keys);

    // Replaces a node's value by new text in place; the handle then refers to the new value.
    // Fails for a node that is no longer in the tree.
    Result<void> replace(SyntaxNode* node, TreeInput const& input);

    // The tree's storage, opaque outside its source file.
    struct State;

private:
    explicit SyntaxTree(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

struct CarriedTree {
    std::string text;
    std::optional<SyntaxTree> tree;
};

}
