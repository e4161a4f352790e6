// The layer list of the active map: adding a dataset as a layer, removing layers, the layer-list
// parameter, one-step moves, and the legends that refer to layers by name.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/text.hpp"
#include "engine/checks.hpp"
#include "engine/lists.hpp"
#include "engine/lookups.hpp"
#include "engine/session.hpp"

namespace orvella::engine {

namespace {

inline constexpr std::size_t kMaxListedLayers = 10000;

bool name_taken(const map::Map& m, std::string_view name) {
    return std::any_of(m.layers.begin(), m.layers.end(), [&](const map::Layer& l) {
        return base::text::eq_ignore_ascii_case(l.name, name);
    });
}

std::size_t count_named(const map::Map& m, std::string_view name) {
    return static_cast<std::size_t>(std::count_if(
        m.layers.begin(), m.layers.end(),
        [&](const map::Layer& l) { return base::text::eq_ignore_ascii_case(l.name, name); }));
}

}  // namespace

// The name comes back unchanged when the project has no maps, as there is nothing to clash with.
// Otherwise a candidate counts as taken if it matches a layer's name in any letter case.
std::string Session::unique_layer_name(std::string_view name) const {
    if (project.maps.empty()) return std::string(name);
    const map::Map& m = map();
    return numbered_name(name,
                         [&](std::string_view candidate) { return name_taken(m, candidate); });
}

// map_mut runs first, so that a project without maps has one before the name is tested and the id
// taken. The new layer becomes the active one.
std::uint32_t Session::add_layer(data::Dataset dataset) {
    map::Map& m = map_mut().first;
    dataset.name = unique_layer_name(dataset.name);
    const std::uint32_t id = m.take_next_layer_id();
    m.add_layer(map::Layer::from_dataset(id, std::move(dataset)));
    selection.active_layer = id;
    return id;
}

bool Session::select_features(std::uint32_t layer, std::span<const std::uint64_t> positions,
                              SelectMethod method) {
    // Looked up through the read-only map first, so an unknown id returns false before map_mut can
    // create a map or correct the active index.
    if (!map().find_layer(layer)) return false;
    map::Map& m = map_mut().first;
    map::Layer* target = m.find_layer(layer);
    const std::uint64_t count = target->dataset.feature_count();
    std::unordered_set<std::uint64_t> given;
    std::vector<std::uint64_t> rows;
    for (const std::uint64_t p : positions) {
        // Drops positions past the last feature and repeats, keeping the order given: with 10
        // features, 5, 2, 5, 99 leaves 5, 2. Both rows and given then hold valid positions only.
        if (p < count && given.insert(p).second) rows.push_back(p);
    }
    std::vector<std::uint64_t>& selected = target->selection;
    switch (method) {
        case SelectMethod::New:
            // New clears the selection of every layer in the map, while the other methods touch
            // the target layer alone.
            for (auto& l : m.layers) l.selection.clear();
            selected = std::move(rows);
            break;
        case SelectMethod::Add: {
            // Added rows go after the existing ones without repeats: 1, 3 with 3, 7 added becomes
            // 1, 3, 7.
            const std::unordered_set<std::uint64_t> had(selected.begin(), selected.end());
            for (const std::uint64_t p : rows) {
                if (!had.contains(p)) selected.push_back(p);
            }
            break;
        }
        case SelectMethod::Remove:
            std::erase_if(selected, [&](std::uint64_t p) { return given.contains(p); });
            break;
        case SelectMethod::KeepCommon:
            // What stays keeps its old order. If no given position was valid, this empties the
            // selection.
            std::erase_if(selected, [&](std::uint64_t p) { return !given.contains(p); });
            break;
    }
    return true;
}

// The names are copied before the layers go and used after they are gone, because
// update_layer_name_refs does nothing while a layer still bears the name. Removing one of two
// layers called Roads therefore leaves the legend entries for Roads alone.
void Session::remove_layers(const std::vector<std::uint32_t>& ids) {
    map::Map& m = map_mut().first;
    const std::unordered_set<std::uint32_t> doomed(ids.begin(), ids.end());
    std::vector<std::string> names;
    for (const auto& l : m.layers) {
        if (doomed.contains(l.id)) names.push_back(l.name);
    }
    // A group never keeps the id of a layer that is gone.
    for (auto& g : m.groups)
        lists::remove_ids(g.children, doomed, [](std::uint32_t c) { return c; });
    lists::remove_ids(m.layers, doomed, [](const map::Layer& l) { return l.id; });
    for (const auto& name : names) update_layer_name_refs(name, std::nullopt);
}

// Call this after the layer list has changed. It brings the legends' exclude lists in line with a
// layer that was renamed, or removed when new_name is empty.
void Session::update_layer_name_refs(std::string_view old_name,
                                     std::optional<std::string_view> new_name) {
    const map::Map& m = map();
    // Entries hold names, not ids, so they still apply while any layer answers to the old name. A
    // rename that alters only letter case ends here too.
    if (name_taken(m, old_name)) return;
    // The renamed layer already counts as one, so more than one means another layer has the same
    // name.
    const bool shared = new_name && count_named(m, *new_name) > 1;
    const std::string map_name = m.name;
    for (auto& layout : project.layouts) {
        std::vector<std::uint32_t> frames;
        // Frame ids are gathered in a pass of their own because a legend may come before its frame
        // in the element list. Legends tied to frames of other maps are left alone.
        for (const auto& e : layout.elements) {
            if (const auto* f = e.kind.get_if<map::ElementKind::MapFrame>()) {
                if (base::text::eq_ignore_ascii_case(f->map, map_name)) frames.push_back(e.id);
            }
        }
        if (frames.empty()) continue;
        for (auto& e : layout.elements) {
            auto* legend = e.kind.get_if<map::ElementKind::Legend>();
            if (!legend || std::find(frames.begin(), frames.end(), legend->frame) == frames.end())
                continue;
            auto& list = legend->exclude;
            const bool holds_new =
                new_name && std::any_of(list.begin(), list.end(), [&](const std::string& x) {
                    return lists::same_name(x, *new_name);
                });
            // If another layer shares the new name and isn't excluded yet, renaming the entry
            // would exclude that layer as well, so the entry is dropped instead.
            if (!new_name || (shared && !holds_new)) {
                lists::remove_named(list, old_name,
                                    [](const std::string& x) -> const std::string& { return x; });
                continue;
            }
            // With Roads renamed to Streets, a list of Roads, Streets becomes Streets, Streets
            // here and a single Streets below.
            for (auto& x : list) {
                if (lists::same_name(x, old_name)) x = std::string(*new_name);
            }
            // Repeats left by the renaming go; the first stays.
            std::vector<std::string> kept;
            for (auto& x : list) {
                const bool seen = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
                    return lists::same_name(k, x);
                });
                if (!seen) kept.push_back(std::move(x));
            }
            list = std::move(kept);
        }
    }
}

