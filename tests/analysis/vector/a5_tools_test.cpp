// A5 Grid and Aggregate Points to A5 run through the tool table, their ids,
// outlines and counts checked against the A5 reference library (a5-js).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "analysis/a5/a5.hpp"
#include "analysis/a5/a5_oracle.hpp"
#include "analysis/analysis_peers.hpp"
#include "analysis/runs.hpp"
#include "analysis/vector/a5_cells.hpp"
#include "data/geojson/geojson.hpp"

namespace {

using nlohmann::json;
using orvella::data::Dataset;
using orvella::data::Feature;
using orvella::data::Field;
using orvella::data::FieldType;
using orvella::data::Value;
using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::geom::GeometryType;
using orvella::tests::FakeToolHost;
namespace an = orvella::analysis;
namespace a5 = orvella::analysis::a5;

// A tool host with a map view the test sets. The view's leading true is followed by west, south,
// east and north in degrees; a host left as plain FakeToolHost makes the grid tool report that
// there's no map view.
class ViewHost : public FakeToolHost {
  public:
    an::MapView view;
    an::MapView map_view() override { return view; }
};

// Turns a successful run into a fixed text, so that comparing with an expected message fails
// readably and error() isn't asked of a result that holds a value.
std::string error_of(const orvella::base::Result<an::ToolOutput>& out) {
    return out ? std::string("(no error)") : out.error();
}

// A layer without fields, so its features carry no attributes. The shapes aren't checked against
// the layer's type: one test below puts a MultiPoint in a Polygon layer to reach the grid's
// handling of points.
Dataset layer_of(std::string name, GeometryType type, std::vector<Geometry> shapes) {
    Dataset d(std::move(name), type, {});
    for (Geometry& g : shapes) d.push_feature(std::move(g), {});
    return d;
}

// The a5 texts of a made layer, in feature order.
std::vector<std::string> ids_of(const Dataset& layer) {
    std::vector<std::string> out;
    // Attribute 0 must hold a text, since it is dereferenced unchecked. The order is kept, so
    // comparing two such lists compares the order of the cells too.
    for (const Feature& f : layer.features()) out.push_back(*f.attrs.at(0).as_text());
    return out;
}

TEST(A5Grid, TheWorldAtResolutionZeroIsTheTwelveFaces) {
    FakeToolHost host;
    // Twelve cells of 42505468.731620 km² add up to about 510065625 km², the whole globe.
    const auto ran =
        orvella::tests::new_layer_of(host, "a5Grid", {{"area", "World"}, {"resolution", 0}});
    ASSERT_EQ(ran.messages, std::vector<std::string>{
                                "A5 grid: 12 cells at resolution 0, each 42505468.731620 km²"});
    ASSERT_EQ(ran.layer.feature_count(), 12u);
    EXPECT_EQ(ran.layer.name, "A5 r0");
    EXPECT_EQ(ran.layer.geometry_type, GeometryType::Polygon);
    // The expected ids stay in the order res0_cells gives them, so the layer must list the faces
    // in that order as well.
    std::vector<std::string> want;
    for (const a5::CellId id : a5::res0_cells()) want.push_back(a5::to_hex(id));
    EXPECT_EQ(ids_of(ran.layer), want);
    for (const Feature& f : ran.layer.features()) {
        EXPECT_EQ(f.attrs.at(1), Value::integer(0));
        // The area is compared as text with six decimals, the form the message uses, so
        // differences too small to show there don't fail the test.
        char area[64];
        std::snprintf(area, sizeof area, "%.6f", *f.attrs.at(2).as_float());
        EXPECT_STREQ(area, "42505468.731620");
    }
}

// The world at resolution 5 holds every cell a5-js lists, in ascending
// order, each drawn from the reference's own boundary.
TEST(A5Grid, TheWorldAtResolutionFiveIsEveryCellTheReferenceLists) {
    if (!orvella::tests::a5_oracle::available()) GTEST_SKIP() << "node with a5-js is not installed";
    FakeToolHost host;
    // No resolution is given, so this also fixes the default at 5. The count is 12 faces, times 5
    // for resolution 1, times 4 for each further step: 12 * 5 * 4^4 = 15360.
    const auto ran = orvella::tests::new_layer_of(host, "a5Grid", {{"area", "World"}});
    ASSERT_EQ(ran.messages, std::vector<std::string>{
                                "A5 grid: 15360 cells at resolution 5, each 33207.397447 km²"});
    // The reference goes down from the twelve faces to their resolution-5 descendants. The sort
    // needs its comparator because JavaScript's default one compares texts, which would put 10
    // before 9.
    const auto oracle = orvella::tests::a5_oracle::run_script(
        "const all = [];\n"
        "for (const c of a5.getRes0Cells()) all.push(...a5.cellToChildren(c, 5));\n"
        "all.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));\n"
        "for (const c of all) console.log(a5.u64ToHex(c));\n");
    ASSERT_TRUE(oracle) << oracle.error();
    std::vector<std::string> want;
    std::istringstream in(*oracle);
    for (std::string line; std::getline(in, line);) want.push_back(line);
    // Both lists are ordered, so this checks the ascending order along with the ids; a missing,
    // extra or repeated cell fails it too.
    EXPECT_EQ(ids_of(ran.layer), want);
}

// Every outline vertex of the world's resolution-1 cells is a vertex of the
// reference's boundary of the cell (a whole number of turns away), a
// crossing of the antimeridian, or on a pole's latitude; and every
// reference vertex is drawn.
TEST(A5Grid, OutlinesAreTheReferencesBoundaries) {
    if (!orvella::tests::a5_oracle::available()) GTEST_SKIP() << "node with a5-js is not installed";
    FakeToolHost host;
    const auto ran =
        orvella::tests::new_layer_of(host, "a5Grid", {{"area", "World"}, {"resolution", 1}});
    // Twelve faces of five cells each.
    ASSERT_EQ(ran.layer.feature_count(), 60u);
    std::string input;
    // One id a line in feature order, which lets the loop below pair the script's nth line of
    // output with the nth feature.
    for (const std::string& id : ids_of(ran.layer)) input += id + "\n";
    // Seventeen significant digits bring a double back unchanged, so printing adds no error to the
    // comparison. A cell's whole boundary goes on one line, longitude and latitude in turn.
    const auto oracle = orvella::tests::a5_oracle::run_script(
        "for (const l of lines) {\n"
        "  const b = a5.cellToBoundary(a5.hexToU64(l));\n"
        "  console.log(b.map(p => p[0].toPrecision(17) + ' ' + p[1].toPrecision(17)).join(' '));\n"
        "}\n",
        input);
    ASSERT_TRUE(oracle) << oracle.error();
    std::istringstream lines(*oracle);
    std::size_t cut = 0;
    for (const Feature& f : ran.layer.features()) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const std::vector<double> numbers = orvella::tests::numbers_in(line);
        std::vector<Coord> theirs;
        // Takes the numbers in pairs; the bound i + 1 keeps the read inside the list if its length
        // is odd.
        for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
            theirs.push_back({numbers[i], numbers[i + 1]});
        }
        // Longitudes may differ by whole turns, as cut pieces are shifted back into -180 to 180.
        // For 181 and -179 the difference of 360 rounds to one turn and leaves 0, so they match.
        // Latitudes have no such freedom.
        const auto same_place = [](Coord a, Coord b) {
            const double turns = std::round((a.x - b.x) / 360.0);
            return std::abs(a.x - b.x - 360.0 * turns) < 1e-9 && std::abs(a.y - b.y) < 1e-9;
        };
        const auto& parts = std::get<orvella::geom::MultiPolygon>(f.geometry->value).polygons;
        // Counts the cells drawn in more than one piece, for the check after the loop.
        cut += parts.size() > 1 ? 1 : 0;
        std::vector<bool> drawn(theirs.size(), false);
        for (const auto& polygon : parts) {
            for (const Coord c : polygon.at(0)) {
                // Without a tolerance: a piece that keeps a longitude such as 181 after the cut
                // fails here.
                EXPECT_LE(std::abs(c.x), 180.0);
                // The two kinds of vertex the reference doesn't have: crossings at longitude 180
                // or -180, and the corners added on a pole's latitude, which are exactly 90 or
                // -90.
                bool known = std::abs(std::abs(c.x) - 180.0) < 1e-12 || std::abs(c.y) == 90.0;
                // Goes on after a match, because a closed ring holds its first vertex again at its
                // end and both entries have to be marked as drawn.
                for (std::size_t i = 0; i < theirs.size(); ++i) {
                    if (same_place(c, theirs[i])) drawn[i] = known = true;
                }
                EXPECT_TRUE(known) << *f.attrs[0].as_text() << " " << c.x << " " << c.y;
            }
        }
        // The other direction: an outline that lost a corner would pass the vertex check above and
        // is caught here.
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            EXPECT_TRUE(drawn[i]) << *f.attrs[0].as_text() << " " << theirs[i].x << " "
                                  << theirs[i].y;
        }
    }
    // At least one cell has to be cut, or the test would pass without having seen an antimeridian
    // crossing.
    EXPECT_GT(cut, 0u);
}

