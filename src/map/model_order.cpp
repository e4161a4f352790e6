// Drawing order and layer groups: every operation here keeps the members of
// each group in one unbroken run of the layer list.
#include <algorithm>
#include <cmath>

#include "map/map.hpp"

namespace orvella::map {

namespace {

// Group membership is kept as layer ids, not positions, so it stays valid while layers move about
// the list.
bool in_children(const LayerGroup& g, std::uint32_t id) {
    return std::find(g.children.begin(), g.children.end(), id) != g.children.end();
}

// `id` is taken by value, so a caller may pass an element of a list that this erases from.
void remove_from_all_groups(std::vector<LayerGroup>& groups, std::uint32_t id) {
    for (auto& g : groups) std::erase(g.children, id);
}

std::optional<std::size_t> position_of(const std::vector<Layer>& layers, std::uint32_t id) {
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i].id == id) return i;
    return std::nullopt;
}

// The pointer goes into `groups` and holds only until that list grows or shrinks.
LayerGroup* find_group(std::vector<LayerGroup>& groups, std::uint32_t id) {
    for (auto& g : groups)
        if (g.id == id) return &g;
    return nullptr;
}

// Geometry kind used for the insertion order: Point 0, Polyline 1,
// Polygon 2, Table 3.
std::uint32_t kind_rank(geom::GeometryType t) {
    switch (t) {
        case geom::GeometryType::Point:
            return 0;
        case geom::GeometryType::Polyline:
            return 1;
        case geom::GeometryType::Polygon:
            return 2;
        case geom::GeometryType::None:
            return 3;
    }
    // Reached only by a value outside the enumerators; it ranks with the tables.
    return 3;
}

// Turns a percentage into a share: 25 gives 0.75, 150 gives -0.5 and is clamped to 0.
double clamp_opacity(double transparency) {
    const double o = 1.0 - transparency / 100.0;
    // std::clamp would pass NaN through, so it is caught first and counts as fully opaque.
    if (std::isnan(o)) return 1.0;
    return std::clamp(o, 0.0, 1.0);
}

}  // namespace

// Puts the ids in the order of the layer list. Ids without a layer come first and, as the sort is
// stable, keep their order among themselves.
void Map::sort_layer_ids(std::vector<std::uint32_t>& ids) const {
    // Key 0 for an id without a layer, else its position + 1.
    std::vector<std::pair<std::size_t, std::uint32_t>> keyed;
    keyed.reserve(ids.size());
    for (const auto id : ids) {
        const auto p = position_of(layers, id);
        keyed.emplace_back(p ? *p + 1 : 0, id);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = keyed[i].second;
}

// True when an insertion at `i` would split a group, that is, when the layers at i - 1 and i
// belong to the same one. Either end of the list splits nothing, so 0 and the size give false.
bool Map::layers_share_group(std::size_t i) const {
    if (i == 0 || i >= layers.size()) return false;
    const std::uint32_t above = layers[i - 1].id;
    const std::uint32_t here = layers[i].id;
    for (const auto& g : groups) {
        if (in_children(g, above) && in_children(g, here)) return true;
    }
    return false;
}

// Goes towards the front until an insertion at `p` splits no group. With the list a, g1, g2, g3
// and g1 to g3 grouped, 3 becomes 1, just ahead of the group. It reads the list as it is now, so a
// layer being moved must be taken out first.
std::size_t Map::move_up_out_of_group(std::size_t p) const {
    while (p > 0 && layers_share_group(p)) --p;
    return p;
}

void Map::add_layer(Layer layer) {
    // Rasters rank 4, behind tables. The new layer goes ahead of the first raster or the first
    // layer of equal or higher rank: a polyline passes the leading points and lands in front of
    // the existing polylines.
    const std::uint32_t threshold = layer.raster ? 4u : kind_rank(layer.dataset.geometry_type);
    std::size_t pos = 0;
    while (pos < layers.size() && !layers[pos].raster &&
           kind_rank(layers[pos].dataset.geometry_type) < threshold) {
        ++pos;
    }
    pos = move_up_out_of_group(pos);
    layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(pos), std::move(layer));
}

