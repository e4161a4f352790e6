// Steps of the file geodatabase reader: point lists cut into parts, ring
// orientation and winding, optional file reads, the coordinate systems of
// GDB_Items and the names of a table's fields.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "data/filegdb/filegdb.hpp"
#include "data/filegdb/shape.hpp"
#include "data/filegdb/table.hpp"
#include "gdb_writer.hpp"
#include "temp_dir.hpp"

namespace orvella {
namespace {

namespace fg = data::filegdb;
namespace w = tests::gdbw;
using data::DataError;
using P3 = data::Point3;
using V = data::Value;

std::span<const std::uint8_t> fgs_bytes(const w::Bytes& b) {
    return {b.data(), b.size()};
}

TEST(FileGdbPoints, SplitByCounts) {
    const std::vector<geom::Coord> p = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    const auto run = [&](std::size_t from, std::size_t to) {
        return std::vector<geom::Coord>(p.begin() + static_cast<std::ptrdiff_t>(from),
                                        p.begin() + static_cast<std::ptrdiff_t>(to));
    };
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::vector<std::uint64_t> counts;
        std::vector<std::vector<geom::Coord>> parts;
    } cases[] = {
        {{2, 3, 1}, {run(0, 2), run(2, 5), run(5, 6)}},
        {{2, 1}, {run(0, 2), run(2, 3)}},             // the rest belongs to no part
        {{4, 9, 1}, {run(0, 4), run(4, 6)}},          // cut at the end; later counts give nothing
        {{0, 2, 0, 1}, {run(0, 2), run(2, 3)}},       // counts of 0 add no part
        {{}, {}},                                     // no counts, no parts
        {{1, kHuge, kHuge}, {run(0, 1), run(1, 6)}},  // sums saturate instead of wrapping
        {{kHuge - 1, 3}, {run(0, 6)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fg::points::split_by_counts(p, c.counts), c.parts) << c.counts.size();
    }
    // The three-coordinate form cuts the same way.
    const std::vector<P3> p3 = {{0, 0, 7}, {1, 1, 8}, {2, 2, 9}};
    EXPECT_EQ(fg::points::split_by_counts(p3, std::vector<std::uint64_t>{1, 0, 5}),
              (std::vector<fg::Ring3>{{{0, 0, 7}}, {{1, 1, 8}, {2, 2, 9}}}));
}

TEST(FileGdbRings, RingWithOrientation) {
    const geom::Ring ccw = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const geom::Ring cw(ccw.rbegin(), ccw.rend());
    auto a = fg::ring_with_orientation(ccw);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->first, ccw);
    EXPECT_FALSE(a->second);
    auto b = fg::ring_with_orientation(cw);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->second);
    // An open ring is closed back to its first point for the sum.
    auto open = fg::ring_with_orientation({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->second);
    // Dropped: points on one line, a NaN or an infinite coordinate, too few points.
    const std::vector<geom::Ring> dropped = {{{0, 0}, {1, 1}, {2, 2}, {0, 0}},
                                             {{0, 0}, {NAN, 1}, {1, 0}, {0, 0}},
                                             {{0, 0}, {INFINITY, 1}, {1, 0}, {0, 0}},
                                             {{3, 3}},
                                             {}};
    for (const auto& r : dropped) EXPECT_FALSE(fg::ring_with_orientation(r)) << r.size();
}

TEST(FileGdbRings, WindingOrderAndOrientedRing) {
    using WO = fg::WindingOrder;
    const geom::Ring ccw = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const geom::Ring cw(ccw.rbegin(), ccw.rend());
    // A figure of eight has no area, but its smallest vertex turns left.
    const geom::Ring eight = {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {0, 0}};
    // Repeated points beside the smallest vertex are passed over.
    const geom::Ring repeats = {{0, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {0, 0}};
    // Nearly on one line: plain floating-point arithmetic finds these three
    // points collinear, the exact test finds them turning left.
    const geom::Coord p{0.5, 0.5 + std::ldexp(1.0, -53)};
    const geom::Ring near_line = {p, {12, 12}, {24, 24}, p};
    const struct {
        geom::Ring ring;
        std::optional<WO> order;
    } cases[] = {
        {ccw, WO::CounterClockwise},
        {cw, WO::Clockwise},
        {eight, WO::CounterClockwise},
        {repeats, WO::CounterClockwise},
        {near_line, WO::CounterClockwise},
        {{{0, 0}, {1, 1}, {2, 2}, {0, 0}}, std::nullopt},  // collinear
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, std::nullopt},  // not closed
        {{{0, 0}, {1, 0}, {0, 0}}, std::nullopt},          // fewer than four points
        {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, std::nullopt},  // one point repeated
    };
    for (const auto& c : cases) EXPECT_EQ(fg::winding_order(c.ring), c.order) << c.ring.size();

    EXPECT_EQ(fg::oriented_ring(cw, true), ccw);
    EXPECT_EQ(fg::oriented_ring(ccw, true), ccw);
    EXPECT_EQ(fg::oriented_ring(ccw, false), cw);
    EXPECT_EQ(fg::oriented_ring(eight, false), geom::Ring(eight.rbegin(), eight.rend()));
    // Without a winding order the ring is copied as it is.
    const geom::Ring open = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    EXPECT_EQ(fg::oriented_ring(open, true), open);
}

TEST(FileGdbRings, FootprintsOrientRingsByTheirWinding) {
    // A flat face whose outline is listed clockwise comes out counter-clockwise,
    // closed; its counter-clockwise hole comes out clockwise.
    const fg::Face roof = {{{0, 0, 1}, {0, 4, 1}, {4, 4, 1}, {4, 0, 1}},
                           {{1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {1, 2, 1}}};
    const auto poly = fg::face_footprint(roof, 4.0);
    ASSERT_TRUE(poly);
    ASSERT_EQ(poly->size(), 2u);
    EXPECT_EQ(fg::winding_order((*poly)[0]), fg::WindingOrder::CounterClockwise);
    EXPECT_EQ(fg::winding_order((*poly)[1]), fg::WindingOrder::Clockwise);
    EXPECT_EQ((*poly)[0].size(), 5u);
    // Faces seen edge-on or as slivers give nothing.
    EXPECT_FALSE(fg::face_footprint(fg::Face{}, 1.0));
    EXPECT_FALSE(fg::face_footprint(fg::Face{{{0, 0, 0}, {1, 0, 0}}}, 1.0));
    EXPECT_FALSE(fg::face_footprint(fg::Face{{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, 1.0));
}

TEST(FileGdbOptionalFile, MissingLargeAndUnreadableFiles) {
    tests::TempDir dir;
    const std::string folder = dir.dir.string();
    EXPECT_EQ(fg::kMaxFileBytes, std::uint64_t{1} << 31);

    auto missing = fg::read_optional_file(folder, "a00000009.gdbtable");
    ASSERT_TRUE(missing) << missing.error().to_text();
    EXPECT_FALSE(*missing);
    // Inside a path that is no folder the file is missing too.
    dir.put("plain", "x");
    auto under_file = fg::read_optional_file(folder + "/plain", "a.gdbtable");
    ASSERT_TRUE(under_file);
    EXPECT_FALSE(*under_file);

    dir.put("t.gdbtable", "0123456789");
    auto whole = fg::read_optional_file(folder, "t.gdbtable", 10);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(*whole);
    EXPECT_EQ(**whole, "0123456789");
    auto over = fg::read_optional_file(folder, "t.gdbtable", 9);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(),
              DataError::unsupported_file_type("t.gdbtable is too large to read here"));

    // One byte over the real limit is refused from its size alone (the file
    // is sparse: nothing is written or read).
    const auto big = dir.dir / "big.gdbtable";
    dir.put("big.gdbtable", "");
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(fg::kMaxFileBytes + 1)), 0);
    auto refused = fg::read_optional_file(folder, "big.gdbtable");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), DataError::Kind::UnsupportedFileType);
    EXPECT_TRUE(refused.error().text().ends_with(" is too large to read here"));
    // The folder callback reads through it.
    EXPECT_EQ(fg::folder_access(folder)("big.gdbtable").error(), refused.error());
    EXPECT_EQ(**fg::folder_access(folder)("t.gdbtable"), "0123456789");

    // A name that is a folder cannot be read: an input/output failure.
    std::filesystem::create_directories(dir.dir / "sub.gdbtable");
    auto folder_name = fg::read_optional_file(folder, "sub.gdbtable");
    ASSERT_FALSE(folder_name);
    EXPECT_EQ(folder_name.error().kind(), DataError::Kind::Io);
}