TEST(A5Grid, RefusesTheWorldAtResolutionSevenBeforeMakingIt) {
    FakeToolHost host;
    // 12 * 5 * 4^6 = 245760 cells is past the limit of 200000; resolution 6, with 61440, would
    // still fit.
    const auto out = an::run("a5Grid", host, {{"area", "World"}, {"resolution", 7}});
    EXPECT_EQ(error_of(out),
              "245760 cells at resolution 7 is too many (at most 200000): use a coarser "
              "resolution or a smaller area");
}

TEST(A5Grid, ReadsItsAreaExactly) {
    FakeToolHost host;
    // The match is case-sensitive: "world" is refused rather than read as World.
    EXPECT_EQ(error_of(an::run_a5_grid(host, {{"area", "world"}})),
              "Area is Map Extent, Input Layer or World, not world");
    // The unknown value is quoted up to 40 characters, so 60 letters come back as 40.
    EXPECT_EQ(error_of(an::run_a5_grid(host, {{"area", std::string(60, 'w')}})),
              "Area is Map Extent, Input Layer or World, not " + std::string(40, 'w'));
    // Missing, empty and non-text areas mean the map extent.
    for (const json& params : {json::object(), json{{"area", ""}}, json{{"area", 3}}}) {
        // This host has no map view, so the message about the view shows that the map extent was
        // chosen.
        EXPECT_EQ(error_of(an::run_a5_grid(host, params)),
                  "There's no map view to fill; choose World or Input Layer");
    }
    EXPECT_EQ(error_of(an::run_a5_grid(host, {{"area", "World"}, {"resolution", 5.5}})),
              "Resolution is a whole number from 0 to 30");
}

