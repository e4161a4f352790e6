/*
 * Checks small rules that the format readers and exporters rely on, from memory estimates and name
 * matching to byte decoding and geometry assembly. Each test builds its input by hand and compares
 * the result exactly, mostly through tables whose rows sit on either side of a boundary. The tests
 * share no state and can run in any order. FindProgramIn is the one that writes to disk, in a
 * temporary folder named after the process and removed at the end.
 */
#include "data/read/rules.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "testing.hpp"

namespace fs = std::filesystem;
using namespace orvella::data;
using orvella::geom::Coord;
using orvella::geom::Geometry;

namespace {
using orvella::tests::kMaxU64;
using orvella::tests::kNaN;
}  // namespace

// Heap size follows the capacity of each vector, not its length: ten reserved points of 16 bytes
// count 160 although none is stored.
TEST(ReaderRules, HeapSizes) {
    EXPECT_EQ(geometry_heap_size(Geometry::point(1, 2)), 0u);
    orvella::geom::MultiPoint mp;
    mp.points.reserve(10);
    Feature f;
    f.geometry = Geometry(std::move(mp));
    EXPECT_EQ(geometry_heap_size(*f.geometry), 160u);

    orvella::geom::MultiPolygon poly;
    poly.polygons.reserve(1);
    orvella::geom::Polygon p;
    p.reserve(2);
    std::vector<Coord> r1, r2;
    r1.reserve(5);
    r2.reserve(4);
    p.push_back(std::move(r1));
    p.push_back(std::move(r2));
    // The expected total rests on exact capacities, which reserve may exceed, so they are asserted
    // before it is compared.
    ASSERT_EQ(p.capacity(), 2u);
    ASSERT_EQ(p[0].capacity(), 5u);
    poly.polygons.push_back(std::move(p));
    ASSERT_EQ(poly.polygons.capacity(), 1u);
    // One polygon header of 24 bytes, two ring headers of 24 and 5 + 4 coordinates of 16 make 24 +
    // 48 + 144 = 216.
    EXPECT_EQ(geometry_heap_size(Geometry(std::move(poly))), 216u);

    orvella::geom::MultiLineString ml;
    ml.lines.reserve(2);
    ml.lines.emplace_back();
    ml.lines[0].reserve(3);
    EXPECT_EQ(geometry_heap_size(Geometry(std::move(ml))), 24u * 2 + 16u * 3);

    std::vector<Feature> list;
    list.reserve(3);
    list.push_back(std::move(f));
    // The list adds 64 bytes for each of its three reserved slots, used or not, to what its one
    // feature owns.
    EXPECT_EQ(feature_list_heap_size(list), 64u * 3 + feature_heap_size(list[0]));
    EXPECT_GE(feature_heap_size(list[0]), 160u);
    Feature t;
    t.attrs = {Value::text(std::string(100, 'x'))};
    EXPECT_GE(feature_heap_size(t), sizeof(Value) + 100u);
}

