// The dense-layer check of streamed line and polygon layers: it counts the
// features the frame draws, read once with the frame's own box, and keeps
// them for the drawing while they fit its hold budget. Pictures drawn from
// the kept chunks, through a second walk, and with the counts taken over
// the whole source (every feature answered for every query) are the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "data/provider.hpp"
#include "data/shp/source.hpp"
#include "gdal_fixtures.hpp"
#include "map/map.hpp"
#include "render/frame/chunked_test_source.hpp"
#include "render/frame/frame.hpp"
#include "render/frame/vector_test_support.hpp"
#include "temp_dir.hpp"

namespace orvella::render {
namespace dense_check_test {

namespace vts = vector_test_support;
using vector_test_support::RecordingSource;

// Map units of one cell of the fixture's grid (not a whole number of
// pixels, so the squares fall on every sub-pixel phase), and of a pixel.
constexpr double kCell = 14.3;
constexpr double kRes = 2;
// Vertices of one square of the fixture.
constexpr std::size_t kSquareVertices = 49;

// A square of 10 map units at (x, y) whose sides carry small spikes: every
// 2.5 units along a side, a point 0.6 units on and then one 0.4 units out.
// At the frame's detail level (2^-1 map units, at 2 map units a pixel) the
// spikes' points are thinned away (33 of 49 vertices stay), so a layer of
// many squares is dense; drawn vertex by vertex the spikes show.
geom::Geometry spiky_square(double x, double y) {
    geom::Ring ring;
    const geom::Coord corners[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const geom::Coord along[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int side = 0; side < 4; ++side) {
        const geom::Coord d = along[side];
        const geom::Coord out{d.y, -d.x};
        for (int k = 0; k < 4; ++k) {
            const geom::Coord a{corners[side].x + d.x * 2.5 * k, corners[side].y + d.y * 2.5 * k};
            ring.push_back({x + a.x, y + a.y});
            ring.push_back({x + a.x + d.x * 0.6, y + a.y + d.y * 0.6});
            ring.push_back({x + a.x + d.x * 0.6 + out.x * 0.4, y + a.y + d.y * 0.6 + out.y * 0.4});
        }
    }
    ring.push_back(ring.front());
    return geom::Geometry(geom::MultiPolygon{{{std::move(ring)}}});
}

// `columns` x `rows` squares, one a cell, centred on the map's origin, in
// longitude/latitude; ids from 1 up.
std::vector<data::Feature> grid_features(int columns, int rows) {
    std::vector<data::Feature> out;
    const double x0 = -columns * kCell / 2, y0 = -rows * kCell / 2;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            data::Feature f;
            f.id = out.size() + 1;
            f.geometry = vts::to_lonlat(spiky_square(x0 + c * kCell + 2, y0 + r * kCell + 2));
            out.push_back(std::move(f));
        }
    return out;
}

// A map of one streamed polygon layer (opaque red, no outline) over `source`.
map::Map streamed_map(std::shared_ptr<data::FeatureProvider> source) {
    map::Map m;
    m.basemap = map::Basemap::Blank;
    m.graticule = false;
    map::Layer l = vts::layer_of(1, geom::GeometryType::Polygon, {}, {});
    const map::Color red = map::Color::rgb(255, 0, 0);
    l.renderer = map::Renderer(map::Renderer::Single{vts::symbol_of(red, red, 0)});
    l.source = map::SourceLayer{};
    l.source->handle = std::move(source);
    m.layers.push_back(std::move(l));
    return m;
}

RenderView view_of(double width, double height, double cx, double cy) {
    RenderView v = vts::TestFrame::make_view(width, height, 1, kRes);
    v.center_x = cx;
    v.center_y = cy;
    return v;
}

// A hold budget that keeps every fixture below whole.
constexpr std::uint64_t kRoomy = 64ull << 20;

std::vector<std::uint8_t> picture(map::Map& m, const RenderView& v,
                                  std::uint64_t held_budget = kRoomy) {
    FrameMode mode;
    mode.held_chunk_budget = held_budget;
    auto frame = render_frame(m, v, false, mode);
    EXPECT_TRUE(frame);
    if (!frame) return {};
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t y = 0; y < frame->pixmap.height(); ++y)
        for (std::uint32_t x = 0; x < frame->pixmap.width(); ++x) {
            const PremulPixel p = frame->pixmap.pixel(x, y);
            bytes.insert(bytes.end(), {p.r, p.g, p.b, p.a});
        }
    return bytes;
}

// 100 x 100 squares (490,000 line and ring vertices); the box view sees
// about half of them, still dense.
struct Fixture {
    std::shared_ptr<RecordingSource> source =
        std::make_shared<RecordingSource>(grid_features(100, 100), 500);
    map::Map map = streamed_map(source);
    RenderView full = view_of(100 * kCell / kRes, 100 * kCell / kRes, 0, 0);
    RenderView box = view_of(520, 520, 150, -100);
};

TEST(DenseCheck, BoxViewAsksForItsBoxOnceAndReadsEachFeatureOnce) {
    Fixture fx;
    // About 5 MB of features: within the frame's own hold budget.
    const auto drawn = picture(fx.map, fx.box, kHeldChunkBudget);
    ASSERT_EQ(fx.source->queries.size(), 1u);
    const data::FeatureQuery q = fx.source->queries[0];
    ASSERT_TRUE(q.extent);
    std::size_t in_box = 0, outside = 0;
    for (const data::Feature& f : grid_features(100, 100))
        ++(data::FeatureQuery::matches(*f.geometry, q) ? in_box : outside);
    EXPECT_GT(in_box * kSquareVertices, 200000u);  // dense in the view too
    EXPECT_GT(outside, 3000u);
    EXPECT_EQ(fx.source->handed.size(), in_box);
    for (const auto& [id, times] : fx.source->handed) ASSERT_EQ(times, 1) << id;

    // Over the hold budget the view is walked again with the same box.
    fx.source->forget();
    EXPECT_EQ(picture(fx.map, fx.box, 1'000'000), drawn);
    ASSERT_EQ(fx.source->queries.size(), 2u);
    for (const data::FeatureQuery& again : fx.source->queries) {
        ASSERT_TRUE(again.extent);
        EXPECT_EQ(again.extent->min_x, q.extent->min_x);
        EXPECT_EQ(again.extent->max_y, q.extent->max_y);
    }
}

TEST(DenseCheck, PicturesMatchTheWholeSourceCountsAndTheSecondWalk) {
    Fixture fx;
    for (const RenderView* v : {&fx.full, &fx.box}) {
        SCOPED_TRACE(v == &fx.full ? "full view" : "box view");
        fx.source->ignore_box = false;
        fx.source->blank_first_walk = false;
        const auto kept = picture(fx.map, *v);
        // Chunks past the budget, and no room at all: drawn by a second walk.
        EXPECT_EQ(picture(fx.map, *v, kHeldChunkBudget), kept);
        EXPECT_EQ(picture(fx.map, *v, 1'000'000), kept);
        EXPECT_EQ(picture(fx.map, *v, 0), kept);
        // Counted over the whole source, as when every query is answered
        // with every feature; features outside the frame draw nothing.
        fx.source->ignore_box = true;
        EXPECT_EQ(picture(fx.map, *v), kept);
        EXPECT_EQ(picture(fx.map, *v, 0), kept);
        // Nothing counted (the first walk hands geometry-less features and
        // the second draws): drawn vertex by vertex, the picture differs.
        fx.source->ignore_box = false;
        fx.source->blank_first_walk = true;
        fx.source->forget();
        const auto plain = picture(fx.map, *v, 0);
        EXPECT_EQ(fx.source->queries.size(), 2u);
        EXPECT_NE(plain, kept);
        fx.source->blank_first_walk = false;
    }
}

std::vector<std::uint8_t> pixels_of(const RenderedFrame& frame) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t y = 0; y < frame.pixmap.height(); ++y)
        for (std::uint32_t x = 0; x < frame.pixmap.width(); ++x) {
            const PremulPixel p = frame.pixmap.pixel(x, y);
            bytes.insert(bytes.end(), {p.r, p.g, p.b, p.a});
        }
    return bytes;
}