TEST(A5Grid, FillsTheMapViewAndRefusesOneOffTheGlobe) {
    ViewHost host;
    // Starts east of 180, so nothing is left of the box once it is limited to the globe's
    // longitudes.
    host.view = {true, 200.0, 10.0, 210.0, 20.0};
    EXPECT_EQ(error_of(an::run("a5Grid", host, {{"area", "Map Extent"}})),
              "The map view " + std::string(an::kA5GlobeText));
    host.view = {true, 5.0, 45.0, 15.0, 55.0};
    // With no area given the tool fills the map view, so this checks the default as well as the
    // cells.
    const auto view = orvella::tests::new_layer_of(host, "a5Grid", {{"resolution", 4}});
    // The same cells as the layer of that box's ring.
    FakeToolHost layer_host;
    // The ring has a vertex at each whole degree, 2 * (10 + 10) = 40 points. With the four corners
    // alone, the sides could be taken for other lines than the box's parallels.
    layer_host.layers.push_back(
        layer_of("box", GeometryType::Polygon,
                 {Geometry(orvella::geom::MultiPolygon{
                     {{an::lonlat_rect_ring(orvella::geom::Extent{5.0, 45.0, 15.0, 55.0})}}})}));
    const auto layer = orvella::tests::new_layer_of(
        layer_host, "a5Grid", {{"area", "Input Layer"}, {"input", "box"}, {"resolution", 4}});
    // Two empty layers would also be equal, so the view's cells are checked to exist first.
    EXPECT_FALSE(ids_of(view.layer).empty());
    EXPECT_EQ(ids_of(view.layer), ids_of(layer.layer));
}