// Only absolute folders are searched, in the order given, and only a regular file counts as the
// program.
TEST(ReaderRules, FindProgramIn) {
    const fs::path root = fs::temp_directory_path() / ("orvella_rr_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "a" / "gdalinfo.exe");  // a folder of that name
    fs::create_directories(root / "b");
    fs::create_directories(root / "c");
    std::ofstream(root / "c" / "gdalinfo.exe") << "x";
    std::ofstream(root / "b" / "other") << "x";
    // This relative path leads to the folder that does hold the program, so the later nullopt
    // shows that relative entries are skipped rather than searched in vain.
    const std::string rel = fs::relative(root / "c", fs::current_path()).string();
    std::vector<std::string> folders = {rel, ".", (root / "a").string(), (root / "b").string(),
                                        (root / "c").string()};
    // The relative entries, the folder named like the program in a, and b without it are all
    // passed over before c matches.
    EXPECT_EQ(find_program_in(folders, "gdalinfo.exe"), root / "c" / "gdalinfo.exe");
    std::vector<std::string> only_relative = {rel};
    EXPECT_EQ(find_program_in(only_relative, "gdalinfo.exe"), std::nullopt);
    EXPECT_EQ(find_program_in(folders, "missing.exe"), std::nullopt);
    fs::remove_all(root);
}

// A wanted name may be the bare table name or schema.table, compared without regard to ASCII case;
// the result keeps the stored spelling.
TEST(ReaderRules, DuckdbMatchTable) {
    using duckdb::DuckdbTable;
    const std::vector<DuckdbTable> tables = {{"main", "Parcels"}, {"geo", "roads"}};
    struct Case {
        std::string wanted;
        std::optional<DuckdbTable> want;
    };
    // Tables in the schema spelled exactly "main" answer to the bare name alone, so "main.parcels"
    // finds nothing, while "GEO.ROADS" and "roads" both reach the same table.
    const std::vector<Case> cases = {
        {"parcels", DuckdbTable{"main", "Parcels"}},
        {"PARCELS", DuckdbTable{"main", "Parcels"}},
        {"GEO.ROADS", DuckdbTable{"geo", "roads"}},
        {"roads", DuckdbTable{"geo", "roads"}},
        {"main.parcels", std::nullopt},
        {"geo.road", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(duckdb::match_table(tables, c.wanted), c.want) << c.wanted;
    // With a capital M the schema is no longer that special case, so the qualified name matches as
    // it does for other schemas.
    EXPECT_EQ(duckdb::match_table({{"Main", "Parcels"}}, "main.parcels"),
              (DuckdbTable{"Main", "Parcels"}));
    EXPECT_EQ(duckdb::match_table({{"Main", "Parcels"}}, "parcels"),
              (DuckdbTable{"Main", "Parcels"}));
    EXPECT_EQ(duckdb::match_table({{"main", "Parcels"}, {"geo", "roads"}}, "main.parcels"),
              std::nullopt);
    // When two schemas hold the same table name, the first in the list wins; main has no priority.
    EXPECT_EQ(duckdb::match_table({{"a", "t"}, {"main", "t"}}, "t"), (DuckdbTable{"a", "t"}));
    // Case folding stops at ASCII: ß does not become SS, and É and é stay different names.
    EXPECT_EQ(duckdb::match_table({{"main", "Straße"}}, "STRASSE"), std::nullopt);
    EXPECT_EQ(duckdb::match_table({{"main", "\xC3\x89"}}, "\xC3\xA9"), std::nullopt);
}

TEST(ReaderRules, MbtilesMetadata) {
    using mbtiles::TileDataFormat;
    // Names are trimmed and compared without case, and a name outside the known set gives Other
    // instead of an error.
    const std::vector<std::pair<std::string, TileDataFormat>> formats = {
        {" PNG ", TileDataFormat::Png}, {"jpg", TileDataFormat::Jpeg},
        {"JPEG", TileDataFormat::Jpeg}, {"webp", TileDataFormat::Webp},
        {"pbf", TileDataFormat::Pbf},   {"MVT", TileDataFormat::Pbf},
        {"", TileDataFormat::Other},    {"tiff", TileDataFormat::Other}};
    for (const auto& [text, want] : formats)
        EXPECT_EQ(mbtiles::tile_format_from_name(text), want) << text;

    // Two rows carry the key in different case, so the one under test comes first and must decide
    // the result; the 5 behind it would show up if the search went on.
    auto zoom = [](std::string value) {
        std::vector<mbtiles::MetadataRow> rows = {
            {"name", "x"}, {"MaxZoom", std::move(value)}, {"maxzoom", "5"}};
        return mbtiles::zoom_value(rows, "maxzoom");
    };
    // The value is read as a decimal number, its fraction dropped and the result held to 0..24:
    // 3.9 gives 3, -2 gives 0 and 30 gives 24.
    EXPECT_EQ(zoom("3.9"), 3);
    EXPECT_EQ(zoom(" -2 "), 0);
    EXPECT_EQ(zoom("30"), 24);
    EXPECT_EQ(zoom("1e1"), 10);
    EXPECT_EQ(zoom("abc"), std::nullopt);  // later rows are not consulted
    EXPECT_EQ(zoom("inf"), std::nullopt);
    std::vector<mbtiles::MetadataRow> none = {{"minzoom", "2"}};
    EXPECT_EQ(mbtiles::zoom_value(none, "maxzoom"), std::nullopt);
}

TEST(ReaderRules, WktCrsNode) {
    using wkt::WktNode;
    using wkt::WktValue;
    // The first projected or geographic node wins, in any letter case. The number, the compound
    // node and the vertical node are passed over, and projcrs is taken before GEOGCS because it
    // comes earlier.
    std::vector<WktValue> items = {WktValue::number(1), WktValue::node(WktNode{"COMPD_CS", {}}),
                                   WktValue::node(WktNode{"VertCRS", {}}),
                                   WktValue::node(WktNode{"projcrs", {WktValue::text("A")}}),
                                   WktValue::node(WktNode{"GEOGCS", {}})};
    auto n = wkt::find_crs_node(items);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->keyword, "projcrs");
    // A geocentric system is not accepted, even as the sole candidate.
    EXPECT_EQ(wkt::find_crs_node({WktValue::node(WktNode{"GEOCCS", {}})}), std::nullopt);
}

TEST(ReaderRules, SmallNameRules) {
    // GDB_Items goes because of its name, since rivers has the same 0.0 and stays; the lower-case
    // gdb_x is kept. Rows without a name go too, as do those whose number is 2 or NaN, while a
    // missing number is no obstacle.
    std::vector<filegdb::CatalogRow> rows = {
        {"GDB_Items", 0.0}, {"gdb_x", std::nullopt}, {std::nullopt, 0.0}, {"roads", 2.0},
        {"nan", kNaN},      {"parcels", 1.0},        {"rivers", 0.0},     {"lakes", std::nullopt}};
    EXPECT_EQ(filegdb::user_table_names(rows, 512),
              (std::vector<std::string>{"gdb_x", "parcels", "rivers", "lakes"}));
    // The second argument caps the names returned, so the scan stops after two accepted ones.
    EXPECT_EQ(filegdb::user_table_names(rows, 2), (std::vector<std::string>{"gdb_x", "parcels"}));

    const std::vector<std::string> collected = {"a", "b"};
    // The comparison is exact and repeats are kept: "A" is not "a", and both copies of "c" come
    // back.
    EXPECT_EQ(zarr::texts_not_in({"b", "c", "c", "A"}, collected),
              (std::vector<std::string>{"c", "c", "A"}));

    // The match ignores case and looks inside the name, so GeoTIFF is found before image/tiff and
    // returned as the server wrote it.
    EXPECT_EQ(
        wcs::first_tiff_format(std::vector<std::string>{"image/png", "GeoTIFF", "image/tiff"}),
        "GeoTIFF");
    EXPECT_EQ(wcs::first_tiff_format(std::vector<std::string>{"image/png"}), std::nullopt);

    const std::vector<Field> defined = {{"name", FieldType::Text, {}},
                                        {"description", FieldType::Text, {}}};
    // Case is ignored but spaces are not: NAME is already defined, while "Description " with its
    // trailing space counts as new.
    EXPECT_EQ(
        kml::new_field_names(std::vector<std::string>{"NAME", "pop", "Description ", "x"}, defined),
        (std::vector<std::string>{"pop", "Description ", "x"}));

    auto members = exports::zip_members("Roads", {{"shp", {1, 2}}, {"dbf", {3}}});
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0], (zip::ZipMember{"Roads.shp", {1, 2}}));
    EXPECT_EQ(members[1], (zip::ZipMember{"Roads.dbf", {3}}));
}