base::Result<std::vector<std::uint32_t>> Session::layer_list_param(
    const nlohmann::json& params) const {
    if (params.is_object()) {
        const auto it = params.find("layer");
        if (it != params.end()) {
            // A single value is left to layer_param, which falls back to the active layer when the
            // value is null or of another unsupported type.
            if (!it->is_array()) {
                auto one = layer_param(params);
                if (!one) return base::fail(std::move(one.error()));
                return std::vector<std::uint32_t>{*one};
            }
            if (it->empty()) return base::fail("name at least one layer (\"layer\")");
            // The limit applies to the items as given, before repeats are dropped.
            if (it->size() > kMaxListedLayers) {
                return base::fail("at most " + std::to_string(kMaxListedLayers) +
                                  " layers at a time");
            }
            std::vector<std::uint32_t> out;
            for (const auto& item : *it) {
                // Without this test layer_param would quietly answer the active layer for an item
                // such as null.
                if (!item.is_string() && !item.is_number())
                    return base::fail("each layer is a name or an id");
                // Wrapping each item as its own "layer" parameter gives list items the same name
                // and id rules as a single layer.
                nlohmann::json one = nlohmann::json::object();
                one["layer"] = item;
                auto id = layer_param(one);
                if (!id) return base::fail(std::move(id.error()));
                // Repeats are found by resolved id, so a layer given once by name and once by id
                // is listed once, at its first place.
                if (std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
            }
            return out;
        }
    }
    // Reached when params is not an object or has no "layer" key.
    return selected_layer_targets(*this);
}

// The parameter is resolved before map_mut, so a bad one leaves the project as it was. The pointer
// refers into the map's own layers; don't hold it while layers are added or removed.
base::Result<map::Layer*> Session::layer_to_change(const nlohmann::json& params) {
    auto id = layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    map::Layer* layer = map_mut().first.find_layer(*id);
    if (!layer) return base::fail("no such layer");
    return layer;
}

CommandResult Session::move_layer_step(const nlohmann::json& params, int step) {
    auto id = layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    map::Map& m = map_mut().first;
    const auto it = std::find_if(m.layers.begin(), m.layers.end(),
                                 [&](const map::Layer& l) { return l.id == *id; });
    if (it == m.layers.end()) return base::fail("no such layer");
    const auto p = static_cast<std::ptrdiff_t>(it - m.layers.begin());
    // Signed arithmetic lets a step of -1 from position 0 give -1, which the range test catches
    // before the cast to an unsigned index.
    const std::ptrdiff_t target = p + step;
    if (target < 0 || target >= static_cast<std::ptrdiff_t>(m.layers.size())) {
        return base::fail("the layer can't move further");
    }
    if (auto r = m.move_layer(static_cast<std::size_t>(p), static_cast<std::size_t>(target)); !r) {
        return base::fail(std::move(r.error()));
    }
    return nlohmann::json();
}

}  // namespace orvella::engine