TEST(A5Grid, CoversPointsByTheirExtentBesideTheLayersPolygons) {
    const Geometry points = Geometry(orvella::geom::MultiPoint{{{20.0, 40.0}, {30.0, 48.0}}});
    const Geometry polygon = orvella::tests::polygons({orvella::tests::box(-60, -20, -50, -10)});
    // Each call gets a host of its own, so the layers of earlier calls can't be picked up. The ids
    // come back as a set, which allows unions and leaves order out of the comparison.
    const auto grid = [](std::vector<Geometry> shapes) {
        FakeToolHost host;
        host.layers.push_back(layer_of("L", GeometryType::Polygon, std::move(shapes)));
        auto ran = orvella::tests::new_layer_of(
            host, "a5Grid", {{"area", "Input Layer"}, {"input", "L"}, {"resolution", 4}});
        const std::vector<std::string> ids = ids_of(ran.layer);
        return std::set<std::string>(ids.begin(), ids.end());
    };
    const Geometry rect = Geometry(orvella::geom::MultiPolygon{
        {{an::lonlat_rect_ring(orvella::geom::Extent{20.0, 40.0, 30.0, 48.0})}}});
    // Two points at opposite corners give the cells of the whole rectangle between them, not just
    // the two cells they lie in.
    EXPECT_EQ(grid({points}), grid({rect}));
    std::set<std::string> both = grid({rect});
    const std::set<std::string> of_polygon = grid({polygon});
    both.insert(of_polygon.begin(), of_polygon.end());
    // The extent is taken from the points alone. An extent that took in the polygon too would run
    // from -60 to 30 degrees and fill the gap between the shapes.
    EXPECT_EQ(grid({polygon, points}), both);
    // Makes sure the points add cells of their own, since the union would otherwise prove nothing
    // about them.
    EXPECT_LT(of_polygon.size(), both.size());
}

TEST(A5Grid, LeavesOutPolygonPartsWithoutAUsableOutline) {
    // Its top edge at latitude 95 lies beyond the pole, which makes the outline unusable.
    const Geometry bad = orvella::tests::polygons({orvella::tests::box(0, 80, 10, 95)});
    const Geometry good = orvella::tests::polygons({orvella::tests::box(0, 0, 10, 10)});
    FakeToolHost host;
    host.layers.push_back(layer_of("Mixed", GeometryType::Polygon, {good, bad}));
    host.layers.push_back(layer_of("Bad", GeometryType::Polygon, {bad}));
    host.layers.push_back(layer_of("Empty", GeometryType::Polygon, {}));
    const auto mixed = orvella::tests::new_layer_of(
        host, "a5Grid", {{"area", "Input Layer"}, {"input", "Mixed"}, {"resolution", 3}});
    ASSERT_EQ(mixed.messages.size(), 1u);
    // Only the end of the message is compared, so the test doesn't depend on how many cells cover
    // the good box.
    EXPECT_TRUE(
        mixed.messages[0].ends_with("; 1 polygon part without a usable outline was left out"))
        << mixed.messages[0];
    // A layer whose parts were all left out gets another message than one without features, and it
    // names the number of parts lost.
    EXPECT_EQ(error_of(an::run("a5Grid", host, {{"area", "Input Layer"}, {"input", "Bad"}})),
              "Bad has nothing to cover: 1 polygon part without a usable outline was left out");
    EXPECT_EQ(error_of(an::run("a5Grid", host, {{"area", "Input Layer"}, {"input", "Empty"}})),
              "Empty has no features to cover");
    EXPECT_EQ(error_of(an::run("a5Grid", host, {{"area", "Input Layer"}, {"input", "Nope"}})),
              "No layer named Nope");
}

TEST(A5Grid, CentreModeOverAnAreaWithoutACentreFails) {
    ViewHost host;
    // A hundredth of a degree a side, against 960 cells of about 531000 km² each at resolution 3:
    // the box lies inside one cell, far from its centre.
    host.view = {true, 10.0, 10.0, 10.01, 10.01};
    EXPECT_EQ(error_of(an::run("a5Grid", host, {{"containment", "Center"}, {"resolution", 3}})),
              "No cell at resolution 3 has its centre in the area: choose Cells: Overlapping or "
              "a finer resolution");
    // The same view without a containment takes cells that overlap it, and the single cell around
    // the box is enough.
    const auto overlapping = orvella::tests::new_layer_of(host, "a5Grid", {{"resolution", 3}});
    EXPECT_EQ(overlapping.layer.feature_count(), 1u);
}