// The view the layer's reader has just installed for the frame holds every
// feature the frame's box meets: the frame draws from it, walking nothing
// again, and the picture is the walk's.
TEST(DenseCheck, AViewTheReaderInstalledIsDrawnWithoutAnotherWalk) {
    Fixture fx;
    for (const RenderView* v : {&fx.full, &fx.box}) {
        SCOPED_TRACE(v == &fx.full ? "full view" : "box view");
        fx.source->answer_queries = false;
        fx.source->forget();
        const auto walked = picture(fx.map, *v);
        ASSERT_FALSE(fx.source->queries.empty());
        // What the reader asks for in wait mode: the frame's box and a
        // narrow margin, not the half view around it that panning wants.
        geom::Extent read = *fx.source->queries[0].extent;
        const double mx = (read.max_x - read.min_x) * map::kWaitViewMargin;
        const double my = (read.max_y - read.min_y) * map::kWaitViewMargin;
        read = {read.min_x - mx, read.min_y - my, read.max_x + mx, read.max_y + my};
        std::size_t in_read = 0;
        for (const data::Feature& f : grid_features(100, 100))
            in_read += data::FeatureQuery::matches(*f.geometry, {read, 0}) ? 1 : 0;

        map::Map m = streamed_map(fx.source);
        fx.source->answer_queries = true;
        fx.source->forget();
        FrameCache cache;
        prepare_frame(m, *v, true, false, cache);
        EXPECT_EQ(fx.source->query_calls, 1);
        const map::SourceLayer& s = *m.layers[0].source;
        ASSERT_GT(s.view_count, 0u);
        const auto frame = render_frame(m, *v, true, FrameMode{}, cache);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(fx.source->queries.empty());
        EXPECT_TRUE(fx.source->handed.empty());
        EXPECT_EQ(pixels_of(*frame), walked);
        EXPECT_EQ(s.view_count, in_read);
    }
}