TEST(ReaderRules, NameBands) {
    auto bands = raster::name_bands({{1, 2, -9999}, {5, 5}}, -9999.0);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0].name, "Band 1");
    EXPECT_EQ(bands[1].name, "Band 2");
    EXPECT_EQ(bands[0].samples.size(), 3u);
    EXPECT_EQ(bands[0].stats.count, 2u);
    EXPECT_EQ(bands[0].stats.max, 2.0);
    // NaN equals no sample, so as a no-data value it leaves nothing out and -9999 enters the
    // statistics.
    auto no_nodata = raster::name_bands({{1, 2, -9999}}, kNaN);
    EXPECT_EQ(no_nodata[0].stats.count, 3u);
}

TEST(ReaderRules, ParquetValues) {
    using Bytes = std::vector<std::uint8_t>;
    // The third value breaks UTF-8 twice: 0xC3 lacks its continuation byte, and 0xE2 0x82 is a
    // three-byte sequence cut off at the end.
    std::vector<std::optional<Bytes>> in = {Bytes{'a', 'b'}, std::nullopt,
                                            Bytes{'x', 0xC3, 0x28, 0xE2, 0x82}};
    EXPECT_EQ(parquet::byte_values(in), in);
    auto texts = parquet::text_values(in);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "ab");
    EXPECT_EQ(texts[1], std::nullopt);
    // Each broken sequence becomes one U+FFFD, so the cut pair gives a single mark, and the "("
    // after 0xC3 survives.
    EXPECT_EQ(texts[2], "x\xEF\xBF\xBD(\xEF\xBF\xBD");
}

