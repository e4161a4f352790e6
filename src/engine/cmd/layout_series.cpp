// Map series: one page per feature of an index layer, the series' map frame
// centred and scaled on each page's feature. The export turns every page
// through `run_series_page`, so turning a page stays a handful of lookups
// and one fit.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "base/saturate.hpp"
#include "base/text.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"

namespace orvella::engine::layout {

namespace {

// The smallest pad around a page's feature, in degrees, so that a point
// feature still has an extent to fit.
constexpr double kMinPad = 0.01;
constexpr double kDefaultMargin = 0.1;
constexpr double kMaxMargin = 5.0;

// Which page to go to: a page number, or a step from the current page.
enum class Step : std::uint8_t { Next, Current, Previous };
using PageChoice = std::variant<std::uint64_t, Step>;

// Moves the series of the layout at `index` to the page chosen and fits its
// frame to that page's feature; the page, the page count and its name.
CommandResult turn_page(Session& s, std::size_t index, const nlohmann::json* page_value) {
    const auto found = series_layer(s, index);
    if (!found) return base::fail("the layout has no map series");
    map::Layout& layout = s.project.layouts[index];
    map::MapSeries& series = *layout.series;
    const std::uint64_t pages = found->pages;
    const std::uint64_t last = pages == 0 ? 0 : pages - 1;

    if (!page_value) return base::fail("page is required");
    // The words are compared exactly: letter case counts.
    const std::string_view word =
        page_value->is_string() ? std::string_view(page_value->get_ref<const std::string&>()) : "";
    std::uint64_t page = 0;
    if (const auto number = params::whole_index(*page_value); number && *number < pages) {
        page = *number;
    } else if (word == "next") {
        // The last page stays the last.
        page = std::min(base::sat_add_u64(series.page, 1), last);
    } else if (word == "current") {
        page = std::min(series.page, last);
    } else if (word == "previous") {
        page = series.page == 0 ? 0 : series.page - 1;
    } else {
        return base::fail("page must be 0 to " + std::to_string(last));
    }

    if (page < pages) {
        const auto& feature = found->layer->dataset.features()[static_cast<std::size_t>(page)];
        if (feature.geometry) {
            geom::Extent e = feature.geometry->extent();
            if (!e.is_empty()) {
                const double pad_x = std::max(series.margin * (e.max_x - e.min_x), kMinPad);
                const double pad_y = std::max(series.margin * (e.max_y - e.min_y), kMinPad);
                e.min_x -= pad_x;
                e.max_x += pad_x;
                e.min_y -= pad_y;
                e.max_y += pad_y;
                auto zoomed = zoom_frame_to(s, layout, series.frame, e);
                if (!zoomed) return base::fail(std::move(zoomed.error()));
            }
        }
    }
    series.page = page;
    return nlohmann::json{
        {"page", page},
        {"pages", pages},
        {"name", page < pages ? page_name(*found->layer, found->name_field, page) : std::string()},
    };
}

const nlohmann::json* page_param(const nlohmann::json& params) {
    if (!params.is_object()) return nullptr;
    const auto it = params.find("page");
    return it == params.end() ? nullptr : &*it;
}

}  // namespace

CommandResult run_series(Session& s, const nlohmann::json& params) {
    const auto index = s.layout_param(params);
    if (!index) return base::fail(std::move(index.error()));
    map::Layout& layout = s.project.layouts[*index];

    if (params::get_bool(params, "off").value_or(false)) {
        layout.series.reset();
        return nlohmann::json();
    }

    const auto frame = pick_frame(layout.elements, params);
    if (!frame) return base::fail(std::move(frame.error()));
    const auto layer_name = params::get_str(params, "layer");
    if (!layer_name) return base::fail("layer is required");

    const map::ElementKind::MapFrame* kind = map::layout::find_frame(layout.elements, *frame);
    if (!kind) return base::fail("add a map frame first");
    const map::Map* m = Project::find_map(s.project.maps, kind->map);
    if (!m) return base::fail(no_map(kind->map));
    const map::Layer* layer = m->find_layer_by_name(*layer_name);
    if (!layer || layer->is_raster()) {
        return base::fail("no feature layer '" + base::text::quoted_prefix(*layer_name) + "' in " +
                          base::text::quoted_prefix(m->name));
    }
    if (layer->dataset.feature_count() == 0) return base::fail("the index layer has no features");

    std::string name_field;
    if (const auto asked = params::get_str(params, "nameField")) {
        const auto field = layer->dataset.field_index(*asked);
        if (!field) return base::fail("no field '" + base::text::quoted_prefix(*asked) + "'");
        name_field = layer->dataset.fields[*field].name;
    } else {
        name_field = layer->labels.default_class.field;
    }
    const double margin =
        std::clamp(params::get_f64(params, "margin").value_or(kDefaultMargin), 0.0, kMaxMargin);

    layout.series = map::MapSeries{*frame, layer->name, std::move(name_field), margin, 0};
    const nlohmann::json first = 0;
    return turn_page(s, *index, &first);
}

CommandResult run_series_page(Session& s, const nlohmann::json& params) {
    const auto index = s.layout_param(params);
    if (!index) return base::fail(std::move(index.error()));
    return turn_page(s, *index, page_param(params));
}

CommandResult run_series_refresh(Session& s, const nlohmann::json& params) {
    nlohmann::json current{{"page", "current"}};
    current["layout"] =
        params.is_object() && params.contains("layout") ? params.at("layout") : nlohmann::json();
    return run_series_page(s, current);
}

}  // namespace orvella::engine::layout
