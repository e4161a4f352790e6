// The DXF reader end to end: refusals, layers and their notes, block copies
// with what they hand down, arrays and nesting within their limits, layout
// entities, coordinate conversion, and the layer listing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/dxf/drawing.hpp"
#include "data/dxf/dxf.hpp"
#include "data/dxf/dxf_fixtures.hpp"

namespace dxf_reader_test {

namespace od = orvella::data;
namespace dxf = orvella::data::dxf;
namespace geom = orvella::geom;

using orvella::tests::dxf_text::Pairs;
using orvella::tests::dxf_text::section;
using orvella::tests::dxf_text::text_of;
using orvella::tests::dxf_text::operator+;

// A drawing with the given TABLES, BLOCKS and ENTITIES contents.
std::string drawing(const Pairs& entities, const Pairs& blocks = {}, const Pairs& tables = {}) {
    Pairs all = section("HEADER", {{9, "$ACADVER"}, {1, "AC1015"}});
    if (!tables.empty()) all = all + section("TABLES", tables);
    if (!blocks.empty()) all = all + section("BLOCKS", blocks);
    return text_of(all + section("ENTITIES", entities) + Pairs{{0, "EOF"}});
}

Pairs line(double x0, double y0, double x1, double y1, const std::string& layer = "0") {
    return {{0, "LINE"},
            {8, layer},
            {10, std::to_string(x0)},
            {20, std::to_string(y0)},
            {11, std::to_string(x1)},
            {21, std::to_string(y1)}};
}

Pairs point(double x, double y, const std::string& layer = "0") {
    return {{0, "POINT"}, {8, layer}, {10, std::to_string(x)}, {20, std::to_string(y)}};
}

Pairs insert(const std::string& block, Pairs extra = {}) {
    Pairs out{{0, "INSERT"}, {8, "0"}, {2, block}, {10, "0"}, {20, "0"}};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

Pairs block(const std::string& name, const Pairs& body, double bx = 0, double by = 0) {
    Pairs out{
        {0, "BLOCK"}, {8, "0"}, {2, name}, {10, std::to_string(bx)}, {20, std::to_string(by)}};
    out.insert(out.end(), body.begin(), body.end());
    out.push_back({0, "ENDBLK"});
    return out;
}

od::DataResult<std::vector<od::OpenedLayer>> read(const std::string& text,
                                                  const dxf::DxfOptions& options = {},
                                                  const std::string& name = "/plans/site.dxf") {
    return dxf::DxfReader::read(name, orvella::base::text::as_bytes(text), options);
}

const od::Value& attr(const od::Feature& f, const char* field) {
    static const auto fields = dxf::fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == field) return f.attrs.at(i);
    throw std::logic_error(field);
}

geom::Coord point_of(const od::Feature& f) {
    return std::get<geom::Point>(f.geometry->value).c;
}

const std::string kCrsNote =
    "a DXF drawing doesn't say its coordinate system (give \"crs\", such as EPSG:2263): "
    "coordinates are kept as "
    "they are";

TEST(DxfReader, RefusalsAndNothingDrawn) {
    // The binary signature is refused even without a real binary header; one
    // byte short of it is read as text (and is no drawing).
    auto binary = read("AutoCAD Binary DXF");
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error().kind(), od::DataError::Kind::UnsupportedFileType);
    EXPECT_EQ(binary.error().to_text(),
              "unsupported file type: /plans/site.dxf: a binary DXF (save it as an ASCII DXF to "
              "read it here)");
    auto short_magic = read("AutoCAD Binary DX");
    ASSERT_FALSE(short_magic);
    EXPECT_EQ(short_magic.error().to_text(), "/plans/site.dxf: not a DXF drawing");
    // A stream stopped at a line that is no group code says so in the error.
    auto stopped = read("0\nLINE\nx1\nfoo\n");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().to_text(),
              "/plans/site.dxf: not a DXF drawing (line 3: 'x1' isn't a DXF group code: the "
              "drawing is read up to "
              "it)");
    auto empty = read("0\nSECTION\n0\nENDSEC\n0\nEOF\n");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_text(), "/plans/site.dxf: nothing Orvella draws");
    dxf::DxfOptions walls;
    walls.layer = "Walls";
    auto filtered = read(drawing(line(0, 0, 1, 1, "Doors")), walls);
    ASSERT_FALSE(filtered);
    EXPECT_EQ(filtered.error().to_text(), "/plans/site.dxf: nothing drawn on layer 'Walls'");
}