TEST(ReaderRules, HalfToSingle) {
    struct Case {
        std::uint16_t half;
        std::uint32_t bits;
    };
    const std::vector<Case> cases = {
        {0x0000, 0x00000000}, {0x8000, 0x80000000}, {0x3C00, 0x3F800000},
        {0xC000, 0xC0000000}, {0x7BFF, 0x477FE000},  // 65504
        {0x0001, 0x33800000},                        // smallest subnormal, 2^-24
        {0x03FF, 0x387FC000},                        // largest subnormal
        {0x7C00, 0x7F800000}, {0xFC00, 0xFF800000}, {0x7E00, 0x7FC00000},  // quiet NaN
        {0x7C01, 0x7FC02000},  // signalling NaN made quiet, payload kept high
    };
    std::vector<std::uint16_t> halves;
    for (const Case& c : cases) {
        // Bits are compared because a NaN never equals itself and -0 equals 0, which would hide a
        // lost sign or payload. For 0x7C01 the payload 1 moves up 13 bits to 0x2000 and the quiet
        // bit 0x400000 is set.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(half_to_single(c.half)), c.bits)
            << std::hex << c.half;
        halves.push_back(c.half);
    }
    EXPECT_EQ(half_to_single(halves).size(), cases.size());

    // The list conversion (the processor's instruction where it has one) gives
    // the very bits of the single conversion for every half, the odd tail
    // included.
    std::vector<std::uint16_t> every(65536 + 3);
    // An odd multiplier is a permutation modulo 65,536, so the first 65,536 entries hold each half
    // exactly once, out of order: 0, 40503, 15470 and so on. The last three repeat the start and
    // leave a remainder after any block of 4 or 8.
    for (std::size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<std::uint16_t>(i * 40503u);
    const std::vector<float> singles = half_to_single(every);
    ASSERT_EQ(singles.size(), every.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < every.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(singles[i]) !=
            std::bit_cast<std::uint32_t>(half_to_single(every[i])))
            ++differing;
    }
    EXPECT_EQ(differing, 0u);
}