base::Result<void> Map::move_layer(std::size_t from, std::size_t to) {
    const std::size_t n = layers.size();
    if (from >= n) return base::fail("no such layer");
    // `to` is the index the layer should have afterwards, and one past the end means the last.
    // Moving the last layer further down thus gives target == from and fails below.
    std::size_t target = std::min(to, n - 1);
    const std::uint32_t id = layers[from].id;
    // A grouped layer may move only between the first and last position of its group, which keeps
    // the run unbroken.
    if (const LayerGroup* g = group_containing(id)) {
        std::optional<std::size_t> first;
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < n; ++i) {
            if (in_children(*g, layers[i].id)) {
                if (!first) first = i;
                last = i;
            }
        }
        if (first && (target < *first || target > *last)) {
            return base::fail(
                "the layer can't move out of its group (take it out of the group first)");
        }
    }
    if (target == from) return base::fail("the layer can't move further");
    const bool grouped = group_containing(id) != nullptr;
    Layer moving = std::move(layers[from]);
    layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(from));
    const std::size_t rest = layers.size();  // n - 1
    // A grouped layer is left out of this step: its target lies within its own group, and the loop
    // would push it to the edge.
    if (!grouped) {
        // Steps on in the direction of travel until no group is split. With a, g1, g2 and a moved
        // from 0 to 1, the list without a is g1, g2; index 1 splits it, so a goes to 2, behind the
        // group.
        while (target > 0 && target < rest && layers_share_group(target)) {
            if (target >= from) {
                ++target;
            } else {
                --target;
            }
        }
    }
    target = std::min(target, rest);
    layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(target), std::move(moving));
    return {};
}

base::Result<void> Map::move_layer_before(std::uint32_t layer_id,
                                          std::optional<std::uint32_t> group_id,
                                          std::optional<std::uint32_t> before_id) {
    // The checks down to the first change of the groups all come before anything is altered, so a
    // failure leaves layers and groups as they were.
    const auto old_pos = position_of(layers, layer_id);
    if (!old_pos) return base::fail("no such layer");
    if (before_id && *before_id == layer_id) return base::fail("the layer can't go before itself");
    std::vector<std::uint32_t> others;
    if (group_id) {
        const LayerGroup* g = find_group(groups, *group_id);
        if (!g) return base::fail("no such group");
        for (std::uint32_t c : g->children)
            if (c != layer_id) others.push_back(c);
    }
    if (before_id) {
        if (!position_of(layers, *before_id)) return base::fail("no layer to go before");
        if (group_id && std::find(others.begin(), others.end(), *before_id) == others.end()) {
            return base::fail("the layer to go before isn't in the group");
        }
    }
    remove_from_all_groups(groups, layer_id);
    Layer moving = std::move(layers[*old_pos]);
    layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(*old_pos));
    std::size_t target;
    if (before_id) {
        // Looked up only after the removal, since layers behind the old position have moved up by
        // one.
        target = position_of(layers, *before_id).value_or(layers.size());
        // Outside a group the layer can't sit among another group's members; if `before_id` is
        // inside one, the layer goes ahead of that whole group.
        if (!group_id) target = move_up_out_of_group(target);
    } else if (group_id) {
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            // Without a layer to go before, the place is right behind the last other member.
            if (std::find(others.begin(), others.end(), layers[i].id) != others.end()) last = i;
        }
        target = last ? *last + 1 : std::min(*old_pos, layers.size());
    } else {
        target = move_up_out_of_group(layers.size());
    }
    target = std::min(target, layers.size());
    layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(target), std::move(moving));
    if (group_id) {
        if (LayerGroup* g = find_group(groups, *group_id)) g->children.push_back(layer_id);
    }
    return {};
}

// `to` counts positions among the layers outside the group. For a, g1, g2, b, a `to` of 2 gives a,
// b, g1, g2. Members keep their order.
base::Result<void> Map::move_group(std::uint32_t group_id, std::size_t to) {
    const LayerGroup* g = find_group(groups, group_id);
    if (!g) return base::fail("no such group");
    std::vector<Layer> members;
    std::vector<Layer> rest;
    for (auto& l : layers) {
        if (in_children(*g, l.id)) {
            members.push_back(std::move(l));
        } else {
            rest.push_back(std::move(l));
        }
    }
    if (members.empty()) {
        layers = std::move(rest);  // members is empty: `rest` is the whole list in order
        return base::fail("the group has no layers to move");
    }
    layers = std::move(rest);
    // The shortened list must be in place by now, because move_up_out_of_group reads `layers`. It
    // keeps this group from landing inside another one.
    std::size_t target = move_up_out_of_group(std::min(to, layers.size()));
    layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(target),
                  std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
    return {};
}