TEST(DxfReader, NothingDrawnSaysWhatWasLeftOut) {
    // Drawings whose every entity is left out, beside the same drawing with
    // one line more: the counted notes of that one are the reasons, the
    // coordinate-system note aside (there are no coordinates).
    const Pairs circle_without_radius{{0, "CIRCLE"}, {8, "0"}, {10, "1"}, {20, "1"}};
    const Pairs images{{0, "VIEWPORT"}, {8, "0"}, {0, "IMAGE"}, {0, "VIEWPORT"}};
    const struct {
        const char* what;
        Pairs entities;
    } cases[] = {
        {"kinds not drawn", images},
        {"an unreadable entity", circle_without_radius},
        {"a missing block", insert("nowhere")},
        {"all of them", images + circle_without_radius + insert("nowhere")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto drawn = read(drawing(c.entities + line(0, 0, 1, 1)));
        ASSERT_TRUE(drawn) << drawn.error().to_text();
        std::vector<std::string> reasons = drawn->front().read.warnings;
        ASSERT_FALSE(reasons.empty());
        ASSERT_EQ(reasons.front(), kCrsNote);
        reasons.erase(reasons.begin());
        ASSERT_FALSE(reasons.empty());
        std::string want = "/plans/site.dxf: nothing Orvella draws (";
        for (std::size_t i = 0; i < reasons.size(); ++i) want += (i ? "; " : "") + reasons[i];
        auto none = read(drawing(c.entities));
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().to_text(), want + ")");
    }
}

TEST(DxfReader, LayersFieldsAndNotes) {
    const std::string text =
        drawing(line(0, 0, 10, 5, "Roads") + point(3, 4, "Trees") +
                Pairs{{0, "VIEWPORT"}, {8, "0"}, {0, "IMAGE"}, {0, "VIEWPORT"}} +
                Pairs{{0, "CIRCLE"}, {8, "0"}, {10, "1"}, {20, "1"}});  // no radius
    auto r = read(text);
    ASSERT_TRUE(r) << r.error().to_text();
    ASSERT_EQ(r->size(), 2u);
    const od::TableRead& points = (*r)[0].read;
    const od::TableRead& lines = (*r)[1].read;
    EXPECT_EQ(points.dataset.name, "site points");
    EXPECT_EQ(lines.dataset.name, "site lines");
    EXPECT_EQ(points.dataset.geometry_type, geom::GeometryType::Point);
    EXPECT_EQ(lines.dataset.geometry_type, geom::GeometryType::Polyline);
    EXPECT_EQ(points.dataset.fields, dxf::fields());
    EXPECT_FALSE(points.dataset.crs);
    // Every note goes with the first layer kept.
    EXPECT_EQ(points.warnings,
              (std::vector<std::string>{
                  kCrsNote, "entities Orvella doesn't draw were left out: 1 IMAGE, 2 VIEWPORT",
                  "1 entities couldn't be read or placed (missing blocks, blocks nested too "
                  "deep or in a cycle) and were left out"}));
    EXPECT_EQ(points.skipped, 1u);
    EXPECT_TRUE(lines.warnings.empty());
    EXPECT_EQ(lines.skipped, 0u);

    const od::Feature& tree = points.dataset.features().at(0);
    EXPECT_EQ(tree.id, 1u);
    EXPECT_EQ(point_of(tree), (geom::Coord{3, 4}));
    EXPECT_EQ(attr(tree, "layer"), od::Value::text("Trees"));
    EXPECT_EQ(attr(tree, "entity"), od::Value::text("POINT"));
    EXPECT_EQ(attr(tree, "color"), od::Value::integer(7));
    EXPECT_EQ(attr(tree, "linetype"), od::Value::null());
    EXPECT_EQ(attr(tree, "block"), od::Value::null());
    EXPECT_EQ(attr(tree, "elevation"), od::Value::real(0));
    EXPECT_EQ(attr(tree, "paperspace"), od::Value::boolean(false));
    const auto& road =
        std::get<geom::MultiLineString>(lines.dataset.features().at(0).geometry->value);
    EXPECT_EQ(road.lines, (std::vector<geom::Line>{{{0, 0}, {10, 5}}}));

    // With only lines there is one layer, and it carries the notes; a file
    // name without a stem gives "dxf".
    auto only_lines = read(drawing(line(0, 0, 1, 1)), {}, "/plans/..");
    ASSERT_TRUE(only_lines);
    ASSERT_EQ(only_lines->size(), 1u);
    EXPECT_EQ((*only_lines)[0].read.dataset.name, "dxf lines");
    EXPECT_EQ((*only_lines)[0].read.warnings, (std::vector<std::string>{kCrsNote}));
}

