// The record helpers the editing, data and report commands call: features
// picked by position or place, graphics kinds, related keys, report rows,
// elevations of edited features, drained tile layers, hex and 1-based texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "base/text_lists.hpp"
#include "data/dataset.hpp"
#include "data/feature_picks.hpp"
#include "data/numeric_columns.hpp"
#include "data/raster.hpp"
#include "geom/geometry.hpp"
#include "map/elevation_values.hpp"
#include "map/graphics.hpp"
#include "map/map.hpp"
#include "map/report_cells.hpp"
#include "map/tile_names.hpp"

namespace orvella {
namespace feature_records_test {

using data::Dataset;
using data::FieldType;
using data::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Ten points (i, i) with ids 1..10 and the value i in field "n".
Dataset fr_ten_points() {
    Dataset ds("pts", geom::GeometryType::Point, {{"n", FieldType::Integer, std::nullopt}});
    for (int i = 0; i < 10; ++i) ds.push_feature(geom::Geometry::point(i, i), {Value::integer(i)});
    return ds;
}

geom::Geometry fr_line(geom::Coord a, geom::Coord b) {
    return geom::Geometry(geom::MultiLineString{{geom::Line{a, b}}});
}

std::vector<std::uint64_t> fr_ids(const std::vector<data::Feature>& features) {
    std::vector<std::uint64_t> ids;
    for (const auto& f : features) ids.push_back(f.id);
    return ids;
}

// features_at answers in the order of the index list, not of the dataset. Indices past the end are
// skipped, and an index given twice gives the feature twice. {5, 99, 2} gives ids 6 and 3, as each
// id here is the index + 1.
TEST(FeatureRecords, FeaturesAtKeepTheListOrderAndSkipPastTheEnd) {
    const Dataset ds = fr_ten_points();
    struct Case {
        std::vector<std::size_t> indices;
        std::vector<std::uint64_t> ids;
    };
    const Case cases[] = {
        {{5, 99, 2}, {6, 3}},
        {{}, {}},
        {{9, 9}, {10, 10}},
        {{10}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<data::Feature> got = data::features_at(ds, c.indices);
        EXPECT_EQ(fr_ids(got), c.ids);
        // The same offset, id - 1, leads back to the source feature, which the picked one must
        // match in full.
        for (const auto& f : got) EXPECT_EQ(f, ds.features()[f.id - 1]);
    }
    EXPECT_TRUE(data::features_at(Dataset(), std::vector<std::size_t>{0}).empty());
}

// features_in_extent compares bounding extents with the area, edges included. A geometry without a
// finite coordinate has no extent to compare and is not picked.
TEST(FeatureRecords, FeaturesInExtentTouchingCounts) {
    Dataset ds("mixed", geom::GeometryType::Point, {});
    ds.push_feature(geom::Geometry::point(10, 5), {});        // on the right edge
    ds.push_feature(geom::Geometry::point(0, 0), {});         // on a corner
    ds.push_feature(std::nullopt, {});                        // no geometry
    ds.push_feature(geom::Geometry::point(10.001, 5), {});    // just outside
    ds.push_feature(geom::Geometry::point(5, 5), {});         // inside
    ds.push_feature(geom::Geometry::point(kNaN, kNaN), {});   // no finite coordinate
    ds.push_feature(geom::Geometry(geom::MultiPoint{}), {});  // no coordinate at all
    ds.push_feature(fr_line({-5, 11}, {20, 11}), {});         // above
    ds.push_feature(fr_line({-5, -5}, {20, 20}), {});         // extent overlaps
    const geom::Extent area{0, 0, 10, 10};
    // Features with no geometry take an id too, so the ids follow the nine pushes: 1 and 2 touch
    // the border, 5 is inside, and 9 runs from -5 to 20 across the area.
    EXPECT_EQ(fr_ids(data::features_in_extent(ds.features(), area)),
              (std::vector<std::uint64_t>{1, 2, 5, 9}));
    EXPECT_TRUE(data::features_in_extent(ds.features(), geom::Extent::empty()).empty());
    EXPECT_TRUE(data::features_in_extent({}, area).empty());
    // A degenerate area, a point, still meets the feature lying on it.
    EXPECT_EQ(fr_ids(data::features_in_extent(ds.features(), geom::Extent{5, 5, 5, 5})),
              (std::vector<std::uint64_t>{5, 9}));
}

// A feature is a graphic when its kind is a text equal to one of the known names, with case and
// spaces counted.
TEST(FeatureRecords, GraphicKindIsCaseSensitive) {
    Dataset ds = map::graphics::new_dataset("g");
    const std::size_t kind = *ds.field_index("kind");
    // Adds a feature with only its kind set and returns its index. The vector is sized to the
    // field list, so the kind lands in its own column wherever new_dataset puts that field.
    const auto with_kind = [&](Value v) {
        std::vector<Value> attrs(ds.fields.size());
        attrs[kind] = std::move(v);
        ds.push_feature(geom::Geometry::point(0, 0), std::move(attrs));
        return ds.feature_count() - 1;
    };
    struct Case {
        Value kind;
        bool graphic;
    };
    const Case cases[] = {
        {Value::text("circle"), true},   {Value::text("Circle"), false},
        {Value::text("text"), true},     {Value::text("line"), true},
        {Value::text("point"), true},    {Value::text("curve"), true},
        {Value::text("lasso"), true},    {Value::text("polygon"), true},
        {Value::text("ellipse"), true},  {Value::text("picture"), true},
        {Value::text("freehand"), true}, {Value::text("rectangle"), true},
        {Value::text(" circle"), false}, {Value::text("arrow"), false},
        {Value::text(""), false},        {Value::null(), false},
        {Value::integer(1), false},
    };
    for (const Case& c : cases) {
        const std::size_t i = with_kind(c.kind);
        EXPECT_EQ(map::graphics::is_graphic_kind(ds, i), c.graphic) << c.kind.to_text();
    }
    // feature_count() is one past the last index and has to answer false without reading beyond
    // the list.
    EXPECT_FALSE(map::graphics::is_graphic_kind(ds, ds.feature_count()));
    // A dataset without a kind field holds no graphics.
    EXPECT_FALSE(map::graphics::is_graphic_kind(fr_ten_points(), 0));
}

// key_texts adds to the set the caller passes in, so the seed has to survive each call. Nulls,
// feature indices past the end and unknown fields add nothing.
TEST(FeatureRecords, RelatedKeyTextsAddEachDistinctTextOnce) {
    Dataset ds("t", geom::GeometryType::None,
               {{"k", FieldType::Text, std::nullopt}, {"n", FieldType::Integer, std::nullopt}});
    ds.push_feature(std::nullopt, {Value::text("a"), Value::integer(3)});
    ds.push_feature(std::nullopt, {Value::null(), Value::integer(3)});
    ds.push_feature(std::nullopt, {Value::text("a"), Value::real(2.5)});
    ds.push_feature(std::nullopt, {Value::boolean(true), Value::null()});
    // One value for two fields: reading field 1 of this feature finds nothing and adds nothing.
    ds.push_feature(std::nullopt, {Value::text("b")});
    struct Case {
        std::vector<std::size_t> indices;
        std::size_t field;
        std::set<std::string> want;
    };
    // Texts come from the stored value and not the field type: true becomes "True", and 2.5 stays
    // 2.5 in an integer field. "a" and 3 occur twice and are kept once.
    const Case cases[] = {
        {{0, 1, 2, 3, 4}, 0, {"a", "b", "True", "seed"}},
        {{0, 1, 2, 3, 4}, 1, {"3", "2.5", "seed"}},
        {{1, 99}, 0, {"seed"}},
        {{}, 0, {"seed"}},
        {{0, 4}, 7, {"seed"}},
    };
    for (const Case& c : cases) {
        std::set<std::string> keys = {"seed"};
        data::related::key_texts(ds, c.indices, c.field, keys);
        EXPECT_EQ(keys, c.want) << c.field;
    }
}

// numeric_value gives one entry per feature, so entry i belongs to feature i. What cannot be read
// as a finite number becomes an empty entry and is not left out.
TEST(FeatureRecords, NumericValueIsTheExploreReading) {
    Dataset ds("t", geom::GeometryType::None, {{"v", FieldType::Text, std::nullopt}});
    // Elements of a braced list are const, so v is a copy and the move takes from that copy.
    for (Value v : {Value::integer(-3), Value::real(kInf), Value::real(1.5), Value::text("12"),
                    Value::text("abc"), Value::text("1e999"), Value::boolean(false), Value::null()})
        ds.push_feature(std::nullopt, {std::move(v)});
    ds.push_feature(std::nullopt, {});
    // Text "12" reads as 12 and false as 0. Infinity, "abc", the overflowing "1e999", null and the
    // last feature's absent attribute give no number.
    EXPECT_EQ(data::numeric_value(ds, 0),
              (data::explore::NumberColumn{-3.0, std::nullopt, 1.5, 12.0, std::nullopt,
                                           std::nullopt, 0.0, std::nullopt, std::nullopt}));
    EXPECT_EQ(data::numeric_value(ds, 0), data::explore::numeric_column(ds, 0));
    // An unknown field keeps the length, nine empty entries, while a dataset without features
    // gives an empty column.
    EXPECT_EQ(data::numeric_value(ds, 5), data::explore::NumberColumn(9, std::nullopt));
    EXPECT_TRUE(data::numeric_value(Dataset(), 0).empty());
}

// A cell is a number when the value reads as a finite one and its display text otherwise. rows
// adds a sort key to each row but does not sort: rows come back in the order of the indices.
TEST(FeatureRecords, ReportRowsCellsAndSortKeys) {
    using map::report::Cell;
    using map::report::Column;
    Dataset ds("r", geom::GeometryType::None,
               {{"name", FieldType::Text, std::nullopt},
                {"n", FieldType::Integer, std::nullopt},
                {"x", FieldType::Double, std::nullopt}});
    ds.push_feature(std::nullopt, {Value::text("12"), Value::integer(4), Value::real(kInf)});
    ds.push_feature(std::nullopt, {Value::text("abc"), Value::boolean(true), Value::real(0.5)});
    ds.push_feature(std::nullopt, {Value::null(), Value::text(" 7 "), Value::real(kNaN)});
    // A column without a field gives an empty text; field 9 does not exist and gives "<Null>".
    const std::vector<Column> columns = {0, std::nullopt, 1, 9};
    // Index 5 is past the three features. It still gets a row, with "<Null>" in its field columns,
    // so rows and indices stay in step.
    const std::vector<std::size_t> indices = {0, 1, 2, 5};

    const std::vector<map::report::Row> by_name = map::report::rows(indices, columns, 0, ds);
    ASSERT_EQ(by_name.size(), 4u);
    // Keys follow the same rule as cells, so the text "12" has the numeric key 12.
    const std::vector<std::optional<Cell>> keys = {Cell(12.0), Cell(std::string("abc")),
                                                   Cell(Value::null().to_text()),
                                                   Cell(std::string("<Null>"))};
    // In the integer field, true counts as 1 and the text " 7 " as 7, its spaces ignored.
    const std::vector<std::vector<Cell>> cells = {
        {12.0, std::string(), 4.0, std::string("<Null>")},
        {std::string("abc"), std::string(), 1.0, std::string("<Null>")},
        {std::string("<Null>"), std::string(), 7.0, std::string("<Null>")},
        {std::string("<Null>"), std::string(), std::string("<Null>"), std::string("<Null>")},
    };
    for (std::size_t r = 0; r < by_name.size(); ++r) {
        EXPECT_EQ(by_name[r].feature, indices[r]);
        EXPECT_EQ(by_name[r].key, keys[r]) << r;
        EXPECT_EQ(by_name[r].cells, cells[r]) << r;
        EXPECT_EQ(map::report::row_cells(columns, ds, indices[r]), cells[r]) << r;
    }
    // Non-finite floats key by their display texts.
    const auto by_x = map::report::rows(std::vector<std::size_t>{0, 1, 2}, columns, 2, ds);
    ASSERT_EQ(by_x.size(), 3u);
    EXPECT_EQ(by_x[0].key, Cell(Value::real(kInf).to_text()));
    EXPECT_EQ(by_x[1].key, Cell(0.5));
    EXPECT_EQ(by_x[2].key, Cell(Value::real(kNaN).to_text()));
    // Without a sort field no row has a key; no columns give no cells.
    for (const auto& row : map::report::rows(indices, columns, std::nullopt, ds))
        EXPECT_FALSE(row.key.has_value());
    EXPECT_TRUE(map::report::row_cells({}, ds, 0).empty());
    EXPECT_TRUE(map::report::rows({}, columns, 0, ds).empty());
}

// A 4 x 4 grid over [0, 4] x [0, 4] degrees, cell (row, col) = 10 row + col,
// with the no-data value -9999 at (0, 1) and NaN at (0, 2).
std::shared_ptr<const data::RasterGrid> fr_dem() {
    data::GridParts p;
    p.name = "dem";
    p.width = 4;
    p.height = 4;
    std::vector<float> v(16);
    // i / 4 is the row and i % 4 the column: i = 10 gives 10 * 2 + 2 = 22.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(10 * (i / 4) + i % 4);
    v[1] = -9999.0f;
    v[2] = std::numeric_limits<float>::quiet_NaN();
    p.bands.push_back(std::move(v));
    // The corner is at x 0, y 4, with cells 1 wide and -1 high. Rows run south from the top edge,
    // so a point's row is floor(4 - y).
    p.georef = {0.0, 4.0, 1.0, -1.0};
    p.nodata = -9999.0;
    auto g = data::RasterGrid::make(std::move(p));
    EXPECT_TRUE(g) << g.error();
    return g ? std::make_shared<const data::RasterGrid>(std::move(*g)) : nullptr;
}

map::Layer fr_raster_layer(std::uint32_t id, std::string name,
                           std::shared_ptr<const data::RasterGrid> grid) {
    map::Layer l;
    l.id = id;
    l.name = std::move(name);
    l.raster = map::RasterLayer::from_path(std::move(grid), "dem.tif");
    return l;
}

// elevation_values_at returns a pair of index and elevation for each index asked, the elevation
// empty when there is none. Point (2.5, 1.5) falls in row floor(4 - 1.5) = 2, column 2, and reads
// 22.
TEST(FeatureRecords, ElevationValuesFromTheMapsMode) {
    Dataset pts("edits", geom::GeometryType::Point, {});
    pts.push_feature(geom::Geometry::point(2.5, 1.5), {});      // row 2, col 2: 22
    pts.push_feature(geom::Geometry::point(1.5, 3.5), {});      // row 0, col 1: no-data
    pts.push_feature(geom::Geometry::point(2.5, 3.5), {});      // row 0, col 2: NaN
    pts.push_feature(geom::Geometry::point(4.0001, 1.5), {});   // just east of the grid
    // An elevation of 0 is a real value and must stay apart from no elevation.
    pts.push_feature(geom::Geometry::point(0.0, 4.0), {});      // the grid's corner: 0
    pts.push_feature(std::nullopt, {});                         // no geometry
    pts.push_feature(geom::Geometry::point(-0.0001, 1.5), {});  // just west of the grid

    map::Map m = map::Map::create("World");
    m.layers.push_back(map::Layer::from_dataset(7, pts));
    m.layers.push_back(fr_raster_layer(8, "Ground DEM", fr_dem()));
    // A surface has to be a raster: this vector layer carries the name "Points" looked up below
    // and still gives no elevations.
    map::Layer vector_named = map::Layer::from_dataset(9, fr_ten_points());
    vector_named.name = "Points";
    m.layers.push_back(std::move(vector_named));
    // This layer is a raster without a grid, so a lookup by its name succeeds but there is nothing
    // to sample.
    map::Layer empty_raster = fr_raster_layer(10, "Empty", nullptr);
    m.layers.push_back(std::move(empty_raster));

    const std::vector<std::size_t> all = {0, 1, 2, 3, 4, 5, 6, 42};
    using Mode = map::ElevationMode;
    const std::optional<double> none;
    struct Case {
        Mode mode;
        std::uint32_t layer;
        std::vector<std::optional<double>> want;
    };
    // Surface names match without regard to case. A constant reaches features outside the grid
    // too, but not feature 5, which has no geometry, or index 42, which does not exist. The
    // unknown layer id 99 gives eight empty results.
    const Case cases[] = {
        {Mode{Mode::Surface{"ground dem"}}, 7, {22.0, none, none, none, 0.0, none, none, none}},
        {Mode{Mode::Surface{"GROUND DEM"}}, 7, {22.0, none, none, none, 0.0, none, none, none}},
        {Mode{Mode::Constant{12.5}}, 7, {12.5, 12.5, 12.5, 12.5, 12.5, none, 12.5, none}},
        {Mode{Mode::None{}}, 7, std::vector<std::optional<double>>(8, none)},
        {Mode{Mode::Constant{1.0}}, 99, std::vector<std::optional<double>>(8, none)},
        {Mode{Mode::Surface{"Points"}}, 7, std::vector<std::optional<double>>(8, none)},
        {Mode{Mode::Surface{"Empty"}}, 7, std::vector<std::optional<double>>(8, none)},
        {Mode{Mode::Surface{"Missing"}}, 7, std::vector<std::optional<double>>(8, none)},
    };
    for (const Case& c : cases) {
        const auto got = map::elevation_values_at(c.mode, m, c.layer, all);
        ASSERT_EQ(got.size(), all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(got[i].first, all[i]);
            EXPECT_EQ(got[i].second, c.want[i]) << "feature " << all[i];
        }
    }
    EXPECT_TRUE(map::elevation_values_at(Mode{Mode::Constant{1.0}}, m, 7, {}).empty());
}

// The points are in degrees and the grid in metres, so each point has to be projected into the
// raster's system before its cell is found.
TEST(FeatureRecords, ElevationSampleInTheRastersSystem) {
    // 2 x 2 cells of 100 km in Web Mercator, north-west corner (0, 200 km).
    data::GridParts p;
    p.name = "merc";
    p.width = 2;
    p.height = 2;
    p.bands.push_back({1.0f, 2.0f, 3.0f, 4.0f});
    p.georef = {0.0, 200000.0, 100000.0, -100000.0};
    p.crs = data::Crs::web_mercator();
    auto g = data::RasterGrid::make(std::move(p));
    ASSERT_TRUE(g) << g.error();
    Dataset pts("edits", geom::GeometryType::Point, {});
    pts.push_feature(geom::Geometry::point(0.5, 0.5), {});  // x, y about 55.7 km: row 1, col 0
    pts.push_feature(geom::Geometry::point(1.5, 1.2), {});  // about 167 km, 134 km: row 0, col 1
    map::Map m = map::Map::create("World");
    m.layers.push_back(map::Layer::from_dataset(1, pts));
    m.layers.push_back(
        fr_raster_layer(2, "merc", std::make_shared<const data::RasterGrid>(std::move(*g))));
    const auto got =
        map::elevation_values_at(map::ElevationMode{map::ElevationMode::Surface{"Merc"}}, m, 1,
                                 std::vector<std::size_t>{0, 1});
    ASSERT_EQ(got.size(), 2u);
    // Row 1, column 0 is entry 1 * 2 + 0 = 2 of the band, which holds 3.
    EXPECT_EQ(got[0].second, std::optional<double>(3.0));
    // Row 0, column 1 holds 2. Taking 1.5 and 1.2 as metres would land in row 1, column 0 and give
    // 3, so this is the point that shows the projection took place.
    EXPECT_EQ(got[1].second, std::optional<double>(2.0));
}

// An empty name keeps its place, so names and drained layers match by position.
TEST(FeatureRecords, DrainedTileLayerNamesInTheirOrder) {
    std::vector<map::TileLayer> removed(3);
    removed[0].name = "Imagery";
    removed[1].name = "";
    removed[2].name = "Labels";
    EXPECT_EQ(map::tiles::drained_names(std::move(removed)),
              (std::vector<std::string>{"Imagery", "", "Labels"}));
    EXPECT_TRUE(map::tiles::drained_names({}).empty());
}

// hex::lower appends to the text it is given, while hex_lower returns a new one. Both write two
// lower-case digits per byte, so 0x0F becomes "0f" with its leading zero.
TEST(FeatureRecords, HexLowerAppendsAndOneBasedTexts) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {{0x00, 0x0F, 0xAB}, "", "000fab"},
        {{0x00, 0x0F, 0xAB}, "sha:", "sha:000fab"},
        {{}, "kept", "kept"},
        {{0xFF, 0x10, 0x09}, "", "ff1009"},
    };
    for (const Case& c : cases) {
        std::string text = c.before;
        base::hex::lower(c.bytes, text);
        EXPECT_EQ(text, c.after);
        EXPECT_EQ(c.before + base::hex_lower(c.bytes), c.after);
    }
    // Each zero-based index is raised by one and written in decimal without padding: 0 becomes "1"
    // and 9 becomes "10".
    EXPECT_EQ(base::text::one_based(std::vector<std::size_t>{0, 4}),
              (std::vector<std::string>{"1", "5"}));
    EXPECT_EQ(base::text::one_based(std::vector<std::size_t>{9, 99}),
              (std::vector<std::string>{"10", "100"}));
    EXPECT_TRUE(base::text::one_based({}).empty());
}

}  // namespace feature_records_test
}  // namespace orvella