// A ring is closed by repeating its first point unless the last already equals it, then dropped if
// it has fewer than four points. A and B close to three points and go, as do the single point and
// the empty ring.
TEST(ReaderRules, CloseRings) {
    const Coord A{0, 0}, B{1, 0}, C{1, 1}, N{kNaN, 0};
    auto out = close_rings({{A, B, C}, {A, B, C, A}, {A, B}, {A}, {}, {N, B, N}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (std::vector<Coord>{A, B, C, A}));
    EXPECT_EQ(out[1], (std::vector<Coord>{A, B, C, A}));
    ASSERT_EQ(out[2].size(), 4u);  // NaN never equals: the first is appended
    EXPECT_TRUE(std::isnan(out[2][3].x));
}

TEST(ReaderRules, RingOrientations) {
    const std::vector<Coord> cw = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const std::vector<Coord> ccw(cw.rbegin(), cw.rend());
    // Rings come back in order, each paired with whether it runs clockwise with y pointing up. A
    // single point and an empty ring have no area and count as clockwise; a NaN coordinate gives
    // false.
    auto out = ring_orientations({cw, ccw, {{3, 3}}, {{0, 0}, {kNaN, 1}, {1, 1}}, {}});
    ASSERT_EQ(out.size(), 5u);
    EXPECT_TRUE(out[0].second);
    EXPECT_FALSE(out[1].second);
    EXPECT_TRUE(out[2].second);
    EXPECT_FALSE(out[3].second);
    EXPECT_TRUE(out[4].second);
    EXPECT_EQ(out[1].first, ccw);
}

TEST(ReaderRules, AffineTransforms) {
    // Three rows of four numbers: the factors for x, y and z, then the shift, so index 3 is the
    // shift along x.
    const Affine3x4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const std::vector<Point3> pts = {{1, 2, 3}, {-4, 5, 6}};
    EXPECT_EQ(transform_points_3d(pts, identity), pts);
    Affine3x4 shift = identity;
    shift[3] = 10;
    EXPECT_EQ(transform_points_3d(pts, shift), (std::vector<Point3>{{11, 2, 3}, {6, 5, 6}}));
    EXPECT_TRUE(transform_points_3d({}, shift).empty());
    // The rows mean x' = y, y' = x and z' = 2z + 1, so (1, 2, 3) becomes (2, 1, 7).
    const Affine3x4 mix = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 2, 1};
    std::vector<std::vector<Point3>> parts = {{{1, 2, 3}}, {}};
    // Parts are changed in place, and an empty part keeps its slot so that the others keep their
    // index.
    transform_parts(parts, mix);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(parts[1].empty());
    EXPECT_EQ(parts[0][0], (Point3{2, 1, 7}));
}

// Ranges are half-open. With false as its last member a request is widened to whole 65,536-byte
// blocks, with true it is taken as it stands; a known length then cuts off the end.
TEST(ReaderRules, RequestRanges) {
    using remote::ByteRange;
    using remote::ReadRequest;
    struct Case {
        ReadRequest req;
        std::optional<std::uint64_t> len;
        std::vector<ByteRange> want;
    };
    // Widened, the empty request at 70000 still fetches its block, whereas the empty exact one at
    // 5 asks for nothing. A request that starts at the known length likewise gives none when
    // exact, but the block before the end when widened.
    const std::vector<Case> cases = {
        {{1, 100, 200, false}, std::nullopt, {{0, 65536}}},
        {{1, 100, 200, false}, 150, {{0, 150}}},
        {{1, 70000, 70000, false}, std::nullopt, {{65536, 131072}}},
        {{1, 5, 5, true}, std::nullopt, {}},
        {{1, 100, 300, true}, 100, {}},
        {{1, 100000, 100010, false}, 100000, {{65536, 100000}}},
        {{1, 100, 300, true}, std::nullopt, {{100, 300}}},
        {{1, 0, kMaxU64 - 5, false}, std::nullopt, {{0, kMaxU64}}},
        {{1, 0, kMaxU64 / 65536 * 65536, false}, std::nullopt, {{0, kMaxU64 / 65536 * 65536}}},
    };
    for (const Case& c : cases) {
        // In the last two rows, rounding the end up must stop at the largest 64-bit value instead
        // of wrapping to 0, and an end already on a block boundary must not gain another block.
        EXPECT_EQ(remote::request_ranges({c.req}, c.len), c.want)
            << c.req.start << ".." << c.req.end;
    }
    // Order is kept across requests.
    auto two = remote::request_ranges({{1, 200000, 200001, true}, {2, 10, 20, true}}, std::nullopt);
    EXPECT_EQ(two, (std::vector<ByteRange>{{200000, 200001}, {10, 20}}));
}

