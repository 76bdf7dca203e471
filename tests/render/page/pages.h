// Documents and a renderer for the page tests: a document is written as the JSON of its roots, and
// a root of one child as the child's JSON.
#pragma once

#include "document/document.h"
#include "render/renderer.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace pages {

// The thread's renderer, made once.
inline render::Renderer const& renderer()
{
    thread_local auto const made = [] {
        auto renderer = render::Renderer::create();
        if (renderer.is_error())
            throw std::runtime_error("Renderer::create failed: " + renderer.error().full_text());
        return renderer.release_value();
    }();
    return made;
}

inline Document parse(std::string const& path, std::string text)
{
    auto document = Document::from_bytes(path, std::move(text));
    if (document.is_error())
        throw std::runtime_error("bad document in test: " + document.error().full_text());
    return document.release_value();
}

// A compatibility document of these roots (a JSON array).
inline Document compat(std::string_view roots)
{
    return parse("/tmp/pages-test.lumo", R"({"version": "2.8", "children": )" + std::string(roots) + "}");
}

// A compatibility document whose one root "root" is this node.
inline Document root(std::string_view node)
{
    return compat("[" + std::string(node) + "]");
}

// A compatibility document whose root "root", a 400 × 300 frame, holds this one child.
inline Document child(std::string_view node)
{
    return root(
        R"({"id": "root", "type": "frame", "width": 400, "height": 300, "children": [)" + std::string(node) + "]}");
}

// The header of a native lumora document, up to its "children" and "resources".
inline std::string native_header()
{
    return R"("$schema": "https://schema.lumora.app/schema/lumo-1.json", "format": "lumora", "version": "1.0",
        "documentId": "5f0c2a8e-8d4b-4c1e-9a57-2e6b1f3d9c40", "requires": ["resource-pins", "scene"],
        "rendering": {"profile": "lumora-1", "units": "px", "colorSpace": "srgb"})";
}

// A native document at `path` with these roots and this "resources" object.
inline Document native(
    std::string const& path, std::string_view roots, std::string_view resources = R"({"images": {}, "fonts": {}})")
{
    return parse(path,
        "{" + native_header() + R"(, "resources": )" + std::string(resources) + R"(, "children": )" + std::string(roots)
            + "}");
}

}
