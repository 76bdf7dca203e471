// The grid sizing algorithm of CSS Grid §12 for the one-row grids of the slides. Each in-flow child
// is placed in its own column, in order (§8 auto-placement with one item per column), so every item
// spans exactly one track: §12.5 step 3 (items spanning several tracks) has nothing to do, and
// the columns never depend on the row, so §12.1 steps 3 and 4 (re-resolving) are not needed.
// The flex factor of every flexible column is 1. Sizes are border-box sizes (no margins).
#include "render/layout/grid.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace render::layout {

namespace {

constexpr float k_infinity = std::numeric_limits<float>::infinity();

enum class MinSizing : uint8_t { Auto, MaxContent };
enum class MaxSizing : uint8_t { Auto, MaxContent, Flex };

struct Track {
    MinSizing min = MinSizing::Auto;
    MaxSizing max = MaxSizing::Auto;
    float base_size = 0;
    float growth_limit = k_infinity;
    float position = 0;
    bool treated_as_inflexible = false; // while finding the size of an fr
};

enum class Contribution : uint8_t { Minimum, MinContent, MaxContent };

enum class StretchAutoTracks : uint8_t { Yes, No };

struct GridItem {
    NodeId node = 0;
    size_t column = 0;
    Insets insets;
    float width = 0;
    float height = 0;
    float x = 0;
    float y = 0;
};

// The track sizing algorithm (§12.3) for one axis. `items[i]` sits in track `track_of(i)`;
// `contribution(i, kind)` gives its size contributions in this axis.
template<typename TrackOf, typename ContributionOf> class TrackSizing {
public:
    TrackSizing(std::vector<Track>& tracks, size_t item_count, float gap, AvailableSpace space, TrackOf const& track_of,
        ContributionOf const& contribution)
        : m_tracks(tracks)
        , m_item_count(item_count)
        , m_gap(gap)
        , m_space(space)
        , m_track_of(track_of)
        , m_contribution(contribution)
    {
    }

    void run(StretchAutoTracks stretch)
    {
        initialize_track_sizes();
        resolve_intrinsic_track_sizes();
        maximize_tracks();
        expand_flexible_tracks();
        if (stretch == StretchAutoTracks::Yes)
            expand_stretched_auto_tracks();
    }

private:
    bool sized_under_content_constraint() const { return !m_space.is_definite(); }

    float total_gaps() const { return m_tracks.size() > 1 ? m_gap * static_cast<float>(m_tracks.size() - 1) : 0; }

    // The free space left by the base sizes: infinite under a max-content constraint, none under a
    // min-content constraint.
    float free_space() const
    {
        switch (m_space.kind) {
        case AvailableSpace::Kind::MinContent:
            return 0;
        case AvailableSpace::Kind::MaxContent:
            return k_infinity;
        case AvailableSpace::Kind::Definite:
            break;
        }
        float space = m_space.value - total_gaps();
        for (auto const& track : m_tracks)
            space -= track.base_size;
        return space;
    }

    // §12.4 Initialize track sizes: every minimum here is intrinsic (base size 0) and every maximum
    // intrinsic or flexible (growth limit infinite).
    void initialize_track_sizes()
    {
        for (auto& track : m_tracks) {
            track.base_size = 0;
            track.growth_limit = k_infinity;
        }
    }

    // The contribution that an auto minimum uses: the item's minimum contribution, or its
    // min-content contribution when the grid is sized under a content constraint.
    float auto_minimum(size_t item) const
    {
        return m_contribution(
            item, sized_under_content_constraint() ? Contribution::MinContent : Contribution::Minimum);
    }

    // §12.5 Resolve intrinsic track sizes.
    void resolve_intrinsic_track_sizes()
    {
        size_for_non_spanning_items();
        increase_sizes_for_items_crossing_flexible_tracks();
        // 5. A track whose growth limit is still infinite (no items, or a flexible track) takes
        // its base size as growth limit.
        for (auto& track : m_tracks) {
            if (track.growth_limit == k_infinity)
                track.growth_limit = track.base_size;
        }
    }

    // §12.5 step 2: size tracks to fit non-spanning items, for every track that is not flexible.
    void size_for_non_spanning_items()
    {
        for (size_t i = 0; i < m_item_count; ++i) {
            Track& track = m_tracks[m_track_of(i)];
            if (track.max == MaxSizing::Flex)
                continue;
            float const max_content = m_contribution(i, Contribution::MaxContent);
            float const minimum = track.min == MinSizing::MaxContent ? max_content : auto_minimum(i);
            track.base_size = std::max(track.base_size, minimum);
            float const limit
                = track.growth_limit == k_infinity ? max_content : std::max(track.growth_limit, max_content);
            track.growth_limit = std::max(limit, track.base_size);
        }
    }

    // §12.5 step 4: increase sizes to accommodate items crossing flexible tracks: the base size of a
    // flexible track with an auto minimum grows to its items' minimum contributions. Browsers use
    // the minimum contribution under a content constraint too (not the limited min-content
    // contribution), so a grid's min-content size gives its flexible columns only their items'
    // minimums; the engine does the same.
    void increase_sizes_for_items_crossing_flexible_tracks()
    {
        for (size_t i = 0; i < m_item_count; ++i) {
            Track& track = m_tracks[m_track_of(i)];
            if (track.max != MaxSizing::Flex || track.min != MinSizing::Auto)
                continue;
            track.base_size = std::max(track.base_size, m_contribution(i, Contribution::Minimum));
        }
    }

    // §12.6 Maximize tracks: share positive free space equally among the base sizes, each up to
    // its growth limit.
    void maximize_tracks()
    {
        float space = free_space();
        if (space == k_infinity) {
            for (auto& track : m_tracks)
                track.base_size = track.growth_limit;
            return;
        }
        while (space > 0) {
            size_t growable = 0;
            float smallest_room = k_infinity;
            for (auto const& track : m_tracks) {
                float const room = track.growth_limit - track.base_size;
                if (room > 0) {
                    ++growable;
                    smallest_room = std::min(smallest_room, room);
                }
            }
            if (growable == 0)
                return;
            float const share = std::min(space / static_cast<float>(growable), smallest_room);
            for (auto& track : m_tracks) {
                if (track.growth_limit - track.base_size > 0) {
                    track.base_size = std::min(track.base_size + share, track.growth_limit);
                }
            }
            space -= share * static_cast<float>(growable);
            if (share == smallest_room)
                continue;
            return;
        }
    }

    // §12.7.1 Find the size of an fr: share `space_to_fill` among the flexible tracks (factor 1),
    // treating a flexible track whose base size exceeds its share as inflexible.
    float find_the_size_of_an_fr(float space_to_fill)
    {
        for (auto& track : m_tracks)
            track.treated_as_inflexible = track.max != MaxSizing::Flex;
        while (true) {
            float leftover = space_to_fill;
            float flex_sum = 0;
            for (auto const& track : m_tracks) {
                if (track.treated_as_inflexible)
                    leftover -= track.base_size;
                else
                    flex_sum += 1;
            }
            float const fr = leftover / std::max(flex_sum, 1.0f);
            bool restart = false;
            for (auto& track : m_tracks) {
                if (!track.treated_as_inflexible && track.base_size > fr) {
                    track.treated_as_inflexible = true;
                    restart = true;
                }
            }
            if (!restart)
                return fr;
        }
    }

    // The same for the one flexible track an item crosses: its contribution, or, where the track's
    // base size is larger, what the contribution leaves of it (which then changes nothing).
    static float find_the_size_of_an_fr(Track const& track, float space_to_fill)
    {
        return track.base_size > space_to_fill ? space_to_fill - track.base_size : space_to_fill;
    }

    // §12.7 Expand flexible tracks.
    void expand_flexible_tracks()
    {
        float flex_fraction = 0;
        switch (m_space.kind) {
        case AvailableSpace::Kind::MinContent:
            return;
        case AvailableSpace::Kind::Definite: {
            if (free_space() == 0)
                return;
            flex_fraction = find_the_size_of_an_fr(m_space.value - total_gaps());
            break;
        }
        case AvailableSpace::Kind::MaxContent:
            // The largest of each flexible track's base size and of each item's max-content
            // contribution shared over the flexible tracks it crosses.
            for (auto const& track : m_tracks) {
                if (track.max == MaxSizing::Flex)
                    flex_fraction = std::max(flex_fraction, track.base_size);
            }
            for (size_t i = 0; i < m_item_count; ++i) {
                Track const& track = m_tracks[m_track_of(i)];
                if (track.max != MaxSizing::Flex)
                    continue;
                float const contribution = m_contribution(i, Contribution::MaxContent);
                flex_fraction = std::max(flex_fraction, find_the_size_of_an_fr(track, contribution));
            }
            break;
        }
        for (auto& track : m_tracks) {
            if (track.max == MaxSizing::Flex && flex_fraction > track.base_size)
                track.base_size = flex_fraction;
        }
    }

    // §12.8 Stretch auto tracks: positive definite free space goes in equal parts to the tracks
    // with an auto maximum.
    void expand_stretched_auto_tracks()
    {
        if (!m_space.is_definite())
            return;
        float const space = free_space();
        if (!(space > 0))
            return;
        size_t auto_tracks = 0;
        for (auto const& track : m_tracks)
            auto_tracks += track.max == MaxSizing::Auto ? 1 : 0;
        if (auto_tracks == 0)
            return;
        float const share = space / static_cast<float>(auto_tracks);
        for (auto& track : m_tracks) {
            if (track.max == MaxSizing::Auto)
                track.base_size += share;
        }
    }

    std::vector<Track>& m_tracks;
    size_t m_item_count;
    float m_gap;
    AvailableSpace m_space;
    TrackOf const& m_track_of;
    ContributionOf const& m_contribution;
};

template<typename TrackOf, typename ContributionOf>
void size_tracks(std::vector<Track>& tracks, size_t item_count, float gap, AvailableSpace space,
    TrackOf const& track_of, ContributionOf const& contribution, StretchAutoTracks stretch)
{
    TrackSizing<TrackOf, ContributionOf>(tracks, item_count, gap, space, track_of, contribution).run(stretch);
}

struct GridContainer {
    GridContainer(std::vector<GridItem>& item_list, std::vector<Track>& column_list, std::vector<Track>& row_list)
        : items(item_list)
        , columns(column_list)
        , rows(row_list)
    {
    }
    std::vector<GridItem>& items;
    std::vector<Track>& columns;
    std::vector<Track>& rows;
    NodeId node = 0;
    Style const* style = nullptr;
    Insets insets;
    float column_gap = 0;
};

// §7.2 Explicit track sizing and §8 placement: one column per in-flow child, in order, with the
// listed columns first; one row.
void place_grid_items(Tree const& tree, NodeId node, GridContainer& grid)
{
    grid.node = node;
    grid.style = &tree.style(node);
    grid.insets = padding_and_border(*grid.style);
    grid.column_gap = clamp_length(grid.style->column_gap);
    for (NodeId const child : tree.children(node)) {
        if (tree.style(child).position == Position::Absolute)
            continue;
        GridItem item;
        item.node = child;
        item.column = grid.items.size();
        item.insets = padding_and_border(tree.style(child));
        grid.items.push_back(item);
    }
    size_t const column_count = std::max(grid.style->grid_columns.size(), grid.items.size());
    for (size_t i = 0; i < column_count; ++i) {
        Track track;
        bool const flexible
            = i < grid.style->grid_columns.size() && grid.style->grid_columns[i] == GridColumn::Flexible;
        track.min = flexible ? MinSizing::Auto : MinSizing::MaxContent;
        track.max = flexible ? MaxSizing::Flex : MaxSizing::MaxContent;
        grid.columns.push_back(track);
    }
    grid.rows.push_back({ MinSizing::Auto, MaxSizing::Auto });
}

// §12.1 step 1 with §12.3: size the columns in `space` (the content box's width, or a content
// constraint). An item's minimum contribution is its padding and border when its width is auto or
// a percentage (min-width 0), else its width; its content contributions are its width in points or
// else its content's (a percentage of the grid area counts as auto while the area is sized).
void size_columns(Sizer& sizer, Tree const& tree, GridContainer& grid, AvailableSpace space)
{
    auto const track_of = [&](size_t item) { return grid.items[item].column; };
    auto const contribution = [&](size_t index, Contribution kind) {
        GridItem const& item = grid.items[index];
        Length const width = tree.style(item.node).width;
        if (width.unit == Unit::Points)
            return *resolve_size(width, std::nullopt, item.insets.horizontal());
        switch (kind) {
        case Contribution::Minimum:
            return item.insets.horizontal();
        case Contribution::MinContent:
            return width_contribution(sizer, tree, item.node, AvailableSpace::Kind::MinContent);
        case Contribution::MaxContent:
            break;
        }
        return width_contribution(sizer, tree, item.node, AvailableSpace::Kind::MaxContent);
    };
    size_tracks(grid.columns, grid.items.size(), grid.column_gap, space, track_of, contribution, StretchAutoTracks::No);
}

float total_size(std::vector<Track> const& tracks, float gap)
{
    float total = tracks.size() > 1 ? gap * static_cast<float>(tracks.size() - 1) : 0;
    for (auto const& track : tracks)
        total += track.base_size;
    return total;
}

// §12.2 Track sizing terminology: a grid container's min-content or max-content width is its
// columns sized under that constraint.
float intrinsic_width(Sizer& sizer, Tree const& tree, GridContainer& grid, AvailableSpace::Kind kind)
{
    size_columns(sizer, tree, grid, { kind, 0 });
    return total_size(grid.columns, grid.column_gap) + grid.insets.horizontal();
}

// Each item's used width in its column: justify-self normal stretches an auto width to the column;
// a width of its own (a percentage is of the column) is kept and starts at the column's start.
void determine_item_widths(Tree const& tree, GridContainer& grid)
{
    for (auto& item : grid.items) {
        float const column = grid.columns[item.column].base_size;
        auto const width = resolve_size(tree.style(item.node).width, column, item.insets.horizontal());
        item.width = width ? *width : std::max(column, item.insets.horizontal());
    }
}

// §12.1 step 2 with §12.3: size the row in `space` at the items' used widths; align-content normal
// stretches the auto row to a definite height.
void size_rows(Sizer& sizer, Tree const& tree, GridContainer& grid, AvailableSpace space)
{
    auto const track_of = [](size_t) { return size_t { 0 }; };
    auto const contribution = [&](size_t index, Contribution kind) {
        GridItem const& item = grid.items[index];
        Length const height = tree.style(item.node).height;
        if (height.unit == Unit::Points)
            return *resolve_size(height, std::nullopt, item.insets.vertical());
        if (kind == Contribution::Minimum)
            return item.insets.vertical();
        Known known;
        known.width = item.width;
        AvailableSize const room { AvailableSpace::definite(item.width), space };
        return sizer.layout(item.node, known, room, Mode::Size).height;
    };
    size_tracks(grid.rows, grid.items.size(), 0, space, track_of, contribution, StretchAutoTracks::Yes);
}

// §10.5 Aligning the grid: justify-content places the columns in the content box's width; the
// single row starts at the top. Columns that overflow keep start, end or center (unsafe), while
// space-between and space-around fall back to start.
void align_tracks(GridContainer& grid, float inner_width)
{
    float const free_space = inner_width - total_size(grid.columns, grid.column_gap);
    auto const [leading, between] = distribute(grid.style->justify_content, free_space, grid.columns.size());
    float position = leading;
    for (auto& column : grid.columns) {
        column.position = position;
        position += column.base_size + grid.column_gap + between;
    }
    grid.rows[0].position = 0;
}

// §11 Alignment of the items in their areas: the used height (a percentage is of the row) and
// align-self from align-items in the row.
void align_items_in_areas(Sizer& sizer, Tree const& tree, GridContainer& grid)
{
    float const row = grid.rows[0].base_size;
    for (auto& item : grid.items) {
        auto const height = resolve_size(tree.style(item.node).height, row, item.insets.vertical());
        if (height) {
            item.height = *height;
        } else {
            Known known;
            known.width = item.width;
            AvailableSize const room { AvailableSpace::definite(item.width), AvailableSpace::definite(row) };
            item.height = sizer.layout(item.node, known, room, Mode::Size).height;
        }
        item.x = grid.columns[item.column].position;
        float const free_space = row - item.height;
        switch (grid.style->align_items) {
        case AlignItems::Start:
            item.y = 0;
            break;
        case AlignItems::Center:
            item.y = free_space / 2;
            break;
        case AlignItems::End:
            item.y = free_space;
            break;
        }
    }
}

}