// Items are cut into runs of 32, the last one shorter, and each is paired with its original
// position so that the two lists can be put back in order later.
TEST(ReaderRules, SplitRuns) {
    std::vector<std::uint64_t> items(100);
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = 1000 + i;
    auto [chosen, rest] = fgb::split_runs(items, 0, 2);
    // Runs 0 and 2 are chosen; runs 1 and 3 (positions 96..99) are not.
    ASSERT_EQ(chosen.size(), 64u);
    ASSERT_EQ(rest.size(), 36u);
    EXPECT_EQ(chosen[31], (std::pair<std::uint64_t, std::uint64_t>{31, 1031}));
    // Run 1 is skipped, so the entry after position 31 is position 64.
    EXPECT_EQ(chosen[32], (std::pair<std::uint64_t, std::uint64_t>{64, 1064}));
    EXPECT_EQ(rest.front(), (std::pair<std::uint64_t, std::uint64_t>{32, 1032}));
    EXPECT_EQ(rest[31], (std::pair<std::uint64_t, std::uint64_t>{63, 1063}));
    EXPECT_EQ(rest.back(), (std::pair<std::uint64_t, std::uint64_t>{99, 1099}));
    // With 32 as the second argument neither item is chosen; both must still appear in the rest,
    // since no item may be lost.
    auto [c2, r2] = fgb::split_runs({7, 8}, 32, 2);
    EXPECT_TRUE(c2.empty());
    EXPECT_EQ(r2.size(), 2u);
}

// Each slot names a cell index and a type, so the result has one value per slot and not per cell.
TEST(ReaderRules, DelimitedRecordValues) {
    const std::vector<csv::FieldSlot> fields = {
        {0, FieldType::Text}, {1, FieldType::Text}, {2, FieldType::Integer}, {5, FieldType::Text}};
    const std::vector<std::string> cells = {"'=SUM(A1)", "'abc", " 42 "};
    auto v = csv::record_values(cells, fields);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], Value::text("=SUM(A1)"));
    EXPECT_EQ(v[1], Value::text("'abc"));
    EXPECT_EQ(v[2], Value::integer(42));
    // Slot 5 lies past the three cells of this record and reads like an empty cell.
    EXPECT_EQ(v[3], Value::parse_typed("", FieldType::Text));
    const std::vector<std::string> guarded = {"'-1", "'@x", "'\tx", "'"};
    auto g = csv::record_values(guarded, std::vector<csv::FieldSlot>{{0, FieldType::Text},
                                                                     {1, FieldType::Text},
                                                                     {2, FieldType::Text},
                                                                     {3, FieldType::Text}});
    EXPECT_EQ(g[0], Value::text("-1"));
    EXPECT_EQ(g[1], Value::text("@x"));
    EXPECT_EQ(g[2], Value::parse_typed("\tx", FieldType::Text));  // the reading trims the tab
    // A lone apostrophe guards nothing, so it is kept as text.
    EXPECT_EQ(g[3], Value::text("'"));
    // Only the guard before +, -, =, @, tab and carriage return goes; the
    // rest of the cell is then read as the field's type.
    const std::vector<std::pair<std::string, Value>> rows = {
        {"'+1", Value::text("+1")},    {"'\rx", Value::parse_typed("\rx", FieldType::Text)},
        {"'#x", Value::text("'#x")},   {"''=x", Value::text("''=x")},
        {"' =x", Value::text("' =x")},
    };
    for (const auto& [cell, want] : rows) {
        const std::vector<std::string> one = {cell};
        EXPECT_EQ(csv::record_values(one, std::vector<csv::FieldSlot>{{0, FieldType::Text}})[0],
                  want)
            << cell;
    }
    // The guard goes before the type is applied; otherwise "'-7" would not read as an integer.
    const std::vector<std::string> num = {"'-7"};
    EXPECT_EQ(csv::record_values(num, std::vector<csv::FieldSlot>{{0, FieldType::Integer}})[0],
              Value::integer(-7));
}

