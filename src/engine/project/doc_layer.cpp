// The layer record: a map layer's data, symbology, drawing options, design,
// raster part and source, as the project document and layer files hold it.
#include "engine/project/doc_data.hpp"
#include "engine/project/doc_design.hpp"
#include "engine/project/doc_map.hpp"
#include "engine/project/doc_raster.hpp"
#include "engine/project/doc_symbology.hpp"
#include "engine/project/doc_view.hpp"

namespace orvella::base::record {

namespace {

// A scale for which symbol sizes are set only makes sense from 1:1 to
// 1:1,000,000,000; anything else read is dropped rather than refused, so an
// old document with a stray value still opens.
struct ReferenceScale {
    static void read(In& in, std::optional<double>& v) {
        v.reset();
        if (in.take_null()) return;
        const double d = in.f64();
        if (d >= 1.0 && d <= 1e9) v = d;
    }
    static void write(Out& out, const std::optional<double>& v) { Opt<double>::write(out, v); }
};

bool design_is_empty(const map::Layer& layer) {
    return layer.design.is_empty();
}

}  // namespace

template <>
struct Schema<map::Layer> {
    static constexpr std::string_view name = "Layer";
    static constexpr auto fields = std::tuple{
        req("id", &map::Layer::id),
        req("name", &map::Layer::name),
        req("visible", &map::Layer::visible),
        req("dataset", &map::Layer::dataset),
        req("renderer", &map::Layer::renderer),
        req("labels", &map::Layer::labels),
        req("transparency", &map::Layer::transparency),
        opt("min_scale", &map::Layer::min_scale),
        opt("max_scale", &map::Layer::max_scale),
        opt("definition_query", &map::Layer::definition_query),
        opt("time", &map::Layer::time, Omit::IfNone),
        def("selection", &map::Layer::selection),
        def("expanded", &map::Layer::expanded),
        def("selectable", &map::Layer::selectable),
        def("graphics", &map::Layer::graphics),
        def("blend", &map::Layer::blend),
        opt("mask", &map::Layer::mask),
        def("display_filters", &map::Layer::display_filters),
        opt("aggregation", &map::Layer::aggregation),
        opt("extrusion", &map::Layer::extrusion),
        def<StrokeList>("line_strokes", &map::Layer::line_strokes, Omit::IfEmpty),
        def("stroke_levels", &map::Layer::stroke_levels, Omit::IfFalse),
        opt<ReferenceScale>("reference_scale", &map::Layer::reference_scale, Omit::IfNone),
        def("priority", &map::Layer::priority),
        omit_if(def("design", &map::Layer::design), &design_is_empty),
        opt("raster", &map::Layer::raster, Omit::IfNone),
        opt("source", &map::Layer::source, Omit::IfNone),
        def("geometry_rev", &map::Layer::geometry_rev),
    };

    // A layer saved with a source and without features holds its data in
    // that source: its features are read from there, and saving writes none.
    // A layer with a source whose saved features are not empty holds features
    // computed into it (a tool's output, say): those stay the layer's own and
    // are written again, or they would be lost at the next save.
    static void after_read(map::Layer& layer) {
        if (layer.source.has_value() && layer.dataset.feature_count() == 0)
            layer.dataset.features_from_source = true;
    }
};

void Codec<map::Layer>::read(In& in, map::Layer& v) {
    read_fresh(in, v);
}
void Codec<map::Layer>::write(Out& out, const map::Layer& v) {
    write_record(out, v);
}

}  // namespace orvella::base::record
