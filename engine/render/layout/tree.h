// The layout tree: nodes with their styles and children, the measure callback of leaves, and the
// box each node gets from render::layout::compute (compute.h).
//
// Nodes live in one vector and are named by their index. A node is placed in at most one parent;
// the tree does not check for cycles (building one is a bug of the caller). Boxes are in points as
// 32-bit floats, never rounded: x and y from the parent's border-box corner, width and height of
// the border box.
#pragma once

#include "render/layout/style.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace render::layout {

using NodeId = uint32_t;

struct Size {
    float width = 0;
    float height = 0;
    bool operator==(Size const&) const = default;
};

// The room a box may take in one axis: a definite length, or a min-content or max-content
// constraint (the box's own smallest or largest natural size).
struct AvailableSpace {
    enum class Kind : uint8_t { Definite, MinContent, MaxContent };
    Kind kind = Kind::MaxContent;
    float value = 0; // Definite only

    static constexpr AvailableSpace definite(float value) { return { Kind::Definite, value }; }
    static constexpr AvailableSpace min_content() { return { Kind::MinContent, 0 }; }
    static constexpr AvailableSpace max_content() { return { Kind::MaxContent, 0 }; }
    bool is_definite() const { return kind == Kind::Definite; }
    bool operator==(AvailableSpace const&) const = default;
};

struct AvailableSize {
    AvailableSpace width;
    AvailableSpace height;
    bool operator==(AvailableSize const&) const = default;
};

// What a leaf is asked: its content-box width and height where the engine already knows them, and
// the room for its content otherwise. The answer is the content-box size; padding and border are
// added by the engine, and where a size was known the known one is used.
struct MeasureInput {
    std::optional<float> known_width;
    std::optional<float> known_height;
    AvailableSpace available_width;
    AvailableSpace available_height;
    bool operator==(MeasureInput const&) const = default;
};

using MeasureFunction = std::function<Size(MeasureInput const&)>;

struct Box {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(Box const&) const = default;
};

class Tree {
public:
    // A container, or a leaf when `children` is empty.
    NodeId add_node(Style style, std::vector<NodeId> children = {});
    // A leaf whose content size comes from `measure`; a leaf without one measures 0 × 0.
    NodeId add_leaf(Style style, MeasureFunction measure);
    void set_children(NodeId node, std::vector<NodeId> children);
    void reserve(size_t nodes) { m_nodes.reserve(nodes); }

    size_t size() const { return m_nodes.size(); }
    Style const& style(NodeId node) const { return m_nodes[node].style; }
    Style& style(NodeId node) { return m_nodes[node].style; }
    std::span<NodeId const> children(NodeId node) const { return m_nodes[node].children; }
    // The box of the last compute that reached the node.
    Box const& box(NodeId node) const { return m_nodes[node].box; }

    // For the engine.
    void set_box(NodeId node, Box box) { m_nodes[node].box = box; }
    bool is_leaf(NodeId node) const { return m_nodes[node].children.empty(); }
    // Asks the node's measure callback once per distinct input within one compute.
    Size measure(NodeId node, MeasureInput const& input);

    // A remembered size of a node for one question (the known sizes and the room given); the
    // engine asks the same question of a node many times while sizing its ancestors.
    struct SizeQuestion {
        std::optional<float> known_width;
        std::optional<float> known_height;
        bool height_definite = true;
        bool width_only = false;
        AvailableSize available;
        bool operator==(SizeQuestion const&) const = default;
    };
    std::optional<Size> remembered_size(NodeId node, SizeQuestion const& question) const;
    void remember_size(NodeId node, SizeQuestion const& question, Size size);
    // Forgets every remembered size and measurement; compute starts with it.
    void forget_sizes();

private:
    static constexpr size_t k_remembered_sizes = 6;
    struct Answer {
        SizeQuestion question;
        Size size;
    };
    struct Measurement {
        MeasureInput input;
        Size size;
    };
    struct NodeData {
        Style style;
        std::vector<NodeId> children;
        MeasureFunction measure;
        Box box;
        std::array<Answer, k_remembered_sizes> answers {};
        uint8_t answer_count = 0;
        uint8_t next_answer = 0;
        std::vector<Measurement> measurements;
    };
    std::vector<NodeData> m_nodes;
};

}