// Pulls the members together at the place of the first one, in list order: g1, a, g2 becomes g1,
// g2, a. Ids in the group that have no layer are dropped on the way.
void Map::gather_group_layers(std::uint32_t group_id) {
    LayerGroup* g = find_group(groups, group_id);
    if (!g) return;
    std::erase_if(g->children,
                  [&](std::uint32_t id) { return !position_of(layers, id).has_value(); });
    std::vector<Layer> members;
    std::vector<Layer> rest;
    std::optional<std::size_t> at;
    for (auto& l : layers) {
        if (in_children(*g, l.id)) {
            // The size of `rest` at the first member is the number of layers ahead of it, hence
            // the index to insert at.
            if (!at) at = rest.size();
            members.push_back(std::move(l));
        } else {
            rest.push_back(std::move(l));
        }
    }
    if (!at) {
        // The layers were moved out in the loop, so they must be put back even when there was
        // nothing to gather.
        layers = std::move(rest);
        return;
    }
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(*at),
                std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
    layers = std::move(rest);
}

// Takes a layer that has left its group out of the middle of that group's run. Membership must be
// removed beforehand; the layer then lands ahead of the run, or stays put if it splits nothing.
void Map::regroup_layer(std::uint32_t layer_id) {
    const auto p = position_of(layers, layer_id);
    if (!p) return;
    Layer moving = std::move(layers[*p]);
    layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(*p));
    const std::size_t target = std::min(move_up_out_of_group(*p), layers.size());
    layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(target), std::move(moving));
}

std::uint32_t Map::add_group(LayerGroup group) {
    // Replaces whatever id the caller had set.
    group.id = take_next_layer_id();
    // All old memberships go before the first layer moves; a child still listed in its old group
    // would make move_up_out_of_group see a run that no longer counts.
    for (std::uint32_t c : group.children) remove_from_all_groups(groups, c);
    for (std::uint32_t c : group.children) regroup_layer(c);
    const std::uint32_t id = group.id;
    groups.push_back(std::move(group));
    return id;
}

void Map::set_layer_group(std::uint32_t layer_id, std::optional<std::uint32_t> group_id) {
    if (group_id) {
        // Already a member: returning here spares the layer a needless move to another place in
        // the run.
        if (const LayerGroup* g = find_group(groups, *group_id); g && in_children(*g, layer_id))
            return;
    }
    // From here on the layer is in no group, and it stays so if `group_id` is absent or names no
    // group.
    remove_from_all_groups(groups, layer_id);
    regroup_layer(layer_id);
    if (group_id) {
        if (LayerGroup* g = find_group(groups, *group_id)) {
            g->children.push_back(layer_id);
            // The run starts at whichever member comes first, so a new member that lies ahead of
            // the group draws the others up to it.
            gather_group_layers(*group_id);
        }
    }
}

// Writes each group's settings into its layers, then drops the groups. The positions of the layers
// don't change.
void Map::fold_groups_into_layers() {
    for (const auto& g : groups) {
        const double go = clamp_opacity(g.transparency);
        for (std::uint32_t c : g.children) {
            Layer* l = find_layer(c);
            if (!l) continue;
            l->visible = l->visible && g.visible;
            const double o = clamp_opacity(l->transparency);
            // Opacities multiply, not transparencies: a layer at 20 in a group at 50 gives 0.8 *
            // 0.5 = 0.4, so a transparency of 60.
            l->transparency = static_cast<float>((1.0 - o * go) * 100.0);
            if (g.min_scale && !std::isnan(*g.min_scale)) {
                // The lower min_scale and the higher max_scale win; a layer without a bound takes
                // the group's. With 50000 on the layer and 20000 on the group, min_scale becomes
                // 20000. A NaN bound on the group counts as absent.
                l->min_scale = l->min_scale ? std::min(*l->min_scale, *g.min_scale) : *g.min_scale;
            }
            if (g.max_scale && !std::isnan(*g.max_scale)) {
                l->max_scale = l->max_scale ? std::max(*l->max_scale, *g.max_scale) : *g.max_scale;
            }
        }
    }
    // Must follow the loop, and must happen: with the groups still there, their settings would
    // count a second time at the next fold.
    groups.clear();
}

}  // namespace orvella::map
