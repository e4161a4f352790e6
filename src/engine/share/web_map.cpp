// The web map page: the layer list written straight into one text with the
// streaming JSON writer (a page holds up to 200,000 features, so no JSON tree
// is built per feature), filled into the page template with its script.
#include "engine/share/web_map.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "base/json_out.hpp"
#include "data/io/facades.hpp"
#include "engine/share/share.hpp"
#include "engine/share/web_map_internal.hpp"
#include "geom/bodies.hpp"
#include "geom/web_mercator.hpp"
#include "map/map.hpp"
#include "render/frame/frame.hpp"
#include "render/view/view.hpp"

namespace orvella::engine::web_map {

namespace {

constexpr std::string_view kPicturesTooLarge =
    "the map's rasters would make the page too large; hide some of them";
// Metres per pixel a page starts at when the camera has no usable resolution.
constexpr double kDefaultResolution = 40000.0;
// The longer side of a raster layer's picture.
constexpr double kPictureSide = 1600.0;
// A picture's south edge never reaches the south limit of the square world,
// nor its north edge the north limit: the picture keeps some height.
constexpr double kPictureEdgeLat = 85.0;

struct Background {
    map::Basemap basemap;
    map::Color earth;
    // Made grey for every other body.
    map::Color other;
};

constexpr std::array<Background, 5> kBackgrounds = {{
    {map::Basemap::Paper, map::Color::rgb(0xDD, 0xE4, 0xEA), map::Color::rgb(0xF6, 0xF5, 0xF1)},
    {map::Basemap::Midnight, map::Color::rgb(0x1A, 0x1F, 0x26), map::Color::rgb(0x2E, 0x33, 0x3A)},
    {map::Basemap::Ocean, map::Color::rgb(0x9C, 0xC6, 0xE0), map::Color::rgb(0xE9, 0xE4, 0xD4)},
    {map::Basemap::Atlas, map::Color::rgb(0xB5, 0xD5, 0xE6), map::Color::rgb(0xDC, 0xE8, 0xC8)},
    {map::Basemap::Blank, map::Color::rgb(0xFF, 0xFF, 0xFF), map::Color::rgb(0xFF, 0xFF, 0xFF)},
}};

map::Color background(const map::Map& map) {
    const Background* row = &kBackgrounds.back();
    for (const auto& r : kBackgrounds) {
        if (r.basemap == map.basemap) row = &r;
    }
    if (geom::find_body(map.body).id == geom::earth_body().id) return row->earth;
    const map::Color c = row->other;
    const auto grey = static_cast<std::uint8_t>((3 * c.r + 6 * c.g + c.b) / 10);
    return map::Color::rgb(grey, grey, grey);
}

void append_int(std::string& out, unsigned v) {
    char digits[4];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

std::string rgba_text(map::Color c) {
    std::string out = "rgba(";
    append_int(out, c.r);
    out.push_back(',');
    append_int(out, c.g);
    out.push_back(',');
    append_int(out, c.b);
    out.push_back(',');
    // Thousandths of alpha / 255, rounded; no alpha falls on a half.
    const unsigned thousandths = (c.a * 2000u + 255u) / 510u;
    append_int(out, thousandths / 1000);
    out.push_back('.');
    const unsigned frac = thousandths % 1000;
    out.push_back(static_cast<char>('0' + frac / 100));
    out.push_back(static_cast<char>('0' + frac / 10 % 10));
    out.push_back(static_cast<char>('0' + frac % 10));
    out.push_back(')');
    return out;
}

namespace {

// The properties of a layer's features: one key per field name, in byte
// order, each naming the last field of that name.
struct PropertyKey {
    std::string_view name;
    std::size_t field = 0;
};

std::vector<PropertyKey> property_keys(const std::vector<data::Field>& fields) {
    std::vector<PropertyKey> keys;
    keys.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) keys.push_back({fields[i].name, i});
    std::stable_sort(keys.begin(), keys.end(),
                     [](const PropertyKey& a, const PropertyKey& b) { return a.name < b.name; });
    std::vector<PropertyKey> kept;
    kept.reserve(keys.size());
    for (const auto& k : keys) {
        if (!kept.empty() && kept.back().name == k.name) {
            kept.back() = k;
        } else {
            kept.push_back(k);
        }
    }
    return kept;
}

void write_value(base::json::Writer& w, const data::Value& v) {
    switch (v.kind()) {
        case data::Value::Kind::Null:
            w.null();
            return;
        case data::Value::Kind::Int:
            w.i64(*v.as_int());
            return;
        case data::Value::Kind::Float:
            w.f64(*v.as_float());
            return;
        case data::Value::Kind::Text:
            w.string(*v.as_text());
            return;
        case data::Value::Kind::Bool:
            w.boolean(*v.as_bool());
            return;
    }
}

// The style object of a symbol at a layer's opacity, as compact text.
std::string style_text(const map::Symbol& symbol, double opacity) {
    std::string out;
    base::json::Writer w(out);
    w.begin_object();
    w.key("fill");
    w.string(rgba_text(symbol.fill));
    w.key("opacity");
    w.f64(opacity);
    w.key("size");
    w.f32(symbol.size);
    w.key("stroke");
    w.string(rgba_text(symbol.stroke));
    w.key("width");
    w.f32(symbol.stroke_width);
    w.end_object();
    return out;
}

double layer_opacity(const map::Layer& layer) {
    const double t = std::isnan(layer.transparency)
                         ? 0.0
                         : std::clamp(static_cast<double>(layer.transparency), 0.0, 100.0);
    return 1.0 - t / 100.0;
}

struct Budget {
    std::size_t features_left = kMaxPageFeatures;
    std::size_t left_out = 0;
    std::size_t picture_bytes = 0;
};

void write_vector_layer(base::json::Writer& w, const map::Layer& layer, Budget& budget) {
    const data::Dataset& ds = layer.dataset;
    const auto& features = ds.features();
    const std::vector<std::uint8_t> kept = layer.definition_query_mask();
    const std::vector<PropertyKey> keys = property_keys(ds.fields);
    const double opacity = layer_opacity(layer);

    w.begin_object();
    w.key("features");
    w.begin_array();
    std::string geometry;
    std::string style;
    std::optional<map::Symbol> styled;
    for (std::size_t i = 0; i < features.size(); ++i) {
        const data::Feature& f = features[i];
        if (!f.geometry || (i < kept.size() && kept[i] == 0)) continue;
        if (budget.features_left == 0) {
            ++budget.left_out;
            continue;
        }
        --budget.features_left;
        w.begin_object();
        w.key("geometry");
        geometry.clear();
        data::io::write_geometry_text(*f.geometry, geometry);
        w.raw(geometry);
        w.key("properties");
        w.begin_object();
        for (const auto& k : keys) {
            w.key(k.name);
            if (k.field < f.attrs.size()) {
                write_value(w, f.attrs[k.field]);
            } else {
                w.null();
            }
        }
        w.end_object();
        w.key("style");
        // Neighbouring features mostly share a symbol: its text is made once.
        const map::Symbol symbol = layer.feature_symbol(i).symbol;
        if (!styled || !(*styled == symbol)) {
            styled = symbol;
            style = style_text(symbol, opacity);
        }
        w.raw(style);
        w.key("type");
        w.string("Feature");
        w.end_object();
    }
    w.end_array();
    w.key("name");
    w.string(layer.name);
    w.end_object();
}

// The Mercator box of a raster's picture: [west, south, east, north].
std::array<double, 4> picture_bounds(const geom::Extent& e) {
    const double south = std::clamp(e.min_y, -kPictureEdgeLat, geom::kWebMercatorMaxLat);
    const double north = std::clamp(e.max_y, -geom::kWebMercatorMaxLat, kPictureEdgeLat);
    const geom::Coord sw = geom::web_mercator_forward(e.min_x, south);
    const geom::Coord ne = geom::web_mercator_forward(e.max_x, north);
    return {sw.x, sw.y, ne.x, ne.y};
}

// The layer drawn alone on a blank map, as PNG bytes.
base::Result<std::vector<std::uint8_t>> draw_raster(const map::Layer& layer,
                                                    const std::array<double, 4>& bounds) {
    const double mw = bounds[2] - bounds[0];
    const double mh = bounds[3] - bounds[1];
    render::RenderView view;
    if (mw >= mh) {
        view.width = kPictureSide;
        view.height = mw > 0 ? std::max(1.0, std::round(kPictureSide * mh / mw)) : 1.0;
    } else {
        view.height = kPictureSide;
        view.width = std::max(1.0, std::round(kPictureSide * mw / mh));
    }
    view.center_x = (bounds[0] + bounds[2]) / 2;
    view.center_y = (bounds[1] + bounds[3]) / 2;
    const double res = mw / view.width;
    // A box without width still gets a picture; what it shows is a sliver.
    view.res = std::isfinite(res) && res > 0 ? res : 1.0;

    map::Map blank = map::Map::create("raster");
    blank.basemap = map::Basemap::Blank;
    blank.graticule = false;
    blank.layers.push_back(layer);
    // Drawing keeps measures in the layer's view state, which a copy shares:
    // the map the page is made of stays as it was.
    blank.layers.back().view_state = std::make_shared<map::LayerViewState>();
    // The picture is laid over the page's own map, which draws no scale bar
    // or attribution of its own: none goes into the picture either.
    return render::layers_png(blank, view);
}

base::Result<void> write_raster_layer(base::json::Writer& w, const map::Layer& layer,
                                      Budget& budget) {
    const geom::Extent extent = layer.data_extent();
    if (extent.is_empty()) return {};
    const std::array<double, 4> bounds = picture_bounds(extent);
    auto png = draw_raster(layer, bounds);
    if (!png) return base::fail(std::move(png.error()));
    budget.picture_bytes += png->size();
    if (budget.picture_bytes > kMaxPagePictureBytes)
        return base::fail(std::string(kPicturesTooLarge));

    w.begin_object();
    w.key("bounds");
    w.begin_array();
    for (const double v : bounds) w.f64(v);
    w.end_array();
    w.key("image");
    w.string(base::base64_encode(*png));
    w.key("name");
    w.string(layer.name);
    w.end_object();
    return {};
}

double finite_or(double v, double otherwise) {
    return std::isfinite(v) ? v : otherwise;
}

std::string number_text(double v) {
    std::string out;
    base::json::Writer(out).f64(v);
    return out;
}

}  // namespace

base::Result<Page> build_page(const map::Map& map, std::string_view title) {
    Budget budget;
    std::string layers;
    base::json::Writer w(layers);
    w.begin_array();
    for (auto it = map.layers.rbegin(); it != map.layers.rend(); ++it) {
        const map::Layer& layer = *it;
        if (!layer.visible) continue;
        if (layer.is_raster()) {
            auto written = write_raster_layer(w, layer, budget);
            if (!written) return base::fail(std::move(written.error()));
        } else {
            write_vector_layer(w, layer, budget);
        }
    }
    w.end_array();

    const geom::Coord center = map.center_lon_lat();
    const double res = map.camera.res;
    PageValues values;
    values.title = sharing::html_escape(title);
    values.layers = sharing::script_safe(std::move(layers));
    values.lon = number_text(finite_or(center.x, 0.0));
    values.lat = number_text(finite_or(center.y, 0.0));
    values.resolution = number_text(std::isfinite(res) && res > 0 ? res : kDefaultResolution);
    values.background = rgba_text(background(map));

    Page page;
    page.html = fill_template(values);
    page.features_left_out = budget.left_out;
    return page;
}

}  // namespace orvella::engine::web_map