// A GDB_Items table with the given field names, one row per definition.
w::Table fgs_items(const std::string& name_field, const std::string& definition_field,
                   const std::vector<std::pair<std::string, std::string>>& rows) {
    w::TableSpec spec;
    spec.fields = {{"OBJECTID", 6, false}, {name_field, 4}, {definition_field, 12}};
    std::vector<std::optional<w::Bytes>> bodies;
    for (const auto& [name, def] : rows)
        bodies.push_back(w::RowBody(2).text(name).text(def).bytes());
    return w::make_table(spec, bodies);
}

TEST(FileGdbItems, ReadItemsAndItemWkids) {
    tests::TempDir dir;
    const auto folder = dir.dir / "items.gdb";
    std::filesystem::create_directories(folder);
    const fg::FileAccess files = fg::folder_access(folder.string());
    const fg::CatalogEntry entry{"GDB_Items", 2, std::nullopt};
    const auto write = [&](const w::Table& t) {
        w::write_table_files(folder, 2, t, w::make_index(t.offsets));
    };

    // Field names in capitals are found; LatestWKID wins over WKID; an item
    // naming neither is left out.
    write(fgs_items("NAME", "DEFINITION",
                    {{"roads", "<x><WKID>102100</WKID><LatestWKID>3857</LatestWKID></x>"},
                     {"plain", "<x>no system</x>"},
                     {"nz", "<WKID> 2193 </WKID>"}}));
    auto read = fg::read_items(files, entry);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<fg::Item>{{"roads", 3857}, {"nz", 2193}}));

    // item_wkids over the rows of the same table.
    const w::Table t = fgs_items("Name", "Definition",
                                 {{"a", "<WKID>4326</WKID><LatestWKID>3857</LatestWKID>"},
                                  {"b", "<LatestWKID>x</LatestWKID><WKID>27700</WKID>"},
                                  {"c", ""}});
    auto header = fg::read_table_header(fgs_bytes(t.table));
    ASSERT_TRUE(header) << header.error().to_text();
    auto index = w::make_index(t.offsets);
    auto rows = fg::read_row_index(fgs_bytes(index));
    ASSERT_TRUE(rows);
    EXPECT_EQ(fg::item_wkids(*header, fgs_bytes(t.table), *rows, 1, 2),
              (std::vector<fg::Item>{{"a", 3857}, {"b", 27700}}));
    // A row whose bytes lie past the table's end does not read and is left out.
    std::vector<fg::RowEntry> with_bad = *rows;
    with_bad.insert(with_bad.begin(), fg::RowEntry{9, t.table.size() + 100});
    EXPECT_EQ(fg::item_wkids(*header, fgs_bytes(t.table), with_bad, 1, 2).size(), 2u);

    // No Definition field: an empty list.
    write(fgs_items("Name", "Text", {{"roads", "<WKID>3857</WKID>"}}));
    read = fg::read_items(files, entry);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());

    // A damaged table file: an empty list.
    dir.put("items.gdb/a00000002.gdbtable", "not a table");
    read = fg::read_items(files, entry);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());

    // A missing row index: nothing.
    write(fgs_items("Name", "Definition", {{"roads", "<WKID>3857</WKID>"}}));
    ASSERT_TRUE(fg::read_items(files, entry));
    std::filesystem::remove(folder / "a00000002.gdbtablx");
    EXPECT_FALSE(fg::read_items(files, entry));
}

