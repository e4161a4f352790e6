// The files of a shapefile set: side files found whatever the letter case of
// their names (sets made where names ignore case), by the whole-set reader
// and the streamed source alike; and the 100-byte header both of them parse.
#include "data/shp/set_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/provider.hpp"
#include "data/shp/shp.hpp"
#include "data/shp/shp_set_builder.hpp"
#include "data/shp/source.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace shp_set_files_test {

namespace data = orvella::data;
namespace shp = orvella::data::shp;
namespace sets = orvella::tests::shp_sets;
using orvella::tests::TempDir;

TEST(ShpSideFile, FoundInAnyLetterCase) {
    struct Case {
        const char* shp;
        std::vector<const char*> present;  // beside the .shp
        const char* found;                 // the file side_file gives for "dbf"
    };
    const Case cases[] = {
        {"roads.shp", {"roads.dbf"}, "roads.dbf"},
        {"ROADS.SHP", {"ROADS.DBF"}, "ROADS.DBF"},
        {"roads.shp", {"roads.DBF"}, "roads.DBF"},
        {"ROADS.SHP", {"ROADS.dbf"}, "ROADS.dbf"},
        // The lower-case extension wins over the upper-case one, and both
        // over any other spelling.
        {"roads.shp", {"roads.DBF", "roads.dbf", "Roads.dbf"}, "roads.dbf"},
        {"roads.shp", {"roads.DBF", "Roads.Dbf"}, "roads.DBF"},
        // Other mixes, the stem included; the first name in byte order.
        {"roads.shp", {"Roads.Dbf"}, "Roads.Dbf"},
        {"ROADS.SHP", {"roads.dbf"}, "roads.dbf"},
        {"roads.shp", {"rOADS.dBF", "ROADS.dBf"}, "ROADS.dBf"},
        // None there: the name with the lower-case extension.
        {"ROADS.SHP", {"streets.dbf", "roads.dbf.bak"}, "ROADS.dbf"},
    };
    for (const Case& c : cases) {
        TempDir t;
        for (const char* name : c.present) t.put(name, "x");
        EXPECT_EQ(shp::side_file(t.dir / c.shp, "dbf"), t.dir / c.found)
            << c.shp << " " << c.present.size();
    }

    // Only regular files count.
    TempDir t;
    std::filesystem::create_directory(t.dir / "Roads.DBF");
    EXPECT_EQ(shp::side_file(t.dir / "roads.shp", "dbf"), t.dir / "roads.dbf");
}

// A point set whose side files are named in other letter cases than its .shp.
struct MixedCaseSet {
    TempDir t;
    std::filesystem::path shp;

    // `shx_damaged`: the index is not an index, which only a reader that
    // found it can tell.
    explicit MixedCaseSet(bool shx_damaged) {
        const auto files = sets::shp_files(sets::Header{1, 5, 6, 5, 6}, {sets::point(5, 6)});
        shp = t.dir / "ROADS.SHP";
        sets::write_bytes(shp, files.shp);
        sets::Bytes shx = files.shx;
        if (shx_damaged) shx[3] = 0;
        sets::write_bytes(t.dir / "roads.SHX", shx);
        sets::write_bytes(t.dir / "Roads.Dbf", sets::dbf_bytes({{"name", 'C', 8}}, {{{"main"}}}));
        t.put("rOADS.pRJ", "not a coordinate system");
    }
};

