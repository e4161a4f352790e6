/*
 * Follows GDAL's `.aux.xml` side files from XML text to a changed grid. `parse` turns a text into
 * band records, using rules that the lookup tests check one element at a time; `read_sidecar`
 * picks a file beside the image and gives its records; and `apply` puts records onto a
 * `RasterGrid`. Small helpers build the records, documents and grids, so that each table row shows
 * only what differs. The last test takes its side file from GDAL itself and is skipped where the
 * programs aren't installed.
 */
#include "data/raster/pam.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../gdal_fixtures.hpp"
#include "../../temp_dir.hpp"
#include "base/xml.hpp"
#include "data/raster.hpp"

namespace orvella::data::pam {
namespace pam_test_h {

namespace fs = std::filesystem;
namespace xml = base::xml;

// Builds an expected record in which whatever isn't given is absent. The values go into `PamBand`
// by position, so they must follow the order of its fields.
PamBand rec(std::uint64_t n, std::optional<std::string> description = std::nullopt,
            std::optional<double> nodata = std::nullopt,
            std::optional<StatsOverride> stats = std::nullopt) {
    return PamBand{n, std::move(description), nodata, std::move(stats)};
}

// Takes the minimum and maximum first because each use needs them, while `StatsOverride` begins
// with the mean and deviation. All four are numbers, so a mix-up in the order would still compile.
StatsOverride st(double min, double max, std::optional<double> mean = std::nullopt,
                 std::optional<double> stddev = std::nullopt) {
    return StatsOverride{mean, stddev, min, max};
}

// `inner` and `band` go in as they are, without escaping, so a case can hold markup or a malformed
// band number.
std::string wrap_band(const std::string& inner, const std::string& band = "1") {
    return "<PAMDataset><PAMRasterBand band=\"" + band + "\">" + inner +
           "</PAMRasterBand></PAMDataset>";
}

// Holds an escaped character, a number with an exponent, and elements such as SRS and the valid
// percentage that must leave no trace in the record.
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

// An absent result means the document was refused; an empty list means it was accepted but has no
// usable band.
TEST(PamParse, ReadsBandsAndRefusesOtherDocuments) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::vector<PamBand>> want;
    };
    const std::string long_text(300, 'd');
    // Band numbers run from 1 to 65536; a leading plus is taken, a leading space isn't. Records
    // keep the document's order, and two for one band aren't merged. A minimum above the maximum,
    // or a missing maximum, drops all the statistics, while a negative deviation drops only
    // itself. An empty first description isn't made up for by a later one.
    const std::vector<Case> cases = {
        {"full", kFull,
         std::vector{rec(1, "Elevation & depth", -9999, st(1, 6, 3.2, 1.7204650534085))}},
        {"empty dataset", "<PAMDataset/>", std::vector<PamBand>{}},
        {"not xml", "this is not a side file", std::nullopt},
        {"unclosed", "<PAMDataset><PAMRasterBand band=\"1\">", std::nullopt},
        {"other root", R"(<GDAL_WMS><PAMRasterBand band="1"/></GDAL_WMS>)", std::nullopt},
        {"document type", "<!DOCTYPE PAMDataset><PAMDataset/>", std::nullopt},
        {"band numbers in document order",
         R"(<PAMDataset><PAMRasterBand band="0"/><PAMRasterBand band="-1"/><PAMRasterBand band="65537"/>
            <PAMRasterBand band="x"/><PAMRasterBand band=" 1"/><PAMRasterBand band="+"/>
            <PAMRasterBand band="99999999999999999999999"/><PAMRasterBand/><PAMRasterBand band="65536"/>
            <PAMRasterBand band="+2"/><PAMRasterBand band="1"/></PAMDataset>)",
         std::vector{rec(65536), rec(2), rec(1)}},
        {"bands anywhere, each element its own record",
         R"(<PAMDataset><Other><PAMRasterBand band="1"><NoDataValue>5</NoDataValue></PAMRasterBand></Other>
            <PAMRasterBand band="1"><NoDataValue>7</NoDataValue></PAMRasterBand></PAMDataset>)",
         std::vector{rec(1, std::nullopt, 5), rec(1, std::nullopt, 7)}},
        {"description cut to 256 characters",
         wrap_band("<Description>" + long_text + "</Description>"),
         std::vector{rec(1, std::string(256, 'd'))}},
        {"empty description", wrap_band("<Description/><Description>later</Description>"),
         std::vector{rec(1)}},
        {"no-data trimmed", wrap_band("<NoDataValue>\n  -9999 \n</NoDataValue>"),
         std::vector{rec(1, std::nullopt, -9999)}},
        {"no-data not finite", wrap_band("<NoDataValue>nan</NoDataValue>"), std::vector{rec(1)}},
        {"no-data too large", wrap_band("<NoDataValue>1e999</NoDataValue>"), std::vector{rec(1)}},
        {"minimum above maximum gives no statistics",
         wrap_band(
             R"(<Metadata><MDI key="STATISTICS_MINIMUM">10</MDI><MDI key="STATISTICS_MAXIMUM">5</MDI>
                      <MDI key="STATISTICS_MEAN">7</MDI><MDI key="STATISTICS_STDDEV">1</MDI></Metadata>)"),
         std::vector{rec(1)}},
        {"negative deviation dropped",
         wrap_band(
             R"(<Metadata><MDI key="STATISTICS_MINIMUM">1</MDI><MDI key="STATISTICS_MAXIMUM">5</MDI>
                      <MDI key="STATISTICS_MEAN"> 2.5 </MDI><MDI key="STATISTICS_STDDEV">-1</MDI></Metadata>)"),
         std::vector{rec(1, std::nullopt, std::nullopt, st(1, 5, 2.5))}},
        {"maximum missing",
         wrap_band(
             R"(<Metadata><MDI key="STATISTICS_MINIMUM">1</MDI><MDI key="STATISTICS_MEAN">2</MDI></Metadata>)"),
         std::vector{rec(1)}},
    };
    // The whole list is compared, so a surplus record or one out of order fails too.
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.name;
}

