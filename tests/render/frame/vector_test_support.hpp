/*
 * Carries test geometry from map units to a drawn frame. Feature specs go through layer_of, which
 * unprojects them into a dataset and makes a layer of it. TestFrame supplies the inputs for
 * drawing that layer and owns the pixmap and lists that the drawing fills. Tests change its
 * painter or inputs between construction and the draw call.
 */
#pragma once
// A small flat frame for vector drawing tests: a Web Mercator view centred
// at (0, 0) with one map unit per CSS pixel, its painter, a transparent
// pixmap and the drawing inputs wired to them. Geometries are given in map
// units and stored in longitude/latitude as layers hold them.
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "geom/geometry.hpp"
#include "map/layer.hpp"
#include "render/draw/painter.hpp"
#include "render/frame/vector_layer.hpp"
#include "render/pixmap.hpp"

namespace orvella::render::vector_test_support {

// Inverse of the spherical Mercator projection, in degrees. At my = 0 it gives 2 × π/4 − π/2 = 0,
// and large values of my approach ±90.
inline geom::Coord lonlat_of(double mx, double my) {
    constexpr double r = 6378137.0;
    const double deg = 180.0 / std::numbers::pi;
    return {mx / r * deg, (2.0 * std::atan(std::exp(my / r)) - std::numbers::pi / 2.0) * deg};
}

inline geom::Geometry to_lonlat(const geom::Geometry& mercator) {
    return geom::map_coords(mercator, [](geom::Coord c) { return lonlat_of(c.x, c.y); });
}

inline geom::Geometry line_of(std::vector<geom::Coord> points) {
    return geom::Geometry(geom::MultiLineString{{std::move(points)}});
}

// The ring repeats its first point, so a box counts as five vertices. With x0 < x1 and y0 < y1 it
// runs counterclockwise in y-up map units.
inline geom::Geometry box_of(double x0, double y0, double x1, double y1) {
    return geom::Geometry(
        geom::MultiPolygon{{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}}});
}

struct FeatureSpec {
    // Left empty, it makes a feature without geometry.
    std::optional<geom::Geometry> mercator;
    // In the order of the fields given to layer_of.
    std::vector<data::Value> attrs;
};

// Features keep the order of the specs, so a test can use a spec's index as the feature's index in
// a selection.
inline map::Layer layer_of(std::uint32_t id, geom::GeometryType type,
                           std::vector<data::Field> fields, std::vector<FeatureSpec> features) {
    data::Dataset ds("test", type, std::move(fields));
    for (FeatureSpec& f : features) {
        std::optional<geom::Geometry> g;
        if (f.mercator) g = to_lonlat(*f.mercator);
        ds.push_feature(std::move(g), std::move(f.attrs));
    }
    return map::Layer::from_dataset(id, std::move(ds));
}

inline map::Symbol symbol_of(map::Color fill, map::Color stroke, float width, float size = 0) {
    map::Symbol s;
    s.fill = fill;
    s.stroke = stroke;
    s.stroke_width = width;
    s.size = size;
    return s;
}

// Not movable: the painter and the inputs point into it.
struct TestFrame {
    // Declared before the painter because members are initialised in this order and the painter is
    // built from the view.
    RenderView view;
    FeaturePainter painter;
    Pixmap pixmap;
    std::vector<TextItem> fixed;
    std::vector<LabelCandidate> candidates;
    std::vector<DeferredHighlight> deferred;
    VectorDrawInputs in;

    TestFrame(double width, double height, double ratio = 1.0, double res = 1.0)
        : view(make_view(width, height, ratio, res)),
          painter(view, std::nullopt),
          pixmap(*Pixmap::create(static_cast<std::uint32_t>(width * ratio),
                                 static_cast<std::uint32_t>(height * ratio))) {
        // Half the view in map units plus 5%: a 20-pixel view at res 1 gives ±10.5. The pixel
        // ratio enlarges only the pixmap, not this extent.
        const double hw = width / 2 * res * 1.05, hh = height / 2 * res * 1.05;
        const geom::Extent visible{-hw, -hh, hw, hh};
        painter.padded_extent = visible;
        in.scale = 1000;
        in.frame = &pixmap;
        in.direct = true;
        in.painter = &painter;
        in.cull_extent = visible;
        in.view = &view;
        in.fixed_texts = &fixed;
        in.candidates = &candidates;
        in.deferred = &deferred;
        in.layer_count = 1;
        in.layer_index = 0;
    }
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;

    // Static because it runs in the initialiser list, before any member exists. Fields not set
    // here keep RenderView's defaults.
    static RenderView make_view(double width, double height, double ratio, double res) {
        RenderView v;
        v.width = width;
        v.height = height;
        v.pixel_ratio = ratio;
        v.res = res;
        return v;
    }
};

}  // namespace orvella::render::vector_test_support