// Ids, types and role indexes are parallel lists joined by position, and the number of members is
// capped at 100,000, one below the length used here.
TEST(ReaderRules, OsmPieces) {
    std::vector<std::int64_t> ids(100001, 7);
    std::vector<std::int32_t> types(100001, 1), roles(100001, 1);
    roles[1] = 9;
    roles[2] = -1;
    const std::vector<std::string> strings = {"", "outer"};
    auto m = osm::relation_members(ids, types, roles, strings);
    ASSERT_EQ(m.size(), 100000u);
    EXPECT_EQ(m[0], (osm::RelationMember{7, 1, "outer"}));
    // Role indexes 9 and -1 point outside the two strings and give an empty role; the member
    // itself is kept so that later ones do not shift.
    EXPECT_EQ(m[1].role, "");
    EXPECT_EQ(m[2].role, "");
    // The shortest list sets the count, so one type yields one member.
    EXPECT_EQ(osm::relation_members(ids, std::vector<std::int32_t>{1}, roles, strings).size(), 1u);
}

TEST(ReaderRules, FileGdbPieces) {
    std::vector<std::uint8_t> guid(16);
    for (std::uint8_t i = 0; i < 16; ++i) guid[i] = i == 15 ? 0xAB : i;
    // The index list picks the bytes and their order, which lets a caller undo little-endian
    // fields; each byte becomes two upper-case digits.
    EXPECT_EQ(filegdb::guid_hex(guid, std::vector<std::size_t>{3, 2, 1, 0}), "03020100");
    EXPECT_EQ(filegdb::guid_hex(guid, std::vector<std::size_t>{15}), "AB");
    // An index past the last byte is skipped without a placeholder, so the text just gets shorter.
    // The same holds below for a span of two bytes, where only index 1 remains.
    EXPECT_EQ(filegdb::guid_hex(guid, std::vector<std::size_t>{16, 17}), "");
    EXPECT_EQ(
        filegdb::guid_hex(
            guid, std::vector<std::size_t>{0, 99, 15, std::numeric_limits<std::size_t>::max()}),
        "00AB");
    EXPECT_EQ(filegdb::guid_hex(std::span(guid).first(2), std::vector<std::size_t>{1, 2, 15}),
              "01");

    std::vector<Point3> pts;
    for (int i = 0; i < 5; ++i) pts.push_back({double(i), double(i * 10), 0});
    // A window of three points moves on by one each time, so five points give triangles starting
    // at 0, 1 and 2. The rings stay open and z is dropped.
    auto strip = filegdb::strip_polygons(pts, 3, 3);
    ASSERT_EQ(strip.size(), 3u);
    EXPECT_EQ(strip[2], (orvella::geom::Polygon{{{2, 20}, {3, 30}, {4, 40}}}));
    EXPECT_TRUE(filegdb::strip_polygons(std::span(pts).first(2), 3, 1).empty());
    // Here triples do not overlap: five points hold one full triple, and the two left over are
    // ignored although two triangles were asked for.
    auto tri = filegdb::triangle_polygons(pts, 2);  // only one full triple exists
    ASSERT_EQ(tri.size(), 1u);
    EXPECT_EQ(tri[0], (orvella::geom::Polygon{{{0, 0}, {1, 10}, {2, 20}}}));
    EXPECT_TRUE(filegdb::triangle_polygons(pts, 0).empty());
    // The last argument is an upper bound, so the largest value yields what the points allow. The
    // next call passes it as the window size, where adding it to an index would wrap.
    EXPECT_EQ(filegdb::strip_polygons(pts, 3, std::numeric_limits<std::size_t>::max()).size(), 3u);
    EXPECT_TRUE(filegdb::strip_polygons(pts, std::numeric_limits<std::size_t>::max(), 5).empty());
    EXPECT_EQ(filegdb::triangle_polygons(pts, std::numeric_limits<std::size_t>::max()).size(), 1u);
}

