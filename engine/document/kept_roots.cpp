#include "document/kept_roots.h"

#include <optional>
#include <string_view>
#include <unordered_map>

namespace document {

namespace {

// How far past the next earlier root a root is looked for before its id is: a few roots dropped
// in one place are passed over without any lookup.
constexpr size_t k_dropped_looked_past = 8;

std::optional<std::string_view> id_of(json::Value const& root)
{
    if (!root.is_object())
        return std::nullopt;
    return root["id"].get_string();
}

}

RootMatches match_roots(std::span<json::Value const> roots, std::span<json::Value const> earlier)
{
    RootMatches matches;
    matches.from.assign(roots.size(), RootMatches::NONE);
    std::vector<bool> taken(earlier.size(), false);
    // The earlier roots by id, made the first time a root is neither near its earlier place nor
    // new in place of one.
    std::optional<std::unordered_map<std::string_view, size_t>> by_id;
    auto const take = [&](size_t root, size_t index) {
        matches.from[root] = index;
        taken[index] = true;
    };

    size_t next = 0;
    for (size_t i = 0; i < roots.size(); ++i) {
        auto const& root = roots[i];
        while (next < earlier.size() && taken[next])
            ++next;
        if (next < earlier.size() && earlier[next].same_as(root)) {
            take(i, next++);
            continue;
        }
        // Roots dropped just before this one.
        bool found = false;
        for (size_t k = 1; k <= k_dropped_looked_past && next + k < earlier.size(); ++k) {
            if (!taken[next + k] && earlier[next + k].same_as(root)) {
                take(i, next + k);
                next += k + 1;
                found = true;
                break;
            }
        }
        if (found)
            continue;
        if (next < earlier.size()) {
            // A root edited in place of the earlier one of its id is new, and the next root lines
            // up with the earlier one after it.
            auto const id = id_of(root);
            if (id && id_of(earlier[next]) == id) {
                ++next;
                continue;
            }
            // A root inserted before the next earlier one is new.
            if (i + 1 < roots.size() && roots[i + 1].same_as(earlier[next]))
                continue;
        }
        auto const id = id_of(root);
        if (!id)
            continue;
        if (!by_id) {
            by_id.emplace();
            by_id->reserve(earlier.size());
            for (size_t j = 0; j < earlier.size(); ++j) {
                if (auto const earlier_id = id_of(earlier[j]))
                    by_id->try_emplace(*earlier_id, j);
            }
        }
        if (auto const at = by_id->find(*id);
            at != by_id->end() && !taken[at->second] && earlier[at->second].same_as(root))
            take(i, at->second);
    }
    for (size_t j = 0; j < earlier.size(); ++j) {
        if (!taken[j])
            matches.dropped.push_back(j);
    }
    return matches;
}

}
