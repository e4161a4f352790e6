#include "data/raster/pam.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "data/raster.hpp"
#include "data/reader_rules.hpp"

namespace orvella::data {
namespace {

namespace fs = std::filesystem;

PamBand band(std::uint32_t n, std::optional<std::string> description = std::nullopt,
             std::optional<double> nodata = std::nullopt, std::optional<double> min = std::nullopt,
             std::optional<double> max = std::nullopt, std::optional<double> mean = std::nullopt,
             std::optional<double> stddev = std::nullopt) {
    return PamBand{n, std::move(description), nodata, min, max, mean, stddev};
}

constexpr const char* kFull = R"(<PAMDataset>
  <SRS>EPSG:4326</SRS>
  <PAMRasterBand band="1">
    <Description>Elevation &amp; depth</Description>
    <NoDataValue>-9.99900000000000E+03</NoDataValue>
    <Metadata>
      <MDI key="STATISTICS_MAXIMUM">6</MDI>
      <MDI key="STATISTICS_MEAN">3.2</MDI>
      <MDI key="STATISTICS_MINIMUM">1</MDI>
      <MDI key="STATISTICS_STDDEV">1.7204650534085</MDI>
      <MDI key="STATISTICS_VALID_PERCENT">83.33</MDI>
    </Metadata>
  </PAMRasterBand>
</PAMDataset>
)";

TEST(PamDocument, ParsesBandsAndRefusesOtherDocuments) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<PamDocument> want;
    };
    const double float_tenth = static_cast<double>(0.1f);
    const std::vector<Case> cases = {
        {"full", kFull,
         PamDocument{{band(1, "Elevation & depth", -9999, 1, 6, 3.2, 1.7204650534085)}}},
        {"empty dataset", "<PAMDataset/>", PamDocument{}},
        {"bare band", R"(<PAMDataset><PAMRasterBand band="2"/></PAMDataset>)",
         PamDocument{{band(2)}}},
        {"not xml", "this is not a side file", std::nullopt},
        {"no bytes", "", std::nullopt},
        {"unclosed", "<PAMDataset><PAMRasterBand band=\"1\">", std::nullopt},
        {"other root", R"(<GDAL_WMS><PAMRasterBand band="1"/></GDAL_WMS>)", std::nullopt},
        {"prefixed root", R"(<x:PAMDataset xmlns:x="urn:x"/>)", std::nullopt},
        {"document type", "<!DOCTYPE PAMDataset [<!ENTITY e \"x\">]><PAMDataset/>", std::nullopt},
        {"band numbers",
         R"(<PAMDataset><PAMRasterBand band="0"/><PAMRasterBand band="65537"/><PAMRasterBand band="x"/>
            <PAMRasterBand band="-1"/><PAMRasterBand band="99999999999"/><PAMRasterBand/>
            <PAMRasterBand band="65536"/><PAMRasterBand band="3"/><PAMRasterBand band="1"/></PAMDataset>)",
         PamDocument{{band(1), band(3), band(65536)}}},
        {"later element wins item by item",
         R"(<PAMDataset><PAMRasterBand band="1"><Description>first</Description><NoDataValue>5</NoDataValue>
            </PAMRasterBand><PAMRasterBand band="1"><NoDataValue>7</NoDataValue></PAMRasterBand></PAMDataset>)",
         PamDocument{{band(1, "first", 7)}}},
        {"other metadata domain",
         R"(<PAMDataset><PAMRasterBand band="1"><Metadata domain="IMAGE_STRUCTURE">
            <MDI key="STATISTICS_MINIMUM">4</MDI></Metadata><Metadata domain="">
            <MDI key="STATISTICS_MAXIMUM">9</MDI></Metadata></PAMRasterBand></PAMDataset>)",
         PamDocument{{band(1, std::nullopt, std::nullopt, std::nullopt, 9)}}},
        {"hexadecimal no-data",
         R"(<PAMDataset><PAMRasterBand band="1">
            <NoDataValue le_hex_equiv="000000A09999B93F">1.00000001490116E-01</NoDataValue>
            </PAMRasterBand></PAMDataset>)",
         PamDocument{{band(1, std::nullopt, float_tenth)}}},
        {"bad hexadecimal falls back to the text",
         R"(<PAMDataset><PAMRasterBand band="1"><NoDataValue le_hex_equiv="zz">2.5</NoDataValue>
            </PAMRasterBand></PAMDataset>)",
         PamDocument{{band(1, std::nullopt, 2.5)}}},
        {"unreadable items are left out",
         R"(<PAMDataset><PAMRasterBand band="1"><NoDataValue>none</NoDataValue><Metadata>
            <MDI key="STATISTICS_MINIMUM">low</MDI><MDI key="STATISTICS_MEAN"> 2 </MDI><MDI>3</MDI>
            </Metadata><Description/></PAMRasterBand></PAMDataset>)",
         PamDocument{{band(1, "", std::nullopt, std::nullopt, std::nullopt, 2)}}},
        {"nested bands are not bands",
         R"(<PAMDataset><Other><PAMRasterBand band="1"/></Other></PAMDataset>)", PamDocument{}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_pam_document(c.bytes), c.want) << c.name;

    auto doc = parse_pam_document(kFull);
    ASSERT_TRUE(doc);
    ASSERT_NE(doc->band(1), nullptr);
    EXPECT_EQ(doc->band(1)->mean, 3.2);
    EXPECT_EQ(doc->band(2), nullptr);

    auto nan =
        parse_pam_document(R"(<PAMDataset><PAMRasterBand band="1"><NoDataValue>nan</NoDataValue>
        </PAMRasterBand></PAMDataset>)");
    ASSERT_TRUE(nan && nan->band(1) && nan->band(1)->nodata);
    EXPECT_TRUE(std::isnan(*nan->band(1)->nodata));
}

