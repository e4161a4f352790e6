// The whole-set shapefile read walked in parallel blocks and through windows
// of its files, beside the read of the whole files one record after another:
// the same dataset and the same warnings on sets holding every kind of
// record, damage included, and on a large set GDAL wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "data/shp/random_polygons.hpp"
#include "data/shp/shp.hpp"
#include "data/shp/shp_internal.hpp"
#include "data/shp/shp_set_builder.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace shp_whole_read_test {

namespace data = orvella::data;
namespace shp = orvella::data::shp;
using orvella::tests::TempDir;
using namespace orvella::tests::shp_sets;

// Overwrites four bytes with a big-endian number, as .shx entries hold them.
void set_be32(Bytes& b, std::size_t at, std::int32_t v) {
    // The highest byte goes first: shifts of 24, 16, 8 and 0 bits. The cast to unsigned gives a
    // negative number its two's complement bytes, so -5 is stored as FF FF FF FB. The caller must
    // leave four bytes from `at` on, as the indexing is unchecked.
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(std::uint32_t(v) >> (8 * (3 - i)));
}

// A mixed set of `n` records: every shape type the reader takes, null shapes,
// unreadable records and MultiPatch records, beside rows of every common
// letter, some of them unreadable. `whole_ratio` keeps the ratio column whole
// so that it settles as Integer.
shp::ShpParts mixed_set(std::size_t n, std::size_t rows, bool whole_ratio) {
    // The seed is fixed, so within one build the same arguments give the same set, and a failure
    // can be run again.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> at(-170, 170);
    std::vector<Bytes> records;
    std::vector<Row> table;
    for (std::size_t i = 0; i < n; ++i) {
        // Both coordinates are drawn before the kind is chosen, two draws per record, so changing
        // what one kind writes leaves the places of the other records alone. Halving y keeps it
        // within -85 to 85.
        const double x = std::round(at(rng) * 1000) / 1000,
                     y = std::round(at(rng) / 2 * 1000) / 1000;
        // The kinds repeat every nine records, so even a short run of the set meets each of them.
        switch (i % 9) {
            case 0:
                records.push_back(point(x, y));
                break;
            case 1:
                records.push_back(parts_record(
                    5, {{{x, y}, {x, y + 0.5}, {x + 0.5, y + 0.5}, {x + 0.5, y}, {x, y}}}));
                break;
            // Ring direction tells the roles apart in a shapefile: the first and third rings run
            // clockwise and are outer rings, the second runs counterclockwise and is the hole of
            // the first.
            case 2:
                // A square with a hole, and a second square beside it.
                records.push_back(parts_record(
                    5, {{{x, y}, {x, y + 2}, {x + 2, y + 2}, {x + 2, y}, {x, y}},
                        {{x + 0.5, y + 0.5}, {x + 1, y + 0.5}, {x + 1, y + 1}, {x + 0.5, y + 0.5}},
                        {{x + 3, y}, {x + 3, y + 1}, {x + 4, y + 1}, {x + 3, y}}}));
                break;
            case 3:
                records.push_back(parts_record(3, {{{x, y}, {x + 1, y + 1}, {x + 2, y}}}));
                break;
            case 4:
                records.push_back(multipoint({{x, y}, {x + 1, y}}));
                break;
            case 5:
                records.push_back(null_shape());
                break;
            // Even indices such as 6 give a record of two bytes, too short for the four-byte shape
            // type. Odd ones such as 15 give a full point record whose type is 99.
            case 6: {
                Bytes unknown = point(x, y);
                unknown[0] = 99;
                records.push_back(i % 2 ? unknown : Bytes{1, 0});
                break;
            }
            case 7: {
                Bytes multipatch(44, 0);
                multipatch[0] = 31;
                records.push_back(multipatch);
                break;
            }
            default:
                records.push_back(parts_record(15, {{{x, y}, {x, y + 1}, {x + 1, y}, {x, y}}}));
                break;
        }
    }
    // Rows are made independently of the records, so `rows` may fall short of `n` or go past it.
    for (std::size_t i = 0; i < rows; ++i) {
        // Fractions are eighths written with six decimals: 49 / 8 becomes "6.125000", eight
        // characters, which fits the column width of 9.
        const std::string ratio =
            whole_ratio ? std::to_string(i % 50) : std::to_string(double(i % 50) / 8);
        // Every 37th row holds a number that does not read.
        const std::string count = i % 37 == 36 ? "x1" : std::to_string(int(i) - 40);
        // The blanks and odd values come at periods of 3, 4, 5 and 6 rows, so they meet in
        // changing combinations along the table.
        table.push_back(Row{{"name " + std::to_string(i % 13) + (i % 5 ? "" : "  "), count, ratio,
                             i % 4 ? "12.5" : "", i % 3 ? "T" : "?", i % 6 ? "20240307" : ""},
                            false});
    }
    const std::vector<Column> columns = {{"name", 'C', 12},    {"count", 'N', 6},
                                         {"ratio", 'N', 9, 3}, {"single", 'F', 8, 2},
                                         {"flag", 'L', 1},     {"day", 'D', 8}};
    // The .shp and .shx bytes come from one call, so their offsets agree until a test damages
    // them. The projection is left unset for the caller to fill.
    auto files = shp_files(Header{5}, records);
    shp::ShpParts p;
    p.shp = std::move(files.shp);
    p.shx = std::move(files.shx);
    p.dbf = dbf_bytes(columns, table, 0x57);
    return p;
}