TEST(ShpSideFile, WholeReadAndSourceFindTheSetInAnyCase) {
    const std::string prj_warning_start = "the .prj file: ";
    {
        MixedCaseSet set(false);
        auto r = shp::read(set.shp, "roads", std::nullopt);
        ASSERT_TRUE(r) << r.error().to_text();
        ASSERT_EQ(r->dataset.feature_count(), 1u);
        EXPECT_EQ(r->dataset.features()[0].attrs[0], data::Value::text("main"));
        ASSERT_EQ(r->warnings.size(), 1u);
        EXPECT_EQ(r->warnings[0].rfind(prj_warning_start, 0), 0u) << r->warnings[0];

        TempDir cache;
        orvella::tests::ScopedEnv env{"ORVELLA_SHP_CACHE", cache.dir.string()};
        auto opened = shp::open_source(set.shp, "roads", std::nullopt);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<data::FeatureProvider>>(opened))
            << std::get<data::DataError>(opened).to_text();
        const auto& source = *std::get<std::unique_ptr<data::FeatureProvider>>(opened);
        ASSERT_EQ(source.info().fields.size(), 1u);
        EXPECT_EQ(source.info().fields[0].name, "name");
        ASSERT_EQ(source.info().warnings.size(), 1u);
        EXPECT_EQ(source.info().warnings[0].rfind(prj_warning_start, 0), 0u)
            << source.info().warnings[0];
        data::FeatureQuery all;
        all.limit = 10;
        auto q = source.query(all);
        ASSERT_TRUE(std::holds_alternative<data::FeatureQueryResult>(q));
        const auto& features = std::get<data::FeatureQueryResult>(q).features;
        ASSERT_EQ(features.size(), 1u);
        EXPECT_EQ(features[0].attrs[0], data::Value::text("main"));
    }
    {
        // The whole read follows the .shx it found.
        MixedCaseSet set(true);
        auto r = shp::read(set.shp, "roads", std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_text(), "Shapefile: not a .shx file");
    }
    {
        // Without any .dbf the message names the lower-case path.
        MixedCaseSet set(false);
        std::filesystem::remove(set.t.dir / "Roads.Dbf");
        const std::string missing =
            "Shapefile: " + (set.t.dir / "ROADS.dbf").string() + " is missing";
        auto r = shp::read(set.shp, "roads", std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_text(), missing);
        auto opened = shp::open_source(set.shp, "roads", std::nullopt);
        ASSERT_TRUE(std::holds_alternative<data::DataError>(opened));
        EXPECT_EQ(std::get<data::DataError>(opened).to_text(), missing);
    }
}

TEST(ShpFileHeader, ParsesTheHeaderBothReadersUse) {
    const sets::Bytes good = sets::header_bytes(sets::Header{5, -1.5, -2.5, 3.5, 4.5}, 240);
    auto h = shp::parse_header(good, "shp");
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->shape_type, 5);
    EXPECT_EQ(h->file_words, 120);
    EXPECT_EQ(h->declared_length(), std::optional<std::uint64_t>(240));
    EXPECT_EQ(h->box.min_x, -1.5);
    EXPECT_EQ(h->box.min_y, -2.5);
    EXPECT_EQ(h->box.max_x, 3.5);
    EXPECT_EQ(h->box.max_y, 4.5);

    // A declared length shorter than the header itself declares nothing.
    EXPECT_EQ(shp::parse_header(sets::header_bytes({}, 98), "shp")->declared_length(),
              std::nullopt);
    EXPECT_EQ(shp::parse_header(sets::header_bytes({}, 100), "shp")->declared_length(),
              std::optional<std::uint64_t>(100));

    const sets::Bytes cut(good.begin(), good.begin() + 99);
    EXPECT_EQ(shp::parse_header(cut, "shx").error(), "the .shx header is cut short");
    sets::Bytes foreign = good;
    foreign[2] = 0x28;
    EXPECT_EQ(shp::parse_header(foreign, "shp").error(), "not a .shp file");
}

TEST(ShpLonLatCheck, HalfADegreeOfSlack) {
    const struct {
        double min_x, min_y, max_x, max_y;
        bool beyond;
    } cases[] = {
        {-180.5, -90.5, 180.5, 90.5, false},
        {-180.6, 0, 0, 0, true},
        {0, 0, 180.51, 0, true},
        {0, -90.6, 0, 0, true},
        {0, 0, 0, 90.51, true},
        {500000, 0, 400000, 1, false},  // empty
    };
    for (const auto& c : cases)
        EXPECT_EQ(shp::beyond_lonlat(orvella::geom::Extent{c.min_x, c.min_y, c.max_x, c.max_y}),
                  c.beyond)
            << c.min_x << " " << c.max_x;
}

}  // namespace shp_set_files_test