TEST(DxfReader, StreamWarningComesFirst) {
    std::string text = drawing(line(0, 0, 1, 1));
    text.resize(text.find("0\nENDSEC\n0\nEOF"));
    text += "abc\n1\n";
    auto r = read(text);
    ASSERT_TRUE(r) << r.error().to_text();
    const auto& notes = (*r)[0].read.warnings;
    ASSERT_GE(notes.size(), 2u);
    EXPECT_TRUE(notes[0].starts_with("line ")) << notes[0];
    EXPECT_TRUE(notes[0].ends_with(": 'abc' isn't a DXF group code: the drawing is read up to it"))
        << notes[0];
    EXPECT_EQ(notes[1], kCrsNote);
}

TEST(DxfReader, BlockCopiesTakeWhatTheInsertHandsDown) {
    const Pairs tables = {{0, "TABLE"}, {2, "LAYER"},  {0, "LAYER"}, {2, "Walls"},
                          {62, "-3"},   {6, "DASHED"}, {0, "ENDTAB"}};
    // In the block: a point at (2, 0) on layer "0" with colour BYBLOCK and
    // linetype BYBLOCK, and a point on its own layer with colour BYLAYER.
    const Pairs blocks = block(
        "Door",
        Pairs{{0, "POINT"}, {8, "0"}, {62, "0"}, {6, "BYBLOCK"}, {10, "2"}, {20, "0"}, {30, "1"}} +
            Pairs{{0, "POINT"}, {8, "walls"}, {10, "1"}, {20, "0"}},
        1, 0);
    // Base point (1, 0), scale 2, turned 90 degrees, placed at (10, 0, 5).
    const Pairs entities =
        Pairs{{0, "INSERT"}, {8, "Walls"}, {2, "DOOR"}, {62, "5"}, {6, "CENTER"}, {10, "10"},
              {20, "0"},     {30, "5"},    {41, "2"},   {42, "2"}, {43, "2"},     {50, "90"}};
    auto r = read(drawing(entities, blocks, tables));
    ASSERT_TRUE(r) << r.error().to_text();
    ASSERT_EQ(r->size(), 1u);
    const auto& features = (*r)[0].read.dataset.features();
    ASSERT_EQ(features.size(), 2u);
    const od::Feature& a = features[0];
    const geom::Coord pa = point_of(a);
    // (2, 0) - base = (1, 0); x2 = (2, 0); turned = (0, 2); moved = (10, 2).
    EXPECT_NEAR(pa.x, 10, 1e-9);
    EXPECT_NEAR(pa.y, 2, 1e-9);
    EXPECT_EQ(attr(a, "layer"), od::Value::text("Walls"));
    EXPECT_EQ(attr(a, "color"), od::Value::integer(5));
    EXPECT_EQ(attr(a, "linetype"), od::Value::text("CENTER"));
    EXPECT_EQ(attr(a, "block"), od::Value::text("DOOR"));
    EXPECT_EQ(attr(a, "elevation"), od::Value::real(7));  // z 1 scaled by 2, then moved up 5
    const od::Feature& b = features[1];
    const geom::Coord pb = point_of(b);
    EXPECT_NEAR(pb.x, 10, 1e-9);
    EXPECT_NEAR(pb.y, 0, 1e-9);
    EXPECT_EQ(attr(b, "layer"), od::Value::text("walls"));
    EXPECT_EQ(attr(b, "color"), od::Value::integer(3));  // the layer's, switched off
    EXPECT_EQ(attr(b, "linetype"), od::Value::text("DASHED"));
}