// The first element of the band whose name is asked for.
xml::XmlElement band_element(const xml::XmlDocument& doc) {
    for (const xml::XmlElement& e : doc.root().descendants())
        if (e.name() == "PAMRasterBand") return e;
    // `wrap_band` puts a band into each text used here, so the loop finds one; the root only gives
    // the function a result on the remaining path.
    return doc.root();
}

// Absent and empty differ: an element without text gives no value, while one holding only spaces
// gives an empty string after trimming.
TEST(PamLookups, ChildTextTakesOnlyTheFirstElementOfTheName) {
    struct Case {
        std::string name;
        std::string inner;
        std::string asked;
        std::optional<std::string> want;
    };
    // Text counts only if it comes first in the element, and it ends at a comment, so `5<!--c-->6`
    // gives 5. CDATA counts as text and is joined to its neighbours. The first element of the name
    // decides, even when it is empty and a later one isn't.
    const std::vector<Case> cases = {
        {"trimmed", "<NoDataValue> \n-9999\t\n</NoDataValue>", "NoDataValue", "-9999"},
        {"empty with closing tag", "<Description></Description>", "Description", std::nullopt},
        {"empty element tag", "<Description/>", "Description", std::nullopt},
        {"only spaces", "<Description>   </Description>", "Description", ""},
        {"first empty, second full", "<Description/><Description>x</Description>", "Description",
         std::nullopt},
        {"first full", "<Description>a</Description><Description>b</Description>", "Description",
         "a"},
        {"letter case counts", "<description>a</description>", "Description", std::nullopt},
        {"element first", "<Description><b/>text</Description>", "Description", std::nullopt},
        {"namespace ignored", "<q:Description xmlns:q=\"urn:q\">n</q:Description>", "Description",
         "n"},
        {"cdata joined", "<Description>a<![CDATA[<b>]]>c</Description>", "Description", "a<b>c"},
        {"comment first", "<NoDataValue><!--c-->5</NoDataValue>", "NoDataValue", std::nullopt},
        {"text up to a comment", "<NoDataValue>5<!--c-->6</NoDataValue>", "NoDataValue", "5"},
        {"instruction first", "<NoDataValue><?pi x?>5</NoDataValue>", "NoDataValue", std::nullopt},
        {"missing", "<Other>a</Other>", "Description", std::nullopt},
    };
    for (const Case& c : cases) {
        auto doc = xml::parse_tree(wrap_band(c.inner));
        ASSERT_TRUE(doc) << c.name;
        EXPECT_EQ(child_text(band_element(*doc), c.asked), c.want) << c.name;
    }
}

