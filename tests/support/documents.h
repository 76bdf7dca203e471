// Small compatibility documents for tests. A document a test builds is part of the test, so one
// that does not parse is a broken test: it throws, and the test fails with the parse's message.
#pragma once

#include "document/document.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace test_documents {

// The text of a document whose one top-level node is the frame `id`.
inline std::string document_text(std::string_view id)
{
    return R"({"version": "2.8", "children": [{"id": ")" + std::string(id) + R"(", "type": "frame"}]})";
}

// A document of these top-level nodes with these layer locks, at /deck/deck.lumo.
inline Document document_of(std::string_view children, std::string_view locks = "{}")
{
    auto text = R"({"version": "2.8", "metadata": {"tessary": {"version": 1, "layerLocks": )" + std::string(locks)
        + R"(}}, "children": )" + std::string(children) + "}";
    auto document = Document::parse_scoped("/deck/deck.lumo", std::move(text), "/");
    if (document.is_error())
        throw std::runtime_error("bad document in test: " + document.error().full_text());
    return document.release_value();
}

}