// Pairs are read from a start index, and the result is all or nothing: too few tokens or a single
// bad number gives none rather than a shorter list.
TEST(ReaderRules, MifPairsWidthsAndNames) {
    const std::vector<std::string_view> t = {"x", "1", "2", "3"};
    EXPECT_EQ(mif::coordinate_pairs(t, 1, 1), (std::vector<Coord>{{1, 2}}));
    // Two pairs need four tokens, but only three remain from index 1.
    EXPECT_EQ(mif::coordinate_pairs(t, 1, 2), std::nullopt);
    EXPECT_EQ(mif::coordinate_pairs(std::vector<std::string_view>{"1", "inf"}, 0, 1), std::nullopt);
    EXPECT_EQ(mif::coordinate_pairs(std::vector<std::string_view>{"1", "b"}, 0, 1), std::nullopt);
    EXPECT_EQ(mif::coordinate_pairs(t, 1, std::numeric_limits<std::size_t>::max()), std::nullopt);
    // Asking for zero pairs succeeds with an empty list even when the start lies past the end;
    // asking for one from there fails.
    EXPECT_EQ(mif::coordinate_pairs(t, 99, 0), (std::vector<Coord>{}));
    const std::vector<std::string_view> three = {"1", "2", "3"};
    EXPECT_EQ(mif::coordinate_pairs(three, 0, 2), std::nullopt);
    EXPECT_EQ(mif::coordinate_pairs(three, 99, 1), std::nullopt);
    // A token must be a finite decimal number in full: 1e400 exceeds the range of a double, and
    // hexadecimal and a decimal comma are refused.
    for (const char* bad : {"nan", "-inf", "1e400", "", "0x10", "1,5"})
        EXPECT_EQ(mif::coordinate_pairs(std::vector<std::string_view>{"1", "2", "3", bad}, 0, 2),
                  std::nullopt)
            << bad;
    EXPECT_EQ(mif::coordinate_pairs(std::vector<std::string_view>{"-1.5", "2e3", ".5", "4"}, 0, 2),
              (std::vector<Coord>{{-1.5, 2000}, {0.5, 4}}));

    std::vector<Feature> fs(3);
    fs[0].attrs = {Value::integer(7)};
    fs[1].attrs = {Value::text("h\xC3\xA9llo")};
    // Width is counted in UTF-8 bytes, not letters: é takes two, so the five letters need 6. The
    // last argument is a minimum width.
    EXPECT_EQ(shp::text_field_width(fs, 0, 0), 6u);
    EXPECT_EQ(shp::text_field_width(fs, 0, 10), 10u);
    fs[2].attrs = {Value::null()};
    EXPECT_EQ(shp::text_field_width(std::span(fs).subspan(2), 0, 0), 6u);  // "<Null>"

    // Only ASCII letters and digits remain, in upper case, so spellings that differ in spaces or
    // punctuation compare equal. Accented letters vanish instead of being replaced, and a name of
    // separators alone becomes empty.
    EXPECT_EQ(crs::normalize_name("WGS 84 / UTM zone 33N"), "WGS84UTMZONE33N");
    EXPECT_EQ(crs::normalize_name("R\xC3\xA9seau"), "RSEAU");
    EXPECT_EQ(crs::normalize_name("D_North_American_1983 (\xCE\xA9)"), "DNORTHAMERICAN1983");
    EXPECT_EQ(crs::normalize_name(" -_/.()"), "");
}