// Two reads of one set agree in every part of the dataset and the warnings.
void expect_same_read(const shp::ShpReadResult& got, const shp::ShpReadResult& want) {
    EXPECT_EQ(got.warnings, want.warnings);
    EXPECT_EQ(got.dataset.fields, want.dataset.fields);
    EXPECT_EQ(got.dataset.geometry_type, want.dataset.geometry_type);
    EXPECT_EQ(got.dataset.crs, want.dataset.crs);
    EXPECT_EQ(got.dataset.crs_incomplete, want.dataset.crs_incomplete);
    EXPECT_EQ(got.dataset.extent(), want.dataset.extent());
    // The count is fatal because the loop below indexes both datasets up to `want`'s count. It
    // ends only this helper; the calling test goes on to its next combination.
    ASSERT_EQ(got.dataset.feature_count(), want.dataset.feature_count());
    for (std::size_t i = 0; i < want.dataset.feature_count(); ++i)
        ASSERT_EQ(got.dataset.features()[i], want.dataset.features()[i]) << "feature " << i;
}

TEST(ShpWholeRead, BlocksGiveTheDatasetOfTheReadInOrder) {
    struct Case {
        const char* what;
        std::size_t records;
        std::size_t rows;
        bool whole_ratio;
        bool shx;
        std::optional<std::string> prj;
        void (*damage)(shp::ShpParts&);
    };
    // Damage functions are lambdas without captures, so they convert to the plain function
    // pointer, and null means an undamaged set. Those writing through `p.shx` belong to cases that
    // keep the .shx, as the optional is empty in the others.
    const Case cases[] = {
        {"rows for every shape, .shx order", 3000, 3000, false, true, std::nullopt, nullptr},
        {"file order, whole ratios", 3000, 3000, true, false, std::nullopt, nullptr},
        {"the rows run out first", 3000, 1700, false, true, std::nullopt, nullptr},
        {"more rows than shapes", 900, 2000, true, true, std::nullopt, nullptr},
        {"Web Mercator", 2000, 2000, false, true, "PROJCS[\"WGS 84 / Pseudo-Mercator\"]", nullptr},
        {"a .shx entry out of the file and a cut last record", 2500, 2500, false, true,
         std::nullopt,
         [](shp::ShpParts& p) {
             // Entries follow a 100-byte header, eight bytes each with the offset first, so byte
             // 180 is the offset of entry 10.
             set_be32(*p.shx, 100 + 8 * 10, -5);
             p.shp.resize(p.shp.size() - 3);
         }},
        {"a cut record in file order", 2500, 2500, false, false, std::nullopt,
         [](shp::ShpParts& p) { p.shp.resize(p.shp.size() / 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shp::ShpParts parts = mixed_set(c.records, c.rows, c.whole_ratio);
        if (!c.shx) parts.shx.reset();
        parts.prj = c.prj;
        if (c.damage) c.damage(parts);
        auto in_order = shp::read_parts_in_blocks(parts, "layer", std::nullopt, 0);
        ASSERT_TRUE(in_order) << in_order.error().to_text();
        const data::Dataset& want = in_order->dataset;
        // Two nearly empty datasets would agree trivially, so the reference must hold features,
        // and warnings too, before the comparison means anything.
        ASSERT_GT(want.feature_count(), 100u);
        EXPECT_FALSE(in_order->warnings.empty());
        // Block size 7 shares no factor with the nine-record cycle of mixed_set, so block edges
        // fall on every kind. 16384 exceeds the largest set, 3000 records, and leaves a single
        // block.
        for (const std::size_t block : {1, 7, 300, 16384}) {
            SCOPED_TRACE("blocks of " + std::to_string(block));
            auto blocks = shp::read_parts_in_blocks(parts, "layer", std::nullopt, block);
            ASSERT_TRUE(blocks) << blocks.error().to_text();
            expect_same_read(*blocks, *in_order);
        }
    }
}

TEST(ShpWholeRead, WindowsOfTheFilesGiveTheReadOfTheWholeFiles) {
    struct Case {
        const char* what;
        bool shx;
        std::size_t rows;
        void (*damage)(shp::ShpParts&);
    };
    const Case cases[] = {
        {".shx order", true, 2000, nullptr},
        {"file order", false, 2000, nullptr},
        {"the rows run out first", true, 1100, nullptr},
        {"a .shx entry out of the file and entries back to the start", true, 2000,
         [](shp::ShpParts& p) {
             // Entry 10 lies outside the ten entries copied below, so exactly one entry holds the
             // bad offset.
             set_be32(*p.shx, 100 + 8 * 10, -5);
             // Entries 20 to 29 lead back to records 0 to 9.
             for (int i = 0; i < 10; ++i)
                 std::copy_n(p.shx->begin() + 100 + 8 * i, 8, p.shx->begin() + 100 + 8 * (20 + i));
         }},
        {"entries jumping between the first and the last record", true, 2000,
         [](shp::ShpParts& p) {
             // Windows sent back and forth read far more than the files hold:
             // the read gives them up for the files read whole.
             const std::size_t entries = (p.shx->size() - 100) / 8;
             // The first and last entries are the sources and are never overwritten. Those between
             // alternate: entry 1 leads to the last record, entry 2 to the first.
             for (std::size_t i = 1; i + 1 < entries; ++i)
                 std::copy_n(p.shx->begin() + 100 + 8 * (i % 2 ? entries - 1 : 0), 8,
                             p.shx->begin() + 100 + 8 * i);
         }},
        {"a cut record in file order", false, 2000,
         [](shp::ShpParts& p) { p.shp.resize(p.shp.size() * 2 / 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shp::ShpParts parts = mixed_set(2000, c.rows, false);
        if (!c.shx) parts.shx.reset();
        if (c.damage) c.damage(parts);
        // A new directory for each case keeps a file-order case from finding the .shx of an
        // earlier one.
        TempDir t;
        write_bytes(t.dir / "s.shp", parts.shp);
        write_bytes(t.dir / "s.dbf", parts.dbf);
        if (parts.shx) write_bytes(t.dir / "s.shx", *parts.shx);
        auto whole = shp::read_parts_in_blocks(parts, "s", std::nullopt, 0);
        ASSERT_TRUE(whole) << whole.error().to_text();
        ASSERT_GT(whole->dataset.feature_count(), 100u);
        // Windows of one header, of about one record, and of many records.
        for (const std::size_t window : {100, 160, 4096}) {
            for (const std::size_t block : {1, 7, 300}) {
                SCOPED_TRACE(std::to_string(window) + "-byte windows, blocks of " +
                             std::to_string(block));
                // These files are small, so the window settings are passed explicitly instead of
                // relying on the defaults.
                auto read = shp::read_with_windows(t.dir / "s.shp", "s", std::nullopt,
                                                   shp::ReadWindows{0, block, window});
                ASSERT_TRUE(read) << read.error().to_text();
                expect_same_read(*read, *whole);
            }
        }
    }
}

TEST(ShpWholeRead, ALargeSetGdalWroteReadsThroughWindowsAsItReadsWhole) {
    if (!orvella::tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    TempDir t;
    const auto src = t.put("poly.geojson", random_polygons(6000, 5));
    const std::string shp_path = t.at("poly.shp");
    // ogr2ogr takes the destination before the source.
    const auto made =
        orvella::tests::run_gdal("ogr2ogr", {"-f", "ESRI Shapefile", shp_path, src.string()});
    ASSERT_TRUE(made) << made.error();
    // At or below the default threshold the read could take the files whole, and the test would
    // compare that path with itself.
    ASSERT_GT(std::filesystem::file_size(shp_path), shp::ReadWindows{}.from_bytes);
    auto windows = shp::read(shp_path, "poly", std::nullopt);
    ASSERT_TRUE(windows) << windows.error().to_text();

    shp::ShpParts parts;
    auto bytes = [](const std::string& path) {
        const std::string text = TempDir::read(path);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    parts.shp = bytes(shp_path);
    parts.dbf = bytes(t.at("poly.dbf"));
    parts.shx = bytes(t.at("poly.shx"));
    // The read by path can find the .prj beside the .shp, so the in-memory parts need it too for
    // the coordinate systems to agree.
    parts.prj = TempDir::read(t.at("poly.prj"));
    auto in_order = shp::read_parts_in_blocks(parts, "poly", std::nullopt, 0);
    ASSERT_TRUE(in_order) << in_order.error().to_text();
    expect_same_read(*windows, *in_order);
}

}  // namespace shp_whole_read_test