// At resolution 30 the message shows the area as zero; where the ids have
// no room for resolution 30 the grid's resolution-29 cell stands in.
TEST(A5Grid, ShowsTheFinestCellsAreaAsZero) {
    std::optional<Coord> stand_in;
    // Looks through a ten-degree lattice and stops at the first place where a lookup at resolution
    // 30 returns a resolution-29 cell. Both loops test stand_in, so the outer one ends as well.
    for (double lon = -175.0; lon < 180.0 && !stand_in; lon += 10.0) {
        for (double lat = -75.0; lat < 80.0 && !stand_in; lat += 10.0) {
            const auto cell = a5::cell_of(lon, lat, 30);
            if (cell && a5::resolution(*cell) == 29) stand_in = Coord{lon, lat};
        }
    }
    ASSERT_TRUE(stand_in);
    for (const Coord at : {Coord{10.0, 10.0}, *stand_in}) {
        ViewHost host;
        // About a millimetre a side, which keeps the number of cells small even at the finest
        // resolution.
        host.view = {true, at.x, at.y, at.x + 1e-8, at.y + 1e-8};
        const auto ran = orvella::tests::new_layer_of(host, "a5Grid", {{"resolution", 30}});
        ASSERT_EQ(ran.messages.size(), 1u);
        // A cell here has about 3e-11 km², which six decimals show as zero. The message names the
        // requested resolution 30 at both places, also where a resolution-29 cell stands in.
        EXPECT_TRUE(ran.messages[0].ends_with(" cells at resolution 30, each 0.000000 km²"))
            << ran.messages[0];
        const std::vector<std::string> ids = ids_of(ran.layer);
        EXPECT_NE(std::find(ids.begin(), ids.end(), a5::to_hex(*a5::cell_of(at.x, at.y, 30))),
                  ids.end())
            << at.x << " " << at.y;
    }
}

TEST(A5Grid, CutsCellsAtTheAntimeridianAndRunsPolarOnesAlongThePole) {
    // The point lies on the antimeridian, so the cell found there is expected to reach both sides
    // and be drawn as two pieces.
    const std::optional<a5::CellId> across = a5::cell_of(180.0, 0.0, 3);
    ASSERT_TRUE(across);
    const auto cut = an::a5_cell_polygon(*across);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->polygons.size(), 2u);
    for (const auto& polygon : cut->polygons) {
        // One ring a piece: the cut makes separate polygons, not holes.
        ASSERT_EQ(polygon.size(), 1u);
        for (const Coord c : polygon[0]) {
            EXPECT_GE(c.x, -180.0);
            EXPECT_LE(c.x, 180.0);
        }
    }
    // A tenth of a degree from the north pole at the coarsest resolution, which gives the face
    // around the pole.
    const std::optional<a5::CellId> polar = a5::cell_of(0.0, 89.9, 0);
    ASSERT_TRUE(polar);
    const auto round = an::a5_cell_polygon(*polar);
    ASSERT_TRUE(round);
    std::size_t at_pole = 0;
    for (const auto& polygon : round->polygons) {
        for (const Coord c : polygon[0]) at_pole += c.y == 90.0 ? 1 : 0;
    }
    // The edge along latitude 90 has two ends, so two vertices is the least. Cutting the outline
    // at the antimeridian can add more, hence no exact count.
    EXPECT_GE(at_pole, 2u);
}

// The layer is named Pts; a test that needs a second point layer renames it.
Dataset points_layer(std::vector<Field> fields) {
    return Dataset("Pts", GeometryType::Point, std::move(fields));
}