// A source whose walks hand over every feature and then fail.
class FailingAtTheEnd : public RecordingSource {
  public:
    using RecordingSource::RecordingSource;
    std::variant<data::FeatureQueryResult, data::DataError> for_each_chunk(
        const data::FeatureQuery& q, std::uint64_t budget,
        const data::ChunkCallback& each) const override {
        auto walked = RecordingSource::for_each_chunk(q, budget, each);
        if (std::holds_alternative<data::DataError>(walked)) return walked;
        return data::DataError::message("the disk went away");
    }
};

TEST(DenseCheck, AWalkThatFailsAfterItsChunksFailsTheFrameUndrawn) {
    auto source = std::make_shared<FailingAtTheEnd>(grid_features(20, 20), 100);
    map::Map m = streamed_map(source);
    std::vector<std::string> warnings;
    base::log::set_warning_sink([&](std::string_view t) { warnings.emplace_back(t); });
    auto frame = render_frame(m, view_of(80, 80, 0, 0), false, FrameMode{});
    base::log::set_warning_sink({});
    EXPECT_FALSE(frame);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("cannot render layer"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("the disk went away"), std::string::npos) << warnings[0];
    EXPECT_EQ(source->queries.size(), 1u);
}

// The squares in longitude/latitude as a GeoJSON file for ogr2ogr.
void write_geojson(const std::filesystem::path& path, const std::vector<data::Feature>& features) {
    std::ofstream out(path);
    out << std::setprecision(15) << R"({"type":"FeatureCollection","features":[)";
    for (std::size_t i = 0; i < features.size(); ++i) {
        const auto& polygons = std::get<geom::MultiPolygon>(features[i].geometry->value);
        out << (i ? "," : "") << R"({"type":"Feature","properties":{"n":)" << i
            << R"(},"geometry":{"type":"Polygon","coordinates":[[)";
        const geom::Ring& ring = polygons.polygons[0][0];
        for (std::size_t k = 0; k < ring.size(); ++k)
            out << (k ? "," : "") << "[" << ring[k].x << "," << ring[k].y << "]";
        out << "]]}}";
    }
    out << "]}";
}

// Asks the source for everything whatever the query: the counts of the
// whole file, as a check that ignores the view would take.
class WholeFile : public data::FeatureProvider {
  public:
    explicit WholeFile(std::shared_ptr<data::FeatureProvider> inner) : inner_(std::move(inner)) {}
    bool supports_chunks() const override { return true; }
    std::variant<data::FeatureQueryResult, data::DataError> for_each_chunk(
        const data::FeatureQuery&, std::uint64_t budget,
        const data::ChunkCallback& each) const override {
        return inner_->for_each_chunk(data::FeatureQuery{}, budget, each);
    }
    const data::SourceInfo& info() const override { return inner_->info(); }
    std::variant<data::FeatureQueryResult, data::DataError> query(
        const data::FeatureQuery& q) const override {
        return inner_->query(q);
    }

  private:
    std::shared_ptr<data::FeatureProvider> inner_;
};

TEST(DenseCheck, ShapefileWrittenByOgr2ogrDrawsTheSameKeptOrWalkedTwice) {
    const tests::TempDir tmp;
    write_geojson(tmp.dir / "squares.geojson", grid_features(80, 80));
    auto made = tests::run_gdal(
        "ogr2ogr", {"-f", "ESRI Shapefile", tmp.at("squares.shp"), tmp.at("squares.geojson")});
    ASSERT_TRUE(made) << made.error();
    auto opened = data::shp::open_source(tmp.dir / "squares.shp", "squares", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<data::FeatureProvider>>(opened));
    std::shared_ptr<data::FeatureProvider> shp =
        std::move(std::get<std::unique_ptr<data::FeatureProvider>>(opened));
    map::Map kept_map = streamed_map(shp);
    map::Map whole_map = streamed_map(std::make_shared<WholeFile>(shp));

    // 6,400 squares; the box view holds about 4,500 of them, dense too.
    const RenderView full = view_of(80 * kCell / kRes, 80 * kCell / kRes, 0, 0);
    const RenderView box = view_of(480, 480, 40, -30);
    for (const RenderView* v : {&full, &box}) {
        SCOPED_TRACE(v == &full ? "full view" : "box view");
        const auto kept = picture(kept_map, *v);
        EXPECT_EQ(picture(kept_map, *v, 0), kept);
        EXPECT_EQ(picture(whole_map, *v, 0), kept);
        EXPECT_EQ(picture(whole_map, *v), kept);
    }
}

}  // namespace dense_check_test
}  // namespace orvella::render
