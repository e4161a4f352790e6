// Names made unique, and a layout's map series found again by name.
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/session.hpp"

namespace orvella::engine::layout {

// The one place that decides whether two names are equal, with letter case counting only when
// asked.
bool same_name(std::string_view a, std::string_view b, bool case_counts) {
    return case_counts ? a == b : base::text::eq_ignore_ascii_case(a, b);
}

// Tries the plain name, then " 2", " 3" and so on until `taken` says no: with "Layout" and "Layout
// 2" in use the result is "Layout 3". The loop has no other end, so `taken` must turn false at
// some number.
std::string unique_name_by(std::string_view base, std::size_t limit,
                           const std::function<bool(std::string_view)>& taken) {
    const std::string_view stem = base::text::first_chars(base, limit);
    std::string candidate(stem);
    for (std::uint64_t n = 2; taken(candidate); ++n) {
        const std::string suffix = " " + std::to_string(n);
        // A limit shorter than the suffix leaves just the suffix.
        const std::size_t keep = limit > suffix.size() ? limit - suffix.size() : 0;
        // The cut is made from the stem, not the last candidate, so suffixes don't pile up. With a
        // limit of 8, a taken "Overview" becomes "Overvi 2".
        candidate.assign(base::text::first_chars(stem, keep));
        candidate += suffix;
    }
    return candidate;
}

std::string new_layout_name(const Session& s, std::string_view text) {
    std::string_view base = base::text::trim(text);
    if (base.empty()) base = "Layout";
    return unique_name(base, kNameLimit, std::span<const map::Layout>(s.project.layouts),
                       std::nullopt, false);
}

std::string no_map(std::string_view name) {
    return "no map '" + base::text::quoted_prefix(name) + "'";
}

std::string no_element(std::uint32_t id) {
    return "no element " + std::to_string(id);
}

// Succeeds while one more element fits, so it has to be asked before the element is added.
base::Result<void> room_for_element(const map::Layout& layout) {
    if (layout.elements.size() < map::kMaxLayoutElements) return {};
    return base::fail("a layout holds at most " + std::to_string(map::kMaxLayoutElements) +
                      " elements");
}

// Follows the names afresh at each call, from series to frame to map to layer, so a renamed or
// removed link gives nothing instead of a stale layer. The layer pointer leads into the project
// and is good only until its maps or layers change.
std::optional<SeriesLayer> series_layer(const Session& s, std::size_t layout) {
    const auto& layouts = s.project.layouts;
    if (layout >= layouts.size() || !layouts[layout].series) return std::nullopt;
    const map::Layout& l = layouts[layout];
    const map::MapSeries& series = *l.series;

    const map::ElementKind::MapFrame* frame = map::layout::find_frame(l.elements, series.frame);
    if (!frame) return std::nullopt;

    const map::Map* m = Project::find_map(s.project.maps, frame->map);
    if (!m) return std::nullopt;
    const map::Layer* layer = m->find_layer_by_name(series.layer);
    if (!layer) return std::nullopt;
    // A missing name field isn't a failure; page_name then numbers the pages.
    return SeriesLayer{layer, layer->dataset.field_index(series.name_field),
                       layer->dataset.feature_count()};
}

std::string page_name(const map::Layer& layer, std::optional<std::size_t> name_field,
                      std::uint64_t page) {
    // Pages count from 0 inside and from 1 for the reader: page 0 is "1".
    if (!name_field) return std::to_string(page + 1);
    const auto& features = layer.dataset.features();
    if (page >= features.size()) return "<Null>";
    const auto& attrs = features[static_cast<std::size_t>(page)].attrs;
    // A feature may carry fewer values than there are fields.
    if (*name_field >= attrs.size()) return "<Null>";
    return attrs[*name_field].to_text();
}

}  // namespace orvella::engine::layout