TEST(DxfReader, ArraysAreTurnedWithTheBlockButNotScaled) {
    const Pairs blocks = block("Pole", point(0, 0));
    const Pairs entities = insert(
        "Pole", {{41, "3"}, {42, "3"}, {50, "90"}, {70, "3"}, {71, "2"}, {44, "5"}, {45, "7"}});
    auto r = read(drawing(entities, blocks));
    ASSERT_TRUE(r) << r.error().to_text();
    std::vector<geom::Coord> got;
    for (const auto& f : (*r)[0].read.dataset.features()) {
        const auto c = point_of(f);
        got.push_back({std::round(c.x * 1e6) / 1e6 + 0.0, std::round(c.y * 1e6) / 1e6 + 0.0});
    }
    // Row by row, column by column: column offsets (5 i, 0) and row offsets
    // (0, 7 j) turned a quarter: (0, 5 i) and (-7 j, 0).
    EXPECT_EQ(got, (std::vector<geom::Coord>{{0, 0}, {0, 5}, {0, 10}, {-7, 0}, {-7, 5}, {-7, 10}}));
}

TEST(DxfReader, HostileBlocksEndWithTheirNotes) {
    // A block that places itself, one that names a missing block, and an
    // array of a million copies.
    const Pairs blocks =
        block("Loop", point(1, 1) + insert("LOOP")) + block("Ref", insert("nowhere"));
    const Pairs entities =
        insert("loop") + insert("ref") + insert("Loop", {{70, "1000"}, {71, "1000"}, {44, "1"}});
    auto r = read(drawing(entities, blocks));
    ASSERT_TRUE(r) << r.error().to_text();
    const od::TableRead& t = (*r)[0].read;
    EXPECT_EQ(t.dataset.feature_count(), 1u + 10000u);
    EXPECT_EQ(
        t.warnings,
        (std::vector<std::string>{
            kCrsNote,
            "block arrays were cut short: at most 10000 copies each, 100000 along a nesting path",
            "10002 entities couldn't be read or placed (missing blocks, blocks nested too deep or "
            "in a cycle) "
            "and were left out"}));
}

TEST(DxfReader, NestedArraysStopAtThePathProductAndDepth) {
    // Nine levels of blocks, each a point and an array of 10 x 10 copies of
    // the next: the path product allows 100000 copies in all, and the ninth
    // level, placed at depth 8, is too deep.
    Pairs blocks;
    for (int level = 1; level <= 9; ++level) {
        const std::string next = "L" + std::to_string(level + 1);
        blocks = blocks +
                 block("L" + std::to_string(level),
                       point(0, 0) + insert(next, {{70, "10"}, {71, "10"}, {44, "1"}, {45, "1"}}));
    }
    const std::string text = drawing(insert("L1", {{70, "10"}, {71, "10"}}), blocks);
    const dxf::DecodedText decoded(orvella::base::text::as_bytes(text));
    dxf::RecordReader records(decoded.text());
    const dxf::DxfDrawing d = dxf::parse_drawing(records);
    dxf::DxfReadState state{od::Dataset("p", geom::GeometryType::Point, dxf::fields()),
                            od::Dataset("l", geom::GeometryType::Polyline, dxf::fields()),
                            od::Dataset("g", geom::GeometryType::Polygon, dxf::fields())};
    std::vector<std::string> path;
    dxf::PlaceOptions options;
    options.layer = "elsewhere";  // the walk alone, no features
    const orvella::data::Affine3x4 identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    dxf::place_entities(d, d.entities, identity, nullptr, 0, path, options, state);
    EXPECT_TRUE(state.arrays_cut_short);
    EXPECT_FALSE(state.stopped());
    // Copies per level: 100, 10^4, then 10^5 from the third level on; each
    // copy of L8 meets the insert of L9 at depth 8.
    EXPECT_EQ(state.left_out, 100000u);
    EXPECT_EQ(state.visited, 1u + 2u * (100u + 10000u + 6u * 100000u));
    EXPECT_EQ(state.array_product, 1u);
    EXPECT_TRUE(path.empty());
}