// Searches the `Metadata` lists directly under the band whose domain is absent or empty, and in
// them only direct `MDI` children. The first item with the key decides: if its text isn't a finite
// number there is no value, even when a later list has a good one.
TEST(PamLookups, MetadataNumberSearchesDefaultDomainsInOrder) {
    struct Case {
        std::string name;
        std::string inner;
        std::optional<double> want;
    };
    const std::string k = "STATISTICS_MINIMUM";
    // Numbers are decimal, with an optional exponent: -2e1 gives -20, while 0x10 is refused. 1e999
    // is beyond the range of a double and gives nothing, not infinity.
    const std::vector<Case> cases = {
        {"plain", "<Metadata><MDI key=\"STATISTICS_MINIMUM\">3</MDI></Metadata>", 3},
        {"named domain passed over",
         "<Metadata domain=\"IMAGE_STRUCTURE\"><MDI key=\"STATISTICS_MINIMUM\">3</MDI></Metadata>",
         std::nullopt},
        {"empty domain searched",
         "<Metadata domain=\"\"><MDI key=\"STATISTICS_MINIMUM\">4</MDI></Metadata>", 4},
        {"named then default",
         "<Metadata domain=\"x\"><MDI key=\"STATISTICS_MINIMUM\">1</MDI></Metadata>"
         "<Metadata><MDI key=\"STATISTICS_MINIMUM\">2</MDI></Metadata>",
         2},
        {"trimmed", "<Metadata><MDI key=\"STATISTICS_MINIMUM\"> 12.5 </MDI></Metadata>", 12.5},
        {"nan", "<Metadata><MDI key=\"STATISTICS_MINIMUM\">nan</MDI></Metadata>", std::nullopt},
        {"inf", "<Metadata><MDI key=\"STATISTICS_MINIMUM\">inf</MDI></Metadata>", std::nullopt},
        {"overflow", "<Metadata><MDI key=\"STATISTICS_MINIMUM\">1e999</MDI></Metadata>",
         std::nullopt},
        {"key case counts", "<Metadata><MDI key=\"statistics_minimum\">3</MDI></Metadata>",
         std::nullopt},
        {"first item only, even unreadable",
         "<Metadata><MDI key=\"STATISTICS_MINIMUM\">low</MDI></Metadata>"
         "<Metadata><MDI key=\"STATISTICS_MINIMUM\">5</MDI></Metadata>",
         std::nullopt},
        {"outside a list", "<MDI key=\"STATISTICS_MINIMUM\">3</MDI>", std::nullopt},
        {"nested deeper", "<Metadata><x><MDI key=\"STATISTICS_MINIMUM\">3</MDI></x></Metadata>",
         std::nullopt},
        {"keyless item skipped",
         "<Metadata><MDI>9</MDI><MDI key=\"other\">8</MDI><MDI "
         "key=\"STATISTICS_MINIMUM\">-2e1</MDI></Metadata>",
         -20},
        {"no text", "<Metadata><MDI key=\"STATISTICS_MINIMUM\"/></Metadata>", std::nullopt},
        {"comment first", "<Metadata><MDI key=\"STATISTICS_MINIMUM\"><!--c-->3</MDI></Metadata>",
         std::nullopt},
        {"text up to a comment",
         "<Metadata><MDI key=\"STATISTICS_MINIMUM\">3<!--c-->4</MDI></Metadata>", 3},
        {"hexadecimal", "<Metadata><MDI key=\"STATISTICS_MINIMUM\">0x10</MDI></Metadata>",
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto doc = xml::parse_tree(wrap_band(c.inner));
        ASSERT_TRUE(doc) << c.name;
        EXPECT_EQ(metadata_number(band_element(*doc), k), c.want) << c.name;
    }
    // The item asked for comes second, so taking the first `MDI` without comparing keys would give
    // 1 and not 2.
    auto doc = xml::parse_tree(
        wrap_band("<Metadata><MDI key=\"A\">1</MDI><MDI key=\"B\">2</MDI></Metadata>"));
    ASSERT_TRUE(doc);
    const auto item = metadata_item(band_element(*doc), "B");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(), "2");
}

