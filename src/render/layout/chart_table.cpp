// Chart and table elements: a horizontal bar chart of one numeric field of
// a layer, largest values first, and the layer's first features as a table
// under a header row. Neither is clipped to its box: texts are shortened
// one character at a time until they fit their column instead.
//
// A layer streamed from a chunk-capable source (a shapefile) holds only the
// features of the view it was last drawn for, so both read its source
// instead, a chunk at a time: the chart keeps its 20 largest values, the
// table its first rows.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/dataset.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/frame/chunks.hpp"
#include "render/layout/chart_table_internal.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/pixmap.hpp"
#include "render/text/draw.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"

namespace orvella::render::layout {

namespace {

constexpr map::Color kCtText = map::Color::rgb(0x22, 0x22, 0x22);
constexpr map::Color kCtBar = map::Color::rgb(0x3B, 0x82, 0xC4);
constexpr map::Color kCtWhite = map::Color::rgb(0xFF, 0xFF, 0xFF);
constexpr map::Color kCtHeader = map::Color::rgb(0xE4, 0xE8, 0xEE);
constexpr map::Color kCtBand = map::Color::rgb(0xF5, 0xF6, 0xF8);

constexpr std::size_t kCtLabelChars = 30;
constexpr std::size_t kCtCellChars = 40;
constexpr double kCtLabelPoints = 7.5;
constexpr double kCtCellPoints = 8.0;

// The layer an attached chart or table reads, or null when its frame, the
// frame's map or the layer is missing.
map::Layer* ct_layer(const DrawContext& context, std::uint32_t frame, std::string_view name) {
    const FrameView* view = context.frame(frame);
    if (!view) return nullptr;
    map::Map* map = context.map_of(*view);
    if (!map) return nullptr;
    return map->find_layer_by_name(name);
}

// The bars met so far: whenever a few times as many have come, the largest
// (equal values in feature order), at most 20.
class CtTop {
  public:
    CtTop(std::size_t value_field, std::optional<std::size_t> label_field)
        : value_field_(value_field), label_field_(label_field) {}
    void add(const data::Feature& feature) {
        if (value_field_ >= feature.attrs.size()) return;
        const std::optional<double> value = feature.attrs[value_field_].as_f64();
        if (!value) return;
        ChartBar bar;
        bar.value = *value;
        if (label_field_) {
            if (*label_field_ < feature.attrs.size()) {
                feature.attrs[*label_field_].fmt(bar.label);
            } else {
                data::Value::null().fmt(bar.label);
            }
        }
        bars_.push_back(std::move(bar));
        // Held to a few times the bars kept, however many features come.
        if (bars_.size() >= kHeldBars) trim();
    }
    std::vector<ChartBar> take() {
        trim();
        return std::move(bars_);
    }