class SideFileTest : public ::testing::Test {
  protected:
    fs::path dir_;
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orvella-pam-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

std::string band_doc(const std::string& description) {
    return "<PAMDataset><PAMRasterBand band=\"1\"><Description>" + description +
           "</Description></PAMRasterBand></PAMDataset>";
}

// A valid side file of exactly `size` bytes: the document, then white space.
std::string padded_doc(const std::string& description, std::size_t size) {
    std::string doc = band_doc(description);
    doc.resize(size, '\n');
    return doc;
}

std::optional<std::string> description_of(const std::optional<PamDocument>& doc) {
    if (!doc || !doc->band(1)) return std::nullopt;
    return doc->band(1)->description;
}

TEST_F(SideFileTest, FirstUsableCandidateWins) {
    const std::string doc_a = band_doc("a");
    struct Case {
        std::string name;
        // Makes the files and returns the candidates in order.
        std::function<std::vector<fs::path>()> setup;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"invalid first, valid second",
         [&] {
             return std::vector{write("a.tif.aux.xml", "<not-closed"),
                                write("a.aux.xml", band_doc("second"))};
         },
         "second"},
        {"other root first",
         [&] {
             return std::vector{write("a.tif.aux.xml", "<x/>"),
                                write("a.aux.xml", band_doc("second"))};
         },
         "second"},
        {"both valid",
         [&] {
             return std::vector{write("a.tif.aux.xml", doc_a), write("a.aux.xml", band_doc("b"))};
         },
         "a"},
        {"exactly at the limit",
         [&] {
             return std::vector{write("a.tif.aux.xml", padded_doc("limit", kMaxSideFileBytes)),
                                write("a.aux.xml", band_doc("second"))};
         },
         "limit"},
        {"one byte over the limit",
         [&] {
             return std::vector{write("a.tif.aux.xml", padded_doc("over", kMaxSideFileBytes + 1)),
                                write("a.aux.xml", band_doc("second"))};
         },
         "second"},
        {"missing first",
         [&] {
             return std::vector{dir_ / "none.aux.xml", write("a.aux.xml", doc_a)};
         },
         "a"},
        {"folder first",
         [&] {
             fs::create_directory(dir_ / "a.tif.aux.xml");
             return std::vector{dir_ / "a.tif.aux.xml", write("a.aux.xml", band_doc("second"))};
         },
         "second"},
        {"link first",
         [&] {
             const fs::path target = write("target.xml", band_doc("linked"));
             fs::create_symlink(target, dir_ / "a.tif.aux.xml");
             return std::vector{dir_ / "a.tif.aux.xml", write("a.aux.xml", band_doc("second"))};
         },
         "second"},
        {"pipe first",
         [&] {
             const fs::path pipe = dir_ / "a.tif.aux.xml";
             if (::mkfifo(pipe.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
             return std::vector{pipe, write("a.aux.xml", band_doc("second"))};
         },
         "second"},
        {"unreadable first",
         [&] {
             const fs::path p = write("a.tif.aux.xml", band_doc("secret"));
             fs::permissions(p, fs::perms::none);
             return std::vector{p, write("a.aux.xml", band_doc("second"))};
         },
         ::geteuid() == 0 ? "secret" : "second"},
        {"nothing usable",
         [&] {
             return std::vector{write("a.tif.aux.xml", "junk"), dir_ / "a.aux.xml"};
         },
         std::nullopt},
        {"no candidates", [] { return std::vector<fs::path>{}; }, std::nullopt},
    };
    for (const Case& c : cases) {
        TearDown();
        fs::create_directories(dir_);
        const std::vector<fs::path> candidates = c.setup();
        auto got = read_first_side_file(candidates);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.name;
        EXPECT_EQ(description_of(got), c.want) << c.name;
    }
}

TEST(SideFileCandidates, AppendedBeforeReplaced) {
    EXPECT_EQ(side_file_candidates("dir/a.tif"),
              (std::vector<fs::path>{"dir/a.tif.aux.xml", "dir/a.aux.xml"}));
    EXPECT_EQ(side_file_candidates("dir/a"), (std::vector<fs::path>{"dir/a.aux.xml"}));
}

// The side file that GDAL itself writes reads as the statistics GDAL reports
// and as our own statistics of the same samples.
TEST_F(SideFileTest, ReadsTheSideFileGdalWrites) {
    std::vector<std::string> path_dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        for (std::string d; std::getline(ss, d, ':');) path_dirs.push_back(d);
    }
    const auto translate = find_program_in(path_dirs, "gdal_translate");
    const auto info = find_program_in(path_dirs, "gdalinfo");
    if (!translate || !info) GTEST_SKIP() << "GDAL programs are not on PATH";

    write("g.asc",
          "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3\n4 "
          "-9999 6\n");
    const fs::path tif = dir_ / "g.tif";
    const std::string quiet = " >/dev/null 2>&1";
    const std::string make = "'" + translate->string() +
                             "' -q -of GTiff -co PROFILE=BASELINE -ot Float32 '" +
                             (dir_ / "g.asc").string() + "' '" + tif.string() + "'" + quiet;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string stats = "'" + info->string() + "' -stats '" + tif.string() + "'" + quiet;
    ASSERT_EQ(std::system(stats.c_str()), 0) << stats;

    const std::vector<fs::path> candidates = side_file_candidates(tif);
    auto doc = read_first_side_file(candidates);
    ASSERT_TRUE(doc);
    const PamBand* b = doc->band(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->nodata, -9999.0);
    EXPECT_EQ(b->minimum, 1.0);
    EXPECT_EQ(b->maximum, 6.0);
    EXPECT_EQ(b->mean, 3.2);

    const std::vector<float> samples = {1, 2, 3, 4, 6};
    const BandStats ours = sample_statistics(samples);
    ASSERT_TRUE(b->stddev);
    EXPECT_NEAR(*b->stddev, ours.stddev, 1e-12);
    EXPECT_NEAR(*b->mean, ours.mean, 1e-12);
}

}  // namespace
}  // namespace orvella::data