// The order matters, because `read_sidecar` tries the appended name before the one that replaces
// the extension.
TEST(PamPaths, AppendedBeforeReplaced) {
    const auto paths = sidecar_paths("dir/a.tif");
    EXPECT_EQ(paths[0], fs::path("dir/a.tif.aux.xml"));
    EXPECT_EQ(paths[1], fs::path("dir/a.aux.xml"));
}

// The description serves as a label: it shows which of the two places a result came from.
std::string desc_doc(const std::string& description) {
    return wrap_band("<Description>" + description + "</Description>");
}

// Gives no value both when no file was usable and when the file had no bands, which is why the
// cases below also state `found`.
std::optional<std::string> first_description(const std::optional<std::vector<PamBand>>& got) {
    if (!got || got->empty()) return std::nullopt;
    return got->front().description;
}

// The image `a.tif` is never created: the search goes by its path alone.
TEST(PamReadSidecar, FirstUsablePlaceWins) {
    struct Case {
        std::string name;
        // Writes the files beside dir/a.tif.
        std::function<void(const tests::TempDir&)> setup;
        std::optional<std::string> want;
        // True even where `want` is absent: a dataset without bands is found but has no
        // description.
        bool found = true;
    };
    // Line breaks after the root element are legal XML, so the text reaches an exact size and
    // stays well formed. `size` must not be below the text's own length, or the end would be cut
    // off.
    auto padded = [](std::string doc, std::size_t size) {
        doc.resize(size, '\n');
        return doc;
    };
    // A place is passed over when its content can't be used or it isn't a regular file. A readable
    // dataset ends the search even with no bands in it, so the second file isn't used to fill the
    // gap.
    const std::vector<Case> cases = {
        {"appended first",
         [](const tests::TempDir& d) {
             d.put("a.tif.aux.xml", desc_doc("first"));
             d.put("a.aux.xml", desc_doc("second"));
         },
         "first"},
        {"appended without bands still ends the search",
         [](const tests::TempDir& d) {
             d.put("a.tif.aux.xml", "<PAMDataset/>");
             d.put("a.aux.xml", desc_doc("second"));
         },
         std::nullopt},
        {"malformed first",
         [](const tests::TempDir& d) {
             d.put("a.tif.aux.xml", "<PAMDataset>");
             d.put("a.aux.xml", desc_doc("second"));
         },
         "second"},
        {"not UTF-8 first",
         [](const tests::TempDir& d) {
             // The byte 0xE9 begins a three-byte sequence in UTF-8, but the next character is `<`,
             // so the text isn't valid.
             d.put("a.tif.aux.xml", desc_doc("caf\xe9"));
             d.put("a.aux.xml", desc_doc("second"));
         },
         "second"},
        {"exactly at the limit",
         [&](const tests::TempDir& d) {
             // The limit is inclusive: this size is read, and one byte more sends the search on to
             // the second place.
             d.put("a.tif.aux.xml", padded(desc_doc("limit"), kMaxSidecarBytes));
         },
         "limit"},
        {"one byte over the limit",
         [&](const tests::TempDir& d) {
             d.put("a.tif.aux.xml", padded(desc_doc("over"), kMaxSidecarBytes + 1));
             d.put("a.aux.xml", desc_doc("second"));
         },
         "second"},
        {"folder first",
         [](const tests::TempDir& d) {
             fs::create_directory(d.dir / "a.tif.aux.xml");
             d.put("a.aux.xml", desc_doc("second"));
         },
         "second"},
        {"link first",
         [](const tests::TempDir& d) {
             // The target is a good side file, so it is passed over only for being reached through
             // a link.
             fs::create_symlink(d.put("target.xml", desc_doc("linked")), d.dir / "a.tif.aux.xml");
             d.put("a.aux.xml", desc_doc("second"));
         },
         "second"},
        {"pipe first",
         [](const tests::TempDir& d) {
             // Opening a pipe for reading normally waits for a writer, and there is none here. A
             // reader that opened it without looking first would hang the test.
             ASSERT_EQ(::mkfifo((d.dir / "a.tif.aux.xml").c_str(), 0600), 0);
             d.put("a.aux.xml", desc_doc("second"));
         },
         "second"},
        {"nothing usable", [](const tests::TempDir& d) { d.put("a.tif.aux.xml", "junk"); },
         std::nullopt, false},
        {"nothing there", [](const tests::TempDir&) {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps the files of one out of the search of the next.
        tests::TempDir dir;
        c.setup(dir);
        const auto got = read_sidecar(dir.dir / "a.tif");
        // Checked apart from the description, which can't tell "no file" from "no bands".
        EXPECT_EQ(got.has_value(), c.found) << c.name;
        EXPECT_EQ(first_description(got), c.want) << c.name;
    }
}

// A two-band 3 x 2 grid: band 1 holds 1..6, band 2 holds -9999 twice.
RasterGrid two_band_grid() {
    // No no-data value is set, so at first -9999 counts as an ordinary sample in the second band's
    // statistics.
    GridParts parts;
    parts.name = "g";
    parts.width = 3;
    parts.height = 2;
    parts.bands = {{1, 2, 3, 4, 5, 6}, {-9999, 10, 20, -9999, 30, 40}};
    parts.georef = GeoTransform{0, 2, 1, -1};
    auto grid = RasterGrid::make(std::move(parts));
    EXPECT_TRUE(grid) << grid.error();
    return std::move(*grid);
}

// A grid has one no-data value for all its bands, so it is taken from the records only if they
// agree and the grid has none of its own.
TEST(PamApply, NoDataAdoptedOnlyWhenAllAgree) {
    {
        RasterGrid g = two_band_grid();
        const BandStats before = g.bands[1].stats;
        // The records say -9999 and 0, so neither is adopted, and the statistics must stay as they
        // were.
        const std::vector<PamBand> recs = {rec(1, std::nullopt, -9999), rec(2, std::nullopt, 0)};
        pam::apply(g, recs);
        EXPECT_FALSE(g.nodata);
        EXPECT_EQ(g.bands[1].stats, before);
    }
    {
        RasterGrid g = two_band_grid();
        const std::vector<PamBand> recs = {rec(1, std::nullopt, -9999),
                                           rec(2, std::nullopt, -9999)};
        pam::apply(g, recs);
        EXPECT_EQ(g.nodata, -9999.0);
        // Adopting the value recomputes the statistics: the second band goes from 6 samples to 4
        // and its minimum from -9999 to 10. The first band has no such sample and keeps all 6.
        EXPECT_EQ(g.bands[1].stats.count, 4u);
        EXPECT_EQ(g.bands[1].stats.min, 10.0);
        EXPECT_EQ(g.bands[0].stats.count, 6u);
    }
    {
        // A grid with its own no-data value keeps it.
        GridParts parts;
        parts.width = 2;
        parts.height = 1;
        parts.bands = {{0, 1}};
        parts.nodata = 0;
        auto g = RasterGrid::make(std::move(parts));
        ASSERT_TRUE(g);
        // The value 1 does occur in the samples, so taking it over would change the grid.
        const std::vector<PamBand> recs = {rec(1, std::nullopt, 1)};
        pam::apply(*g, recs);
        EXPECT_EQ(g->nodata, 0.0);
    }
}

// Recorded statistics describe the full image, so they are used only where the grid holds a
// reduced copy; a full grid keeps those of its own samples. Names are taken in both cases.
TEST(PamApply, StatisticsOnlyForReducedGrids) {
    // Two records name band 1, and the first wins. Band 9 doesn't exist in the grid, and its
    // record is skipped.
    const std::vector<PamBand> recs = {rec(1, "Height", std::nullopt, st(-5, 100, 42, 7)),
                                       rec(1, "Later", std::nullopt, st(0, 1)), rec(9, "Nine")};
    RasterGrid full = two_band_grid();
    const BandStats own = full.bands[0].stats;
    pam::apply(full, recs);
    EXPECT_EQ(full.bands[0].name, "Height");
    EXPECT_EQ(full.bands[1].name, "Band 2");
    EXPECT_EQ(full.bands[0].stats, own);

    RasterGrid reduced = two_band_grid();
    // A `full_size` marks the grid as reduced: it now stands for an image of 6 x 4, twice its own
    // 3 x 2.
    reduced.full_size = std::pair<std::uint32_t, std::uint32_t>{6, 4};
    pam::apply(reduced, recs);
    const BandStats& s = reduced.bands[0].stats;
    EXPECT_EQ(s.min, -5.0);
    EXPECT_EQ(s.max, 100.0);
    EXPECT_EQ(s.mean, 42.0);
    EXPECT_EQ(s.stddev, 7.0);
    // The records carry no count, so this one still comes from the six samples held.
    EXPECT_EQ(s.count, 6u);
    EXPECT_EQ(reduced.bands[0].stats,
              band_statistics(reduced.bands[0].samples, std::nullopt, st(-5, 100, 42, 7)));
}

// The side file that GDAL itself writes reads as the statistics GDAL reports
// and as our own statistics of the same samples.
TEST(PamReadSidecar, ReadsTheSideFileGdalWrites) {
    // Both programs are needed, one to make the image and one to write its statistics.
    const auto info = tests::gdal_program("gdalinfo");
    if (!info || !tests::gdal_program("gdal_translate"))
        GTEST_SKIP() << "gdal-bin is not installed";
    tests::TempDir dir;
    // One of the six cells is no-data, so a reader or calculation that counted it would give a
    // minimum of -9999.
    dir.put("g.asc",
            "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3\n4 "
            "-9999 6\n");
    const std::string tif = dir.at("g.tif");
    ASSERT_EQ(tests::gdal_translate({"-of", "GTiff", "-ot", "Float32", dir.at("g.asc"), tif}), "");
    // With `-stats`, gdalinfo computes the statistics and leaves them in the side file beside the
    // image, so this has to run before `read_sidecar`.
    ASSERT_TRUE(tests::gdalinfo_json(tif, {"-stats"}));

    const auto got = read_sidecar(tif);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    const PamBand& b = got->front();
    EXPECT_EQ(b.band, 1u);
    ASSERT_TRUE(b.stats);
    EXPECT_EQ(b.stats->min, 1.0);
    EXPECT_EQ(b.stats->max, 6.0);
    // The grid's samples without the no-data cell: their mean is 16 / 5 = 3.2 and their deviation,
    // dividing by 5, is about 1.72.
    const std::vector<float> samples = {1, 2, 3, 4, 6};
    const BandStats ours = sample_statistics(samples);
    ASSERT_TRUE(b.stats->mean && b.stats->stddev);
    // The side file holds decimal text, so the last digits may differ from our own result; the
    // whole numbers above are compared exactly.
    EXPECT_NEAR(*b.stats->mean, ours.mean, 1e-12);
    EXPECT_NEAR(*b.stats->stddev, ours.stddev, 1e-12);
}

}  // namespace pam_test_h
}  // namespace orvella::data::pam