  private:
    // The kept bars precede the new ones, so a stable sort keeps feature order.
    void trim() {
        std::stable_sort(bars_.begin(), bars_.end(),
                         [](const ChartBar& a, const ChartBar& b) { return a.value > b.value; });
        if (bars_.size() > kChartMaxBars) bars_.resize(kChartMaxBars);
    }
    static constexpr std::size_t kHeldBars = 4 * kChartMaxBars;
    std::size_t value_field_;
    std::optional<std::size_t> label_field_;
    std::vector<ChartBar> bars_;
};

// Hands every feature of the layer to `each` in feature order (its source's
// when that can be walked in chunks, else the ones it holds); `each` gives
// false to stop. The source's error text when the walk fails.
std::optional<std::string> ct_walk(const map::Layer& layer, std::uint64_t limit,
                                   const std::function<bool(const data::Feature&)>& each) {
    const std::shared_ptr<data::FeatureProvider> provider =
        layer.source ? layer.source->chunked_provider() : nullptr;
    if (!provider) {
        for (const data::Feature& feature : layer.dataset.features()) {
            if (!each(feature)) break;
        }
        return std::nullopt;
    }
    data::FeatureQuery query;
    query.limit = limit;
    bool stopped = false;
    const std::optional<data::DataError> error = traverse_chunks(
        *provider, query, kChunkByteBudget, [&](std::vector<data::Feature>&& chunk) -> ChunkAnswer {
            for (const data::Feature& feature : chunk) {
                if (!each(feature)) {
                    stopped = true;
                    break;
                }
            }
            chunk.clear();
            // Any text ends the walk; the rows wanted are in.
            if (stopped) return std::string("enough rows");
            return std::nullopt;
        });
    if (error && !stopped) return error->to_text();
    return std::nullopt;
}

// The page fails naming the layer whose source could not be read.
bool ct_unreadable(DrawContext& context, map::Layer& layer, std::string error) {
    if (layer.source) layer.source->last_error = error;
    context.failure = PageFailure{PageFailure::Kind::LayerUnreadable, layer.name, std::move(error)};
    return false;
}

}  // namespace

std::vector<ChartBar> chart_bars(const data::Dataset& dataset, std::size_t value_field,
                                 std::optional<std::size_t> label_field) {
    CtTop top(value_field, label_field);
    for (const data::Feature& feature : dataset.features()) top.add(feature);
    return top.take();
}

std::string fit_cell_text(std::string_view text, std::size_t max_chars, float size_pt, bool bold,
                          double max_width) {
    std::string_view kept = base::text::first_chars(text, max_chars);
    std::size_t chars = base::text::char_count(kept);
    // Never more than `max_chars` measurements: one per character dropped.
    while (!kept.empty() && !(text::width_cached(kept, size_pt, bold ? 1 : 0) <= max_width)) {
        --chars;
        kept = base::text::first_chars(kept, chars);
    }
    return std::string(kept);
}

TableGrid table_grid(const PixelRect& rect, double r, std::size_t fields, std::size_t features,
                     std::uint64_t max_rows) {
    const double ew = rect.width();
    const double eh = rect.height();
    TableGrid grid;
    grid.cw = std::min(ew, 90.0 * r);
    grid.rh = 17.024 * r;
    const double across = std::floor(ew / grid.cw);
    const std::size_t wanted = std::max<std::size_t>(fields, 1);
    grid.columns =
        across >= 1 ? static_cast<std::size_t>(std::min(across, static_cast<double>(wanted))) : 1;
    const double down = std::floor(eh / grid.rh);
    // Rows under the header; none when the element is lower than one row.
    const double fit = down >= 1 ? down - 1 : 0;
    const double shown =
        std::min({fit, static_cast<double>(features), static_cast<double>(max_rows)});
    grid.rows = shown > 0 ? static_cast<std::size_t>(shown) : 0;
    return grid;
}

bool draw_chart_element(DrawContext& context, const map::Element& element, const PixelRect& rect) {
    const auto* chart = element.kind.get_if<map::ElementKind::Chart>();
    if (!chart) return true;
    const double r = context.scale.r;
    map::Layer* layer = ct_layer(context, chart->frame, chart->layer);
    const std::optional<std::size_t> field =
        layer ? layer->dataset.field_index(chart->field) : std::nullopt;
    if (!field) {
        draw_placeholder(context.page, rect, "Chart", r);
        return true;
    }
    const std::optional<std::size_t> label_field =
        chart->label ? layer->dataset.field_index(*chart->label) : std::nullopt;
    CtTop collected(*field, label_field);
    if (auto error = ct_walk(*layer, 0, [&](const data::Feature& feature) {
            collected.add(feature);
            return true;
        }))
        return ct_unreadable(context, *layer, std::move(*error));
    const std::vector<ChartBar> bars = collected.take();
    const double top = bars.empty() ? 0.0 : bars.front().value;
    if (bars.empty() || !(top > 0)) {
        draw_placeholder(context.page, rect, "Chart", r);
        return true;
    }

    const double x0 = rect.x0, y0 = rect.y0, y1 = rect.y1;
    const double ew = rect.width();
    text::draw_layout_text(context.page, chart->field, static_cast<float>(x0),
                           static_cast<float>(y0 + 7.98 * r), static_cast<float>(11.47 * r),
                           kCtText, true, false, false);

    const double lw = label_field ? 0.32 * ew : 0.0;
    const double yt = y0 + 15.96 * r;
    const double sh = std::min((y1 - yt) / static_cast<double>(bars.size()), 18.0 * r);
    const double ls = std::min(0.9 * sh, 9.975 * r);
    const bool antialias = render_antialias();
    for (std::size_t j = 0; j < bars.size(); ++j) {
        const double sj = yt + static_cast<double>(j) * sh;
        // The 4 pixels keep the longest bar off the element's right edge.
        const double w = std::max((ew - lw - 4) * bars[j].value / top, 1.0);
        context.page.fill_rect(x0 + lw, sj + 0.15 * sh, w, 0.7 * sh, kCtBar, antialias);
        if (!label_field) continue;
        const std::string label =
            fit_cell_text(bars[j].label, kCtLabelChars, static_cast<float>(kCtLabelPoints * r),
                          false, lw - 4 * r);
        text::draw_layout_text(context.page, label, static_cast<float>(x0),
                               static_cast<float>(sj + 0.5 * sh), static_cast<float>(ls), kCtText,
                               false, false, false);
    }
    return true;
}

bool draw_table_element(DrawContext& context, const map::Element& element, const PixelRect& rect) {
    const auto* table = element.kind.get_if<map::ElementKind::Table>();
    if (!table) return true;
    const double r = context.scale.r;
    map::Layer* layer = ct_layer(context, table->frame, table->layer);
    if (!layer) {
        draw_placeholder(context.page, rect, "Table", r);
        return true;
    }
    const data::Dataset& dataset = layer->dataset;
    // The rows that fit, then the first features to fill them.
    const std::size_t room_rows = table_grid(rect, r, dataset.fields.size(),
                                             std::numeric_limits<std::size_t>::max(), table->rows)
                                      .rows;
    std::vector<data::Feature> features;
    if (room_rows > 0) {
        if (auto error = ct_walk(*layer, room_rows, [&](const data::Feature& feature) {
                features.push_back(feature);
                return features.size() < room_rows;
            }))
            return ct_unreadable(context, *layer, std::move(*error));
    }
    const TableGrid grid = table_grid(rect, r, dataset.fields.size(), features.size(), table->rows);
    const double x0 = rect.x0, y0 = rect.y0;
    const double tw = grid.cw * static_cast<double>(grid.columns);
    const double rh = grid.rh;
    const bool antialias = render_antialias();
    context.page.fill_rect(x0, y0, tw, rh * static_cast<double>(grid.rows + 1), kCtWhite,
                           antialias);
    context.page.fill_rect(x0, y0, tw, rh, kCtHeader, antialias);

    const auto size = static_cast<float>(kCtCellPoints * kPixelsPerPoint * r);
    const auto measure = static_cast<float>(kCtCellPoints * r);
    const double room = grid.cw - 6 * r;
    const std::size_t shown_fields = std::min(grid.columns, dataset.fields.size());
    for (std::size_t j = 0; j < shown_fields; ++j) {
        const data::Field& f = dataset.fields[j];
        const std::string_view name = f.alias && !f.alias->empty() ? *f.alias : f.name;
        const std::string text = fit_cell_text(name, kCtCellChars, measure, true, room);
        text::draw_layout_text(context.page, text,
                               static_cast<float>(x0 + static_cast<double>(j) * grid.cw + 3 * r),
                               static_cast<float>(y0 + rh / 2), size, kCtText, true, false, false);
    }

    std::string cell;
    for (std::size_t i = 0; i < grid.rows; ++i) {
        const double ti = y0 + rh * static_cast<double>(i + 1);
        if (i % 2 == 1) context.page.fill_rect(x0, ti, tw, rh, kCtBand, antialias);
        const double cy = ti + rh / 2;
        if (!std::isfinite(cy)) continue;
        const data::Feature& feature = features[i];
        for (std::size_t j = 0; j < grid.columns; ++j) {
            cell.clear();
            // A feature short of values shows the missing ones as Null.
            if (j < feature.attrs.size()) {
                feature.attrs[j].fmt(cell);
            } else {
                data::Value::null().fmt(cell);
            }
            const std::string text = fit_cell_text(cell, kCtCellChars, measure, false, room);
            text::draw_layout_text(
                context.page, text,
                static_cast<float>(x0 + static_cast<double>(j) * grid.cw + 3 * r),
                static_cast<float>(cy), size, kCtText, false, false, false);
        }
    }
    return true;
}

}  // namespace orvella::render::layout