TEST(DxfReader, ExponentialNestingStopsAtThePlacedEntityLimit) {
    // Each level places the next ten times (no arrays), nine levels deep:
    // 10^8 placements, stopped at 8000000 visits. The layer filter keeps the
    // features out so that only the walk is measured.
    dxf::DxfDrawing d;
    for (int level = 0; level < 8; ++level) {
        dxf::DxfBlock b;
        b.name = "b" + std::to_string(level);
        for (int i = 0; i < 10; ++i) {
            dxf::DxfEntity e;
            e.layer = e.layer_key = "0";
            e.kind = dxf::kEntityKinds[18];
            auto p = std::make_shared<dxf::PlacementShape>();
            p->block = "b" + std::to_string(level + 1);
            e.shape.value = dxf::ShapePlacement(p);
            if (level == 7) {
                e.kind = dxf::kEntityKinds[0];
                e.shape.value = dxf::ShapePoint{{0, 0, 0}};
            }
            b.entities.push_back(std::move(e));
        }
        d.blocks.emplace(b.name, std::move(b));
    }
    std::vector<dxf::DxfEntity> top(1);
    top[0].layer = top[0].layer_key = "0";
    top[0].kind = dxf::kEntityKinds[18];
    auto p = std::make_shared<dxf::PlacementShape>();
    p->block = "b0";
    top[0].shape.value = dxf::ShapePlacement(p);
    dxf::DxfReadState state{od::Dataset("p", geom::GeometryType::Point, dxf::fields()),
                            od::Dataset("l", geom::GeometryType::Polyline, dxf::fields()),
                            od::Dataset("g", geom::GeometryType::Polygon, dxf::fields())};
    std::vector<std::string> path;
    dxf::PlaceOptions options;
    options.layer = "elsewhere";
    const orvella::data::Affine3x4 identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    dxf::place_entities(d, top, identity, nullptr, 0, path, options, state);
    EXPECT_TRUE(state.too_many_placed);
    EXPECT_FALSE(state.too_many_features);
    EXPECT_EQ(state.visited, dxf::kMaxVisitedEntities + 1);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(state.features, 0u);
}

TEST(DxfReader, TheDrawingKeepsNoMoreCoordinatesThanAReadPlaces) {
    // Circles of 73 points each, a few bytes apiece: past 20000000 stored
    // coordinates the drawing keeps no more shapes and tells so.
    std::string text = "0\nSECTION\n2\nENTITIES\n";
    const std::size_t circles = dxf::kMaxCoordinates / 73 + 10;
    text.reserve(circles * 32 + 64);
    for (std::size_t i = 0; i < circles; ++i) text += "0\nCIRCLE\n10\n1\n20\n1\n40\n1\n";
    text += "0\nENDSEC\n0\nEOF\n";
    const dxf::DecodedText decoded(orvella::base::text::as_bytes(text));
    dxf::RecordReader records(decoded.text());
    const dxf::DxfDrawing d = dxf::parse_drawing(records);
    EXPECT_TRUE(d.coordinates_cut);
    EXPECT_EQ(d.entities.size(), dxf::kMaxCoordinates / 73);
    EXPECT_EQ(d.coordinates, d.entities.size() * 73);
    EXPECT_EQ(d.unreadable, 0u);
}