TEST(A5Aggregate, AFeaturesValueCountsOnceInEachCellItReaches) {
    FakeToolHost host;
    Dataset pts = points_layer({{"Pop", FieldType::Text, std::nullopt}});
    // Three points of one feature in one resolution-9 cell. They count as 3, but the feature's 10
    // enters the sum once, and the mean is 10 / 1, not 10 / 3.
    pts.push_feature(
        Geometry(orvella::geom::MultiPoint{{{10.0, 10.0}, {10.0001, 10.0}, {10.0, 10.0001}}}),
        {Value::integer(10)});
    // These two share a cell. The text with blanks round it is read as 12.5 and "n/a" gives no
    // value, so the count is 2 while sum and mean both stay 12.5.
    pts.push_feature(Geometry::point(-100.0, 40.0), {Value::text(" 12.5 ")});
    pts.push_feature(Geometry::point(-100.0, 40.00001), {Value::text("n/a")});
    pts.push_feature(Geometry::point(60.0, -30.0), {Value::null()});
    pts.push_feature(Geometry::point(0.0, 95.0), {Value::integer(1)});
    host.layers.push_back(std::move(pts));
    // The field is asked for as "pop" and found as "Pop"; the new columns take the layer's own
    // spelling.
    const auto ran =
        orvella::tests::new_layer_of(host, "a5Aggregate", {{"input", "Pts"}, {"field", "pop"}});
    ASSERT_EQ(ran.messages.size(), 1u);
    EXPECT_EQ(ran.messages[0],
              "3 cells at resolution 9 (129.716396 km² each) hold the points; 1 "
              "point without a usable position was left out");
    EXPECT_EQ(ran.layer.name, "Pts A5 r9");
    std::vector<std::string> names;
    for (const Field& f : ran.layer.fields) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a5", "resolution", "area_km2", "count",
                                               "density_per_km2", "Pop_sum", "Pop_mean"}));
    // The map points into the features of ran.layer, so the layer has to stay alive and unchanged
    // while the map is used.
    std::map<std::string, const Feature*> by_cell;
    for (const Feature& f : ran.layer.features()) by_cell[*f.attrs[0].as_text()] = &f;
    const auto cell = [&](double lon, double lat) {
        const auto found = by_cell.find(a5::to_hex(*a5::cell_of(lon, lat, 9)));
        return found == by_cell.end() ? nullptr : found->second;
    };
    const Feature* three = cell(10.0, 10.0);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->attrs[3], Value::integer(3));
    // 3 points over 129.716396 km² is about 0.0231 per km². The exact comparison works because the
    // expected value is the same division by the same area.
    EXPECT_EQ(three->attrs[4], Value::real(3.0 / an::a5_cell_area_km2(9)));
    EXPECT_EQ(three->attrs[5], Value::real(10.0));
    EXPECT_EQ(three->attrs[6], Value::real(10.0));
    const Feature* texts = cell(-100.0, 40.0);
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->attrs[3], Value::integer(2));
    EXPECT_EQ(texts->attrs[5], Value::real(12.5));
    EXPECT_EQ(texts->attrs[6], Value::real(12.5));
    const Feature* none = cell(60.0, -30.0);
    ASSERT_TRUE(none);
    // A cell whose points have no value gets null, not 0, so that an unknown sum can't be taken
    // for a real zero.
    EXPECT_TRUE(none->attrs[5].is_null());
    EXPECT_TRUE(none->attrs[6].is_null());
}

TEST(A5Aggregate, CountsOnlyTheSelectedFeatures) {
    FakeToolHost host;
    Dataset pts = points_layer({});
    pts.push_feature(Geometry::point(10.0, 10.0), {});
    pts.push_feature(Geometry::point(-50.0, 20.0), {});
    pts.push_feature(Geometry::point(100.0, -20.0), {});
    host.layers.push_back(std::move(pts));
    // Indexes count from 0, so 2 is the third point. 7 is past the end and is passed over, and the
    // repeated 2 counts its point a second time.
    host.selections.push_back({"Pts", {2, 7, 2}});
    const auto ran = orvella::tests::new_layer_of(host, "a5Aggregate", {{"input", "Pts"}});
    ASSERT_EQ(ran.layer.feature_count(), 1u);
    const Feature& only = ran.layer.features()[0];
    EXPECT_EQ(*only.attrs[0].as_text(), a5::to_hex(*a5::cell_of(100.0, -20.0, 9)));
    EXPECT_EQ(only.attrs[3], Value::integer(2));
}