Size layout_grid(Sizer& sizer, Tree& tree, NodeId node, Known const& known, AvailableSize const& available, Mode mode)
{
    ScratchList<GridItem> items;
    ScratchList<Track> columns;
    ScratchList<Track> rows;
    GridContainer grid(items.get(), columns.get(), rows.get());
    place_grid_items(tree, node, grid);
    float width = 0;
    if (known.width) {
        width = *known.width;
    } else {
        width = content_size(
            available.width, [&](AvailableSpace::Kind kind) { return intrinsic_width(sizer, tree, grid, kind); });
    }
    width = std::max(width, grid.insets.horizontal());
    if (mode == Mode::Width)
        return { width, 0 };
    float const inner_width = width - grid.insets.horizontal();

    size_columns(sizer, tree, grid, AvailableSpace::definite(inner_width));
    determine_item_widths(tree, grid);
    AvailableSpace row_space = AvailableSpace::max_content();
    if (known.height)
        row_space = AvailableSpace::definite(std::max(0.0f, *known.height - grid.insets.vertical()));
    size_rows(sizer, tree, grid, row_space);
    align_tracks(grid, inner_width);

    float const height = known.height
        ? *known.height
        : std::max(grid.rows[0].base_size + grid.insets.vertical(), grid.insets.vertical());
    Size const size { width, std::max(height, grid.insets.vertical()) };
    if (mode != Mode::Layout)
        return size;

    align_items_in_areas(sizer, tree, grid);
    for (auto const& item : grid.items) {
        Known item_known;
        item_known.width = item.width;
        item_known.height = item.height;
        bool const styled = tree.style(item.node).height.unit != Unit::Auto;
        item_known.height_definiteness = styled ? Definiteness::Definite : Definiteness::Indefinite;
        AvailableSize const room { AvailableSpace::definite(item.width), AvailableSpace::definite(item.height) };
        Size const item_size = sizer.layout(item.node, item_known, room, Mode::Layout);
        tree.set_box(
            item.node, { grid.insets.left + item.x, grid.insets.top + item.y, item_size.width, item_size.height });
    }
    layout_absolute_children(sizer, tree, node, size);
    return size;
}

}
