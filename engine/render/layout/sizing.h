// What the flex and grid algorithms share: how a container asks for the size of a child, how
// lengths resolve, and the placement of absolute children.
//
// The sizes a child's own style gives (width, height, their percentages) are applied by whoever
// lays the child out, since a percentage is of the parent's size; the child is then told its known
// border-box sizes. An unknown width is sized to the child's content against the room given: its
// min-content or max-content width under those constraints, and fit-content (the max-content width,
// but never wider than the room unless the min-content width is) in definite room. An unknown
// height is the content's height.
#pragma once

#include "render/layout/style.h"
#include "render/layout/tree.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace render::layout {

// Every length is kept within this, so that sums over a whole tree stay finite.
inline constexpr float k_max_length = 1e7f;

enum class Mode : uint8_t {
    Width, // only the node's width (the height returned is 0); no box is written
    Size, // only the node's size; no box is written
    Layout, // the size, and the boxes of every descendant
};

enum class Definiteness : uint8_t { Definite, Indefinite };

// The border-box sizes a parent has fixed for a child.
struct Known {
    std::optional<float> width;
    std::optional<float> height;
    // Whether the child's children may resolve percentages against `height`: a flex item's height
    // after flexing counts only when its container's height is definite (§9.8).
    Definiteness height_definiteness = Definiteness::Definite;
};

class Sizer {
public:
    // Sizes (and in Mode::Layout lays out) `node`; returns its border-box size.
    virtual Size layout(NodeId node, Known const& known, AvailableSize const& available, Mode mode) = 0;

protected:
    ~Sizer() = default;
};

// A list for one call of a container's layout, reused by the next call at the same nesting depth
// on this thread, so that laying out a tree allocates only when it first gets that deep or that
// wide. (A deque, so that a deeper list never moves a shallower one.)
template<typename T> class ScratchList {
public:
    ScratchList()
        : m_depth(depth()++)
    {
        if (pool().size() <= m_depth)
            pool().emplace_back();
        pool()[m_depth].clear();
    }
    ~ScratchList() { --depth(); }
    ScratchList(ScratchList const&) = delete;
    ScratchList& operator=(ScratchList const&) = delete;
    std::vector<T>& get() { return pool()[m_depth]; }

private:
    static std::deque<std::vector<T>>& pool()
    {
        thread_local std::deque<std::vector<T>> lists;
        return lists;
    }
    static size_t& depth()
    {
        thread_local size_t nesting = 0;
        return nesting;
    }
    size_t m_depth;
};

// NaN and negative lengths count as 0.
float clamp_length(float value);
// Offsets may be negative.
float clamp_offset(float value);
float clamp_factor(float value);

struct Insets {
    float top = 0;
    float right = 0;
    float bottom = 0;
    float left = 0;
    float horizontal() const { return left + right; }
    float vertical() const { return top + bottom; }
};
Insets padding_and_border(Style const& style);
Insets border(Style const& style);

// The border-box size a length gives against `basis` (the parent's inner size in that axis, none
// when indefinite), never below the box's padding and border; none for auto and for a percentage
// of an indefinite size.
std::optional<float> resolve_size(Length length, std::optional<float> basis, float padding_and_border);

// Where justify-content puts `count` items (flex items or grid tracks) in a line with `free_space`
// left over: the space before the first and the space added between neighbours, beyond the gap.
// Negative free space distributes nothing but for end and center, which overflow to the start
// side (end) or both sides (center).
struct Distribution {
    float leading { 0 };
    float between { 0 };
};
Distribution distribute(JustifyContent justify, float free_space, size_t count);

// fit-content in `available` between a box's min-content and max-content sizes.
float fit_content(AvailableSpace available, float min_content, float max_content);

// The room left for a box's content once its padding and border are taken off.
AvailableSpace shrink(AvailableSpace available, float by);

// A flex or grid container's size in an axis where the parent did not fix it: `intrinsic` gives
// the container's (border-box) min-content or max-content size, asked only when needed.
template<typename Intrinsic> float content_size(AvailableSpace available, Intrinsic const& intrinsic)
{
    switch (available.kind) {
    case AvailableSpace::Kind::MinContent:
        return intrinsic(AvailableSpace::Kind::MinContent);
    case AvailableSpace::Kind::MaxContent:
        return intrinsic(AvailableSpace::Kind::MaxContent);
    case AvailableSpace::Kind::Definite:
        break;
    }
    float const max_content = intrinsic(AvailableSpace::Kind::MaxContent);
    if (max_content <= available.value)
        return max_content;
    return fit_content(available, intrinsic(AvailableSpace::Kind::MinContent), max_content);
}

// The width a child contributes to its parent's min-content or max-content width: its own width
// when it has one in points, else its content's (a percentage is of the size being found, so it
// counts as auto).
float width_contribution(Sizer& sizer, Tree const& tree, NodeId child, AvailableSpace::Kind kind);

// Sizes and places the absolute children of a container whose border box is `container`: each at
// its left and top from the padding edge, with percentages of the padding box and an auto width
// shrink-to-fit in the room right of its left offset.
void layout_absolute_children(Sizer& sizer, Tree& tree, NodeId node, Size container);

}