TEST(A5Aggregate, RefusesWhatItCannotCount) {
    FakeToolHost host;
    host.layers.push_back(layer_of("Lines", GeometryType::Polyline, {}));
    Dataset far = points_layer({});
    far.name = "Far";
    // Longitude 500 isn't a usable position, so this layer has a feature but no point to count.
    far.push_feature(Geometry::point(500.0, 0.0), {});
    host.layers.push_back(std::move(far));
    Dataset pts = points_layer({});
    pts.push_feature(Geometry::point(1.0, 1.0), {});
    host.layers.push_back(std::move(pts));
    EXPECT_EQ(error_of(an::run("a5Aggregate", host, {{"input", "Lines"}})),
              "Lines isn't a point layer");
    EXPECT_EQ(error_of(an::run("a5Aggregate", host, {{"input", "Far"}})),
              "Far has no points to count");
    // The blanks round the field's name are trimmed before the search, and the message shows the
    // trimmed name.
    EXPECT_EQ(error_of(an::run("a5Aggregate", host, {{"input", "Pts"}, {"field", " nope "}})),
              "Pts has no field nope");
    EXPECT_EQ(error_of(an::run("a5Aggregate", host, {{"input", "Pts"}, {"resolution", "31"}})),
              "Resolution is a whole number from 0 to 30");
    const auto named = orvella::tests::new_layer_of(
        host, "a5Aggregate", {{"input", "Pts"}, {"output", std::string(300, 'o')}});
    EXPECT_EQ(named.layer.name, std::string(200, 'o'));
}

TEST(A5Aggregate, RefusesPointsInMoreThanTheCellLimit) {
    FakeToolHost host;
    Dataset pts = points_layer({});
    // A grid of points a cell apart at resolution 12 over a wide box.
    for (int i = 0; i < 460; ++i) {
        for (int j = 0; j < 460; ++j) pts.push_feature(Geometry::point(i * 0.02, j * 0.02), {});
    }
    host.layers.push_back(std::move(pts));
    EXPECT_EQ(error_of(an::run("a5Aggregate", host, {{"input", "Pts"}, {"resolution", 12}})),
              "The points fall in more than 200000 cells at resolution 12: use a coarser "
              "resolution");
}

// The World Atlas cities counted per cell as a5-js places them.
TEST(A5Aggregate, CountsTheCitiesAsTheReferencePlacesThem) {
    if (!orvella::tests::a5_oracle::available()) GTEST_SKIP() << "node with a5-js is not installed";
    const std::string path =
        std::string(ORVELLA_TEST_DATA) + "/../../assets/world-atlas/cities.geojson";
    auto read = orvella::data::geojson::read_file(path, "cities");
    // Has to come before std::get, which throws if the read gave its other alternative.
    ASSERT_TRUE(std::holds_alternative<orvella::data::TableRead>(read));
    Dataset cities = std::get<orvella::data::TableRead>(std::move(read)).dataset;
    std::string input;
    for (const Feature& f : cities.features()) {
        // Only features with a single point go to the reference. The counts can agree only if the
        // others add nothing to the tool's layer.
        if (!f.geometry) continue;
        const auto* p = std::get_if<orvella::geom::Point>(&f.geometry->value);
        if (!p) continue;
        // The coordinates go over unrounded, since a city close to a cell's edge could otherwise
        // land in the neighbouring cell. The text has to be built before the layer is moved into
        // the host.
        input +=
            orvella::tests::exact_text(p->c.x) + " " + orvella::tests::exact_text(p->c.y) + "\n";
    }
    FakeToolHost host;
    host.layers.push_back(std::move(cities));
    for (const int r : {5, 9}) {
        // Counts in a map keyed by cell id, then sorts the ids by value, because a map lists its
        // keys in order of first insertion, which here is the order of the cities.
        const auto oracle = orvella::tests::a5_oracle::run_script(
            "const counts = new Map();\n"
            "for (const l of lines) {\n"
            "  const [x, y] = l.split(' ').map(Number);\n"
            "  const c = a5.lonLatToCell([x, y], " +
                std::to_string(r) +
                ");\n"
                "  counts.set(c, (counts.get(c) || 0) + 1);\n"
                "}\n"
                "const ids = [...counts.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));\n"
                "for (const c of ids) console.log(a5.u64ToHex(c) + ' ' + counts.get(c));\n",
            input);
        ASSERT_TRUE(oracle) << oracle.error();
        const auto ran = orvella::tests::new_layer_of(host, "a5Aggregate",
                                                      {{"input", "cities"}, {"resolution", r}});
        // Writes the layer in the script's own format, id, blank, count and newline, so a single
        // comparison covers the ids, their counts and the ascending order.
        std::string ours;
        for (const Feature& f : ran.layer.features()) {
            ours += *f.attrs[0].as_text() + " " + std::to_string(*f.attrs[3].as_int()) + "\n";
        }
        EXPECT_EQ(ours, *oracle) << "resolution " << r;
    }
}

}  // namespace
