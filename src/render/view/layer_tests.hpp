#pragma once
// Two small tests on layers that several drawing routes share: whether a
// streamed point layer may be read whole for a perspective view, and whether
// a layer's source is a shapefile still waiting to be opened.
namespace orvella::map {
struct Map;
struct Layer;
struct SourceLayer;
}  // namespace orvella::map

namespace orvella::render {

// A plain point layer (no raster, aggregation, graphics, mask or blend), not
// the swipe layer, of at most 50,000 features (as its chunked reader reports
// them, else as its dataset holds them).
bool can_snapshot_layer(const map::Map& map, const map::Layer& layer);

// A source naming a local file of a format the registry reads in place from
// side files (a shapefile, by its extension in any case), with no
// open under way and no database, query or conversion origin. Whether a
// reader is already open is the caller's test.
bool is_unopened_shapefile(const map::SourceLayer& source);

}  // namespace orvella::render