TEST(DxfReader, MissingDimensionBlockDrawsItsFallback) {
    const Pairs dim = {{0, "DIMENSION"}, {8, "Dims"}, {2, "*D1"},  {70, "0"},  {10, "0"},
                       {20, "5"},        {13, "0"},   {23, "0"},   {14, "10"}, {24, "0"},
                       {11, "5"},        {21, "6"},   {1, "<> mm"}};
    auto r = read(drawing(dim));
    ASSERT_TRUE(r) << r.error().to_text();
    ASSERT_EQ(r->size(), 2u);
    const auto& label = (*r)[0].read.dataset.features().at(0);
    EXPECT_EQ(attr(label, "text"), od::Value::text("10 mm"));
    EXPECT_EQ(attr(label, "entity"), od::Value::text("DIMENSION"));
    EXPECT_EQ(attr(label, "layer"), od::Value::text("Dims"));
    EXPECT_EQ(point_of(label), (geom::Coord{5, 6}));
    const auto& lines = (*r)[1].read.dataset.features();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(std::get<geom::MultiLineString>(lines[0].geometry->value).lines,
              (std::vector<geom::Line>{{{0, 5}, {10, 5}}}));
    EXPECT_EQ(attr(lines[0], "text"), od::Value::null());
}

TEST(DxfReader, PaperSpaceIsLeftOutUnlessAsked) {
    const std::string text =
        drawing(point(1, 1) + Pairs{{0, "POINT"}, {67, "1"}, {10, "2"}, {20, "2"}});
    auto model = read(text);
    ASSERT_TRUE(model);
    EXPECT_EQ((*model)[0].read.dataset.feature_count(), 1u);
    EXPECT_EQ((*model)[0].read.warnings.at(1),
              "1 entities of the drawing's layouts (paper space) were left out; add the drawing "
              "with \"paperSpace\" to "
              "draw them");
    dxf::DxfOptions both;
    both.paper_space = true;
    auto all = read(text, both);
    ASSERT_TRUE(all);
    ASSERT_EQ((*all)[0].read.dataset.feature_count(), 2u);
    EXPECT_EQ(attr((*all)[0].read.dataset.features()[1], "paperspace"), od::Value::boolean(true));
}

TEST(DxfReader, CoordinatesAreConvertedWhenTheSystemIsGiven) {
    const std::string text = drawing(point(984000, 214000) + line(984000, 214000, 985000, 215000));
    dxf::DxfOptions ny;
    ny.crs = od::Crs::parse("EPSG:2263").value();
    auto r = read(text, ny);
    ASSERT_TRUE(r) << r.error().to_text();
    const geom::Coord p = point_of((*r)[0].read.dataset.features().at(0));
    // New York Long Island, US feet: near Manhattan.
    EXPECT_NEAR(p.x, -74.0, 0.1);
    EXPECT_NEAR(p.y, 40.7, 0.1);
    EXPECT_TRUE((*r)[0].read.warnings.empty());

    // Longitude/latitude needs no conversion; nothing is removed.
    dxf::DxfOptions lonlat;
    lonlat.crs = od::Crs::lonlat();
    auto same = read(drawing(point(500, 500)), lonlat);
    ASSERT_TRUE(same);
    EXPECT_EQ(point_of((*same)[0].read.dataset.features().at(0)), (geom::Coord{500, 500}));

    // A point the projection can't take back is removed and counted; the
    // others keep their ids.
    dxf::DxfOptions utm;
    utm.crs = od::Crs::parse("EPSG:32618").value();
    auto removed = read(drawing(point(1e30, 1e30) + point(500000, 4500000)), utm);
    ASSERT_TRUE(removed) << removed.error().to_text();
    const od::TableRead& t = (*removed)[0].read;
    ASSERT_EQ(t.dataset.feature_count(), 1u);
    EXPECT_EQ(t.dataset.features()[0].id, 2u);
    EXPECT_EQ(t.warnings.back(), "1 features couldn't be converted from EPSG:32618");
}