TEST(FileGdbFields, NamesNoEarlierFieldHas) {
    // NAME, Name and Name_1 in one table: the second NAME is renamed past the
    // names taken, ASCII case ignored.
    w::TableSpec spec;
    spec.fields = {{"OBJECTID", 6, false}, {"NAME", 4}, {"Name_1", 4}, {"Name", 4}, {"name", 4}};
    const w::Table t =
        w::make_table(spec, {w::RowBody(4).text("a").text("b").text("c").text("d").bytes()});
    const auto index = w::make_index(t.offsets);
    auto read = fg::read_table("names", fgs_bytes(t.table), fgs_bytes(index), std::nullopt);
    ASSERT_TRUE(read) << read.error().to_text();
    ASSERT_TRUE(*read);
    std::vector<std::string> names;
    for (const auto& f : (*read)->dataset.fields) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"OBJECTID", "NAME", "Name_1", "Name_2", "name_3"}));
    EXPECT_EQ(
        (*read)->dataset.features()[0].attrs,
        (std::vector<V>{V::integer(1), V::text("a"), V::text("b"), V::text("c"), V::text("d")}));

    const std::vector<data::Field> fields = {{"NAME", data::FieldType::Text, {}},
                                             {"Name_1", data::FieldType::Text, {}}};
    EXPECT_EQ(fg::unique_field_name(fields, "Name"), "Name_2");
    EXPECT_EQ(fg::unique_field_name(fields, "other"), "other");
    std::vector<data::Field> full = {{"x", data::FieldType::Text, {}}};
    for (int i = 1; i <= 99; ++i)
        full.push_back({"X_" + std::to_string(i), data::FieldType::Text, {}});
    EXPECT_EQ(fg::unique_field_name(full, "x"), "x");
}

}  // namespace
}  // namespace orvella
