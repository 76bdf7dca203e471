#include "document/slides.h"

#include "document/collections.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace authoring {

namespace {

// Where the slides that join a deck go: after the right end of the deck's last row, at that
// row's top, spaced like its last two slides.
struct Tail {
    double cursor;
    double y;
    double gap;
};

std::optional<Tail> tail_of(std::vector<Box> slots)
{
    auto const reading = rows(std::move(slots));
    if (reading.empty())
        return std::nullopt;
    auto const& last = reading.back();
    double right = last.front().x + last.front().width;
    for (auto const& box : last)
        right = std::max(right, box.x + box.width);
    double gap = CANVAS_GAP;
    if (last.size() > 1) {
        auto const& previous = last[last.size() - 2];
        double const space = last.back().x - (previous.x + previous.width);
        if (space >= 0)
            gap = space;
    }
    return Tail { right + gap, last.front().y, gap };
}

// A slide is locked by its entry in the document's lock table; without a boolean entry there,
// by its own "locked": true.
bool slide_locked(json::Value const& root, std::string_view id)
{
    if (auto const entry = root["metadata"]["tessary"]["layerLocks"][id].get_bool())
        return *entry;
    auto const* children = root.find("children");
    if (!children || !children->is_array())
        return false;
    for (auto const& child : children->as_array()) {
        if (child["id"].get_string() == std::optional(id))
            return child["locked"].get_bool() == std::optional(true);
    }
    return false;
}

// Sets "x" and "y" of the top-level nodes that move.
void apply_moves(json::Value& root, std::span<Move const> moves)
{
    std::unordered_map<std::string_view, Move const*> by_id;
    for (auto const& move : moves)
        by_id.insert_or_assign(move.id, &move);
    auto const* children = root.find("children");
    VERIFY(children && children->is_array());
    std::vector<json::Value> placed(children->as_array().begin(), children->as_array().end());
    for (auto& child : placed) {
        auto const id = child["id"].get_string();
        if (!id)
            continue;
        auto const found = by_id.find(*id);
        if (found == by_id.end())
            continue;
        child = child.with("x", json::Value(found->second->x)).with("y", json::Value(found->second->y));
    }
    root = root.with("children", json::Value::array(std::move(placed)));
}

// The moves that keep one deck in order after a batch, or none when the deck is to be left
// alone. `after_placed` are the edited root's roots as they stand now.
std::vector<Move> relaid(std::span<Placed const> before_placed, PlaceIndex const& before_index,
    std::span<Placed const> after_placed, collections::Deck const& old_deck, collections::Deck const& new_deck,
    std::unordered_set<std::string> const& touched)
{
    auto const old_members = members(old_deck.node_ids, before_index);
    // A deck that was out of order before the batch stays as its author left it.
    if (!arrangement(before_placed, old_deck.node_ids).empty())
        return {};

    auto const after_index = index(after_placed);
    std::unordered_set<std::string_view> removed;
    for (auto const& member : old_members) {
        if (!after_index.contains(member.id))
            removed.insert(member.id);
    }
    if (new_deck.node_ids == old_deck.node_ids && removed.empty())
        return {};

    auto const new_members = members(new_deck.node_ids, after_index);
    // A slide that the batch placed itself keeps its place, and so does the rest of its deck.
    for (auto const& member : new_members) {
        if (touched.contains(std::string(member.id)))
            return {};
    }
    if (removed.empty() && arrangement(after_placed, new_deck.node_ids).empty())
        return {};

    // The places the deck's slides took before, those of removed slides included, are dealt
    // out again; slides new to the deck get places after its last row.
    std::unordered_set<std::string_view> const listed(new_deck.node_ids.begin(), new_deck.node_ids.end());
    std::vector<Box> slots;
    for (auto const& member : old_members) {
        if (removed.contains(member.id) || listed.contains(member.id))
            slots.push_back(member.box);
    }
    auto tail = tail_of(slots);
    auto const old_ids = ids_of(old_members);
    for (auto const& member : new_members) {
        if (old_ids.contains(member.id))
            continue;
        if (!tail) {
            slots.push_back(member.box);
            continue;
        }
        slots.push_back({ tail->cursor, tail->y, member.box.width, member.box.height });
        tail->cursor += member.box.width + tail->gap;
    }
    return fill(std::move(slots), new_members, outside(after_placed, new_members));
}

}

Result<void> keep_in_order(
    json::Value const& before, json::Value& after, std::unordered_set<std::string> const& touched)
{
    auto const old_decks = TRY(collections::read(before)).decks;
    auto const new_decks = TRY(collections::read(after)).decks;
    if (old_decks.empty() || new_decks.empty())
        return {};

    auto const before_placed = places(before);
    auto const before_index = index(before_placed);
    for (auto const& old_deck : old_decks) {
        auto const new_deck = std::find_if(
            new_decks.begin(), new_decks.end(), [&](collections::Deck const& deck) { return deck.id == old_deck.id; });
        if (new_deck == new_decks.end())
            continue;
        // Each deck sees the places that the decks before it left.
        auto const moves = relaid(before_placed, before_index, places(after), old_deck, *new_deck, touched);
        if (moves.empty())
            continue;
        bool const locked
            = std::any_of(moves.begin(), moves.end(), [&](Move const& move) { return slide_locked(after, move.id); });
        if (locked)
            continue;
        apply_moves(after, moves);
    }
    return {};
}

}