TEST(DxfReader, LayerFilterIgnoresCase) {
    dxf::DxfOptions walls;
    walls.layer = "WALLS";
    auto r = read(
        drawing(line(0, 0, 1, 1, "Walls") + line(0, 0, 2, 2, "Doors") + line(0, 0, 3, 3, "Wall")),
        walls);
    ASSERT_TRUE(r);
    ASSERT_EQ((*r)[0].read.dataset.feature_count(), 1u);
    EXPECT_EQ(attr((*r)[0].read.dataset.features()[0], "layer"), od::Value::text("Walls"));
}

TEST(DxfReader, PathTests) {
    for (const char* yes : {"A.DXF", "x.Dxf", "/p/plan.dxf"})
        EXPECT_TRUE(dxf::is_dxf_path(yes)) << yes;
    for (const char* no : {".dxf", "dxf", "a.dxf.zip", "", "/p/"})
        EXPECT_FALSE(dxf::is_dxf_path(no)) << no;
}

TEST(DxfReader, LayerNames) {
    const Pairs tables = {{0, "TABLE"}, {2, "LAYER"}, {0, "LAYER"}, {2, "Walls"},
                          {0, "LAYER"}, {2, "0"},     {0, "ENDTAB"}};
    const Pairs blocks = block("B", point(0, 0, "0") + point(0, 0, "a_1"));
    const std::string text = drawing(point(0, 0, "WALLS") + point(0, 0, "b"), blocks, tables);
    auto names = dxf::layer_names("x.dxf", orvella::base::text::as_bytes(text));
    ASSERT_TRUE(names) << names.error().to_text();
    EXPECT_EQ(*names, (std::vector<std::string>{"0", "a_1", "b", "Walls"}));
    // Block entities on "0" name no layer.
    auto bare = dxf::layer_names("x.dxf", orvella::base::text::as_bytes(drawing({}, blocks)));
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (std::vector<std::string>{"a_1"}));
    auto none = dxf::layer_names("x.dxf", orvella::base::text::as_bytes(std::string("0\nLINE\n")));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_text(), "x.dxf: not a DXF drawing");
    EXPECT_TRUE(dxf::layer_name_before("A", "a_1"));
    EXPECT_TRUE(dxf::layer_name_before("a_1", "b"));
    EXPECT_FALSE(dxf::layer_name_before("Wall", "wall"));
    EXPECT_FALSE(dxf::layer_name_before("wall", "Wall"));
    EXPECT_TRUE(dxf::layer_name_before("wall1", "wall10"));
}

TEST(DxfReader, LayerNameOrderFoldsAsciiLetters) {
    // Letters are compared folded to small ones, every other byte as it is;
    // a name sorts before the longer names it begins.
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> sorted;
    } cases[] = {
        {{"b", "A", "a_1"}, {"A", "a_1", "b"}},
        {{"wall10", "Wall1", "wall"}, {"wall", "Wall1", "wall10"}},
        {{"Z", "_", "a", "["}, {"[", "_", "a", "Z"}},  // '[' and '_' lie between 'Z' and 'a'
        {{"\xc3\xa9", "e", "E2"}, {"e", "E2", "\xc3\xa9"}},
    };
    for (const auto& c : cases) {
        auto names = c.names;
        std::stable_sort(names.begin(), names.end(), dxf::layer_name_before);
        EXPECT_EQ(names, c.sorted) << c.names.front();
    }
    // The reader lists a drawing's layers in that order (B is the layer b,
    // named as first seen).
    const std::string text =
        drawing(point(0, 0, "b") + point(0, 0, "A") + point(0, 0, "a_1") + point(0, 0, "B"));
    auto names = dxf::layer_names("x.dxf", orvella::base::text::as_bytes(text));
    ASSERT_TRUE(names) << names.error().to_text();
    EXPECT_EQ(*names, (std::vector<std::string>{"A", "a_1", "b"}));
}

}  // namespace dxf_reader_test
