// The GDAL raster bridge against the real GDAL programs (gdal-bin): files
// made by GDAL itself are converted into the cache, found there again without
// any program, re-wrapped, refused where they must be; gdalinfo's JSON read
// field by field.
#include "data/external/gdal_raster.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "data/external/gdal.hpp"
#include "data/raster/open.hpp"
#include "gdal_fixtures.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::data {
namespace gdal_raster_test {

namespace fs = std::filesystem;
using tests::NoOutsidePrograms;
using tests::ScopedEnv;
using tests::TempDir;

// ---- Pure steps -----------------------------------------------------------

TEST(GdalRasterCrs, AcceptedAndRefusedTexts) {
    struct Case {
        std::string crs;
        bool accepted;
    };
    // The table pins the grammar down. An authority prefix is matched without regard to case and
    // needs a code without blanks after it. WKT needs a keyword followed by a bracket, so a bare
    // PROJCRS fails. PROJ strings are refused when they chain steps, use init or name grid files.
    // Blanks around the text are tolerated, but a trailing newline or other control character is
    // not, so stripping whitespace before the control check would wrongly let "EPSG:4326\n"
    // through.
    const Case cases[] = {
        {"EPSG:32633", true},
        {"epsg:4326", true},
        {"ESRI:102100", true},
        {"IGNF:LAMB93", true},
        {"OGC:CRS84", true},
        {"  EPSG:3857 ", true},
        {"urn:ogc:def:crs:EPSG::4326", true},
        {"PROJCRS[\"WGS 84 / UTM zone 33N\",BASEGEOGCRS[\"WGS 84\"]]", true},
        {"geogcs[\"x\"]", true},
        {"+proj=utm +zone=33 +datum=WGS84", true},
        {"+proj=longlat +ellps=GRS80 +no_defs", true},
        {"EPSG:", false},
        {"EPSG:326 33", false},
        {"EPSG:-1", false},
        {"FOO:123", false},
        {"PROJCRS", false},
        {"+proj=utm +nadgrids=@null", false},
        {"+proj=longlat +init=epsg:4326", false},
        {"+proj=pipeline +step +proj=utm", false},
        {"+proj=PIPELINE", false},
        {"+proj=utm +zone=33;rm", false},
        {"+proj=utm +geoidgrids=x.gtx", false},
        {"PROJCRS[\"a\",\nBASEGEOGCRS[\"b\"]]", false},
        {"EPSG:4326\n", false},
        {"EPSG:4326\x7f", false},
        {"EPSG:4326\xc2\x85", false},  // U+0085, a C1 control
        {"urn:ogc:def:crs:EPSG::4326 x", false},
        {"", false},
        {"   ", false},
        {"-oo", false},
        {"/vsicurl/http://x", false},
        // WKT naming files for PROJ to open.
        {"GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
         "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],"
         "EXTENSION[\"PROJ4\",\"+proj=longlat +ellps=WGS84 +nadgrids=/tmp/x.gsb\"]]",
         false},
        {"GEOGCS[\"x\",extension (\"PROJ4\",\"+proj=longlat\")]", false},
        {"BOUNDCRS[SOURCECRS[GEOGCRS[\"a\"]],TARGETCRS[GEOGCRS[\"b\"]],ABRIDGEDTRANSFORMATION["
         "\"t\","
         "METHOD[\"NTv2\"],PARAMETERFILE[\"Latitude and longitude difference "
         "file\",\"/tmp/x.gsb\"]]]",
         false},
    };
    for (const auto& c : cases) {
        // The function returns the refusal, so an empty result means accepted; that is why the
        // expectation below negates it.
        auto refused = gdal::check_raster_crs(c.crs);
        EXPECT_EQ(!refused, c.accepted) << c.crs;
        if (refused) {
            // The message quotes the text exactly as it was given, blanks and control characters
            // included, and it is the same for each kind of refusal in the table.
            EXPECT_EQ(refused->to_text(),
                      "crs '" + c.crs + "': give an EPSG code (EPSG:32633), a PROJ string or WKT");
        }
    }
}

TEST(GdalRasterSubdatasets, NamesLabelsAndChoice) {
    // The label is what follows the last colon, with quotes removed at its two ends. Without a
    // colon the whole text is used, and a name ending in a colon has an empty label.
    EXPECT_EQ(gdal::subdataset_short_name("NETCDF:\"sst.nc\":analysed_sst"), "analysed_sst");
    EXPECT_EQ(gdal::subdataset_short_name("\"plain\""), "plain");
    EXPECT_EQ(gdal::subdataset_short_name("NETCDF:\"a.nc\":"), "");
    // The list form keeps the input order and gives one label per name. In the HDF5 name the text
    // after the last colon is //"grp" with its quotes; the final quote goes, while the inner one
    // stays because it isn't at an end.
    const std::vector<std::string> listed = {"NETCDF:\"sst.nc\":analysed_sst", "\"plain\"",
                                             "no_colon", "HDF5:\"f.h5\"://\"grp\""};
    EXPECT_EQ(gdal::subdataset_short_names(listed),
              (std::vector<std::string>{"analysed_sst", "plain", "no_colon", "//\"grp"}));
    EXPECT_TRUE(gdal::subdataset_short_names({}).empty());
    EXPECT_EQ(gdal::subdataset_short_name("HDF5:\"f.h5\"://\"grp\""), "//\"grp");

    const std::vector<std::string> names = {"NETCDF:\"sst.nc\":analysed_sst",
                                            "NETCDF:\"sst.nc\":mask", "OTHER:\"x.nc\":mask"};
    // Two spellings can match: the label, where case is ignored, or the full name, where it
    // counts. That is why OTHER:"x.nc":mask finds index 2, which its label alone could never reach
    // because index 1 shares it, while the lower-case other: form finds nothing. Part of a label,
    // such as sst, is no match.
    EXPECT_EQ(gdal::find_subdataset(names, "ANALYSED_SST"), 0u);
    EXPECT_EQ(gdal::find_subdataset(names, "mask"), 1u);  // the first of two equal labels
    EXPECT_EQ(gdal::find_subdataset(names, "OTHER:\"x.nc\":mask"), 2u);
    EXPECT_EQ(gdal::find_subdataset(names, "other:\"x.nc\":mask"), std::nullopt);
    EXPECT_EQ(gdal::find_subdataset(names, "sst"), std::nullopt);

    const std::vector<std::string> two = {"a:x", "a:y"};
    // The error offers labels, not full names, because a label is what the user can type back as a
    // request.
    EXPECT_EQ(gdal::no_subdataset_error(two, "z").to_text(), "no subdataset 'z' (it has: x, y)");
    EXPECT_EQ(gdal::no_subdataset_error(two, "z").kind(), DataError::Kind::Message);

    // A Windows path brings a colon of its own after the drive letter. Splitting at the last colon
    // still gives temp and rain, where splitting at a fixed field would cut the path.
    const std::vector<std::string> windows = {"NETCDF:\"C:\\data\\f.nc\":temp",
                                              "NETCDF:\"C:\\data\\f.nc\":rain", "novariable"};
    // The chosen entry is given by its full name and left out; the rest come back as labels in
    // listed order. With no choice, as below, the whole list is returned.
    EXPECT_EQ(gdal::other_subdatasets(windows, windows[0]),
              (std::vector<std::string>{"rain", "novariable"}));
    EXPECT_EQ(gdal::other_subdatasets(windows, std::nullopt),
              (std::vector<std::string>{"temp", "rain", "novariable"}));

    // The file is the quoted part if there is one, so the colon inside /d/a:b.nc survives and
    // extra fields before the quote, as in HDF4_EOS:EOS_GRID, are passed over. A quote that never
    // closes gives nothing. Without quotes the text between the first two colons is taken, which
    // is 0 for the NITF name, and a name with a single colon has no such field.
    EXPECT_EQ(gdal::subdataset_file("NETCDF:\"/d/a:b.nc\":tas"), "/d/a:b.nc");
    EXPECT_EQ(gdal::subdataset_file("NETCDF:\"/d/a.nc"), std::nullopt);
    EXPECT_EQ(gdal::subdataset_file("NITF_IM:0:/d/a.ntf"), "0");
    EXPECT_EQ(gdal::subdataset_file("HDF4_EOS:EOS_GRID:\"/d/a.hdf\":g:f"), "/d/a.hdf");
    EXPECT_EQ(gdal::subdataset_file("one:colon"), std::nullopt);
}

TEST(GdalRasterSubdatasets, SameFile) {
    // same_file decides whether a listed subdataset belongs to the file being opened, so it must
    // see through different spellings of one path while keeping two real files apart.
    TempDir tmp;
    const fs::path a = tmp.put("a.nc", "x");
    tmp.put("b.nc", "y");
    fs::create_directories(tmp.dir / "sub");
    // The folder sub was created above so that sub/.. can be resolved on disk; both paths then
    // lead to the same a.nc.
    EXPECT_TRUE(gdal::same_file(a, tmp.dir / "sub" / ".." / "a.nc"));
    fs::create_symlink(a, tmp.dir / "link.nc");
    EXPECT_TRUE(gdal::same_file(tmp.dir / "link.nc", a));
    EXPECT_FALSE(gdal::same_file(a, tmp.dir / "b.nc"));
    // Paths that do not resolve are compared as text, backslashes as slashes.
    EXPECT_TRUE(gdal::same_file("C:\\data\\f.nc", "C:/data/f.nc"));
    // The text comparison keeps case, so a different drive letter case is a different path even
    // though Windows would treat them alike.
    EXPECT_FALSE(gdal::same_file("C:\\data\\f.nc", "c:/data/f.nc"));
    // The folder "missing" doesn't exist, so this path can't be resolved and falls back to the
    // text comparison. The two texts differ, although dropping "missing/.." by hand would make
    // them equal.
    EXPECT_FALSE(gdal::same_file(a, tmp.dir / "missing" / ".." / "a.nc"));
}

TEST(GdalRasterInfo, ReadsTheProbeFields) {
    // The input is awkward on purpose: the upper-left x is larger than the lower-right x, the
    // pixel step is negative, and the WKT starts with blanks.
    auto info = gdal::read_gdal_info(R"({
        "cornerCoordinates": {"upperLeft": [600000, 4100000], "lowerRight": [500000.5, 4000000]},
        "geoTransform": [600000, -30, 0, 4100000, 0, -30],
        "coordinateSystem": {"wkt": "  GEOGCRS[\"WGS 84\"]"}})");
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->bounds);
    // The corners are sorted, not copied: x values 600000 and 500000.5 give xmin 500000.5 and xmax
    // 600000. Code using the bounds may rely on min not exceeding max.
    EXPECT_EQ(info->bounds->xmin, 500000.5);
    EXPECT_EQ(info->bounds->xmax, 600000);
    EXPECT_EQ(info->bounds->ymin, 4000000);
    EXPECT_EQ(info->bounds->ymax, 4100000);
    // The width is the size of the second geoTransform number without its sign, so -30 reads as
    // 30.
    EXPECT_EQ(info->pixel_width, 30.0);
    EXPECT_TRUE(info->has_crs);
    EXPECT_TRUE(info->geographic);

    struct Case {
        const char* json;
        bool bounds;
        bool pixel;
        bool has_crs;
        bool geographic;
    };
    // Fields are read independently, and a missing or misshapen one is left unset instead of
    // failing the whole read. Bounds need both corners with two real numbers each (a third is
    // ignored), and the pixel width needs a numeric second entry in geoTransform. Blank WKT counts
    // as no coordinate system. The geographic keyword is matched with case, so lower-case geogcrs
    // sets has_crs but not geographic.
    const Case cases[] = {
        {R"({})", false, false, false, false},
        {R"([1, 2])", false, false, false, false},
        {R"({"cornerCoordinates": {"upperLeft": [0, 1]}})", false, false, false, false},
        {R"({"cornerCoordinates": {"upperLeft": [0, "1"], "lowerRight": [2, 0]}})", false, false,
         false, false},
        {R"({"cornerCoordinates": {"upperLeft": [0], "lowerRight": [2, 0]}})", false, false, false,
         false},
        {R"({"cornerCoordinates": {"upperLeft": [-1, 1, 9], "lowerRight": [2, 0]}})", true, false,
         false, false},
        {R"({"geoTransform": [0]})", false, false, false, false},
        {R"({"geoTransform": [0, "1"]})", false, false, false, false},
        {R"({"geoTransform": [0, 2]})", false, true, false, false},
        {R"({"coordinateSystem": {"wkt": ""}})", false, false, false, false},
        {R"({"coordinateSystem": {"wkt": " \n "}})", false, false, false, false},
        {R"({"coordinateSystem": {"wkt": 5}})", false, false, false, false},
        {R"({"coordinateSystem": {"wkt": "PROJCRS[\"x\"]"}})", false, false, true, false},
        {R"({"coordinateSystem": {"wkt": "GEOGCS[\"x\"]"}})", false, false, true, true},
        {R"({"coordinateSystem": {"wkt": "geogcrs[\"x\"]"}})", false, false, true, false},
    };
    for (const auto& c : cases) {
        auto read = gdal::read_gdal_info(c.json);
        ASSERT_TRUE(read) << c.json;
        EXPECT_EQ(read->bounds.has_value(), c.bounds) << c.json;
        EXPECT_EQ(read->pixel_width.has_value(), c.pixel) << c.json;
        EXPECT_EQ(read->has_crs, c.has_crs) << c.json;
        EXPECT_EQ(read->geographic, c.geographic) << c.json;
    }
    // Only text that isn't one complete JSON document is an error; an empty object or an array
    // above is still a successful read with nothing in it.
    EXPECT_FALSE(gdal::read_gdal_info("not json"));
    EXPECT_FALSE(gdal::read_gdal_info("{} trailing"));
}

TEST(GdalRasterInfo, SubdatasetListStopsAtAGapAndAt256) {
    // Names are taken by counting up from 1 until a number is absent. Number 3 is missing here, so
    // the entry numbered 4 is never reached, and the DESC member plays no part.
    auto names = gdal::subdataset_names(R"({"metadata": {"SUBDATASETS": {
        "SUBDATASET_1_NAME": "N:\"f\":a", "SUBDATASET_1_DESC": "x", "SUBDATASET_2_NAME": "N:\"f\":b",
        "SUBDATASET_4_NAME": "N:\"f\":d"}}})");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"N:\"f\":a", "N:\"f\":b"}));

    // A name that isn't a string counts as absent. Counting stops at 1 at once, and the result is
    // an empty list, not an error.
    auto wrong_type =
        gdal::subdataset_names(R"({"metadata": {"SUBDATASETS": {"SUBDATASET_1_NAME": 3}}})");
    ASSERT_TRUE(wrong_type);
    EXPECT_TRUE(wrong_type->empty());
    auto none = gdal::subdataset_names(R"({"metadata": {}})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // nlohmann::json keeps object members sorted as text, so the dump puts SUBDATASET_100_NAME
    // ahead of SUBDATASET_1_NAME. Ending exactly at N:f:256 therefore shows that the reader orders
    // by number and not by position in the document.
    nlohmann::json many;
    for (int i = 1; i <= 300; ++i)
        many["metadata"]["SUBDATASETS"]["SUBDATASET_" + std::to_string(i) + "_NAME"] =
            "N:f:" + std::to_string(i);
    auto capped = gdal::subdataset_names(many.dump());
    ASSERT_TRUE(capped);
    ASSERT_EQ(capped->size(), 256u);
    EXPECT_EQ(capped->back(), "N:f:256");
    EXPECT_FALSE(gdal::subdataset_names("{\"metadata\":"));

    // Only SUBDATASET_{n}_NAME with n written plainly counts; other members
    // of any shape are read over; a repeated member keeps its last value.
    auto mixed = gdal::subdataset_names(
        R"({"bands": [{"metadata": {"SUBDATASETS": {"SUBDATASET_1_NAME": "no"}}}],
        "metadata": {"": {"long": [1, [2, {"x": null}]]}, "SUBDATASETS": {"SUBDATASET_01_NAME": "N:f:zero",
        "SUBDATASET_1_NAME": "N:f:old", "SUBDATASET_1_NAME": "N:f:a", "SUBDATASET_2_NAME": "N:f:b"}},
        "metadata": {"SUBDATASETS": {"SUBDATASET_1_NAME": "N:f:last"}}})");
    ASSERT_TRUE(mixed) << mixed.error();
    // The second top-level "metadata" replaces the first as a whole and isn't merged with it: the
    // entry numbered 2 exists only in the first one, so it is gone. The list nested under "bands"
    // doesn't count either, since only the top-level member is read.
    EXPECT_EQ(*mixed, (std::vector<std::string>{"N:f:last"}));
    // Faults anywhere, kept member or not, with the whole-document reader's words.
    for (const char* broken : {R"({"metadata": {"SUBDATASETS": {"SUBDATASET_1_NAME": "a",}}})",
                               R"({"x": [1 2], "metadata": {}})", R"({"metadata": {}} {})",
                               R"({"geoTransform": [0, 1e999]})"}) {
        // The four texts hold a trailing comma, a missing comma, a second document after the
        // first, and a number too large for a double. Some faults sit in members that one reader
        // or the other has no use for, so skipping unused members must not mean skipping their
        // syntax.
        auto names_read = gdal::subdataset_names(broken);
        auto info_read = gdal::read_gdal_info(broken);
        ASSERT_FALSE(names_read) << broken;
        ASSERT_FALSE(info_read) << broken;
        EXPECT_EQ(names_read.error(), orvella::base::json::parse(broken).error()) << broken;
        EXPECT_EQ(info_read.error(), orvella::base::json::parse(broken).error()) << broken;
    }
}

// ---- Against the GDAL programs ---------------------------------------------

// A private cache and a folder of wrappers around the real GDAL programs:
// each run is logged ("gdalinfo -json ..." per line, and the mode of the
// temporary folder the runner points it at) before the real program runs.
struct GdalBench {
    // It must stay the first member: the three paths below are built from it, and since members
    // are destroyed in reverse order, the environment overrides end before the folder object does.
    TempDir tmp;
    fs::path cache = tmp.dir / "cache";
    fs::path bin = tmp.dir / "bin";
    fs::path log = tmp.dir / "runs.log";
    // Both overrides are optional so that the constructor can set them last, once the wrappers
    // stand in the folder they point to. They last as long as the bench, which is why each test
    // creates its own.
    std::optional<ScopedEnv> cache_var;
    std::optional<ScopedEnv> bin_var;

    // Only the two programs that ordinary conversions need are checked. A test that re-wraps
    // longitudes has to ask for gdalwarp itself.
    bool ready() const {
        return tests::gdal_program("gdalinfo") && tests::gdal_program("gdal_translate");
    }

    GdalBench() {
        fs::create_directories(bin);
        for (const char* name : {"gdalinfo", "gdal_translate", "gdalwarp"}) {
            auto real = tests::gdal_program(name);
            // A program that isn't installed gets no wrapper; ready() or the test's own check then
            // turns that into a skip.
            if (!real) continue;
            const fs::path script = bin / name;
            // The script writes its name and then each argument after a blank, so a run becomes
            // one line such as "gdalinfo -json -nogcp ...". With TMPDIR set, a second line
            // "workspace mode 700" or the like follows. The final exec replaces the shell, so
            // output and exit status of the real program reach the caller unchanged.
            std::ofstream(script) << "#!/bin/sh\n"
                                  << "printf '%s' '" << name << "' >> '" << log.string() << "'\n"
                                  << "for a in \"$@\"; do printf ' %s' \"$a\" >> '" << log.string()
                                  << "'; done\n"
                                  << "echo >> '" << log.string() << "'\n"
                                  << "if [ -n \"$TMPDIR\" ]; then /usr/bin/stat -c 'workspace mode "
                                     "%a' \"$TMPDIR\" >> '"
                                  << log.string() << "'; fi\n"
                                  << "exec '" << *real << "' \"$@\"\n";
            // A file made by ofstream has no execute permission, and the wrapper could not be
            // started without it.
            fs::permissions(script, fs::perms::owner_all);
        }
        cache_var.emplace("ORVELLA_GDAL_CACHE", cache.string());
        bin_var.emplace("ORVELLA_GDAL_BIN", bin.string());
    }

    // Returns the command lines only, in the order the programs ran, leaving out the workspace
    // lines. Before the first run there is no log file; the stream then fails to open and the list
    // is empty, so tests may expect a count of 0.
    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (!line.starts_with("workspace")) lines.push_back(line);
        return lines;
    }
    std::size_t run_count() const { return runs().size(); }

    // A 8 x 4 Byte raster written by gdal_translate in the given format, with
    // the corners upper-left (ulx, uly) and lower-right (lrx, lry) and an
    // optional coordinate system.
    fs::path make(const std::string& file, const std::string& format, double ulx, double uly,
                  double lrx, double lry, const std::optional<std::string>& srs,
                  std::uint32_t w = 8, std::uint32_t h = 4) const {
        // The cells count upwards and start again after 250, which keeps them within a byte: an 8
        // x 4 raster holds 0 to 31, while the 36 x 18 one wraps twice.
        std::vector<std::uint8_t> cells(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i] = static_cast<std::uint8_t>(i % 251);
        // The raw source gets its own prefix so that it can't share a name with the converted
        // output in the same folder.
        const std::string stem = "src_" + file;
        const std::string raw = tests::write_envi(tmp.dir, stem, w, h, 1, cells, 1);
        // The order matters: -a_ullr takes the upper-left x and y first, then the lower-right x
        // and y.
        std::vector<std::string> args = {"-of",    format,   "-a_ullr", num(ulx),
                                         num(uly), num(lrx), num(lry)};
        if (srs) args.insert(args.end(), {"-a_srs", *srs});
        args.push_back(raw);
        args.push_back((tmp.dir / file).string());
        // Making a fixture leaves no trace in the log: the tests count exactly three runs after
        // one make and one conversion. A change that sent this call through the wrappers would
        // break those counts.
        const std::string failed = tests::gdal_translate(args);
        // EXPECT is used because the ASSERT macros return without a value and so don't compile in
        // a function that returns a path. After a failure the path is still returned, though no
        // file may be there.
        EXPECT_EQ(failed, "");
        return tmp.dir / file;
    }

    // The stream prints six significant digits by default: 359.5 stays as it is and 4100000
    // becomes 4.1e+06, which still reads as the same number. A corner that needs more digits, such
    // as 4100000.5, would be rounded, so fixtures should keep to values that fit.
    static std::string num(double v) {
        std::ostringstream s;
        s << v;
        return s.str();
    }
};

std::string gdalinfo_text(const fs::path& path) {
    // Uses the program found by the test helpers and gives an empty text when there is none, so a
    // search in the result then fails instead of crashing.
    auto prog = tests::gdal_program("gdalinfo");
    if (!prog) return "";
    return tests::run_program(*prog, {path.string()}).output;
}

TEST(GdalRasterBridge, ConvertsOnceThenFindsTheEntryWithoutGdal) {
    GdalBench bench;
    if (!bench.ready()) GTEST_SKIP() << "gdal-bin is not installed";
    const fs::path img =
        bench.make("scene.img", "HFA", 500000, 4100000, 600000, 4000000, "EPSG:32633");

    auto first = GdalRasterBridge::convert_cached(img, std::nullopt, std::nullopt);
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ(first->path.parent_path(), bench.cache);
    EXPECT_EQ(first->path.extension(), ".tif");
    // The file name is the 64-bit hash of the key text written as 16 hexadecimal digits; the
    // comparison with fnv1a_hex below confirms it.
    EXPECT_EQ(first->path.stem().string().size(), 16u);
    EXPECT_FALSE(first->subdataset);
    EXPECT_TRUE(first->others.empty());
    EXPECT_FALSE(first->assumed_lonlat);
    const auto runs = bench.runs();
    // A miss costs three runs: one to list subdatasets, one to probe the raster that was chosen,
    // and one to convert. The run counts in the other tests are multiples of this.
    ASSERT_EQ(runs.size(), 3u);
    // The listing run leaves out -nomd because the subdataset names are found in the metadata. The
    // probe after it needs no metadata and switches it off.
    EXPECT_EQ(runs[0], "gdalinfo -json -nogcp -norat -noct " + img.string());
    EXPECT_EQ(runs[1], "gdalinfo -json -nogcp -nomd -norat -noct " + img.string());
    EXPECT_TRUE(runs[2].starts_with(
        "gdal_translate -q -of COG -co COMPRESS=DEFLATE -co BIGTIFF=IF_SAFER -co "
        "OVERVIEWS=AUTO " +
        img.string() + " " + bench.cache.string() + "/"))
        << runs[2];
    // The converter writes to a temporary name inside the cache folder itself, not to the final
    // hash name. A run that breaks off therefore can't leave a half-written file where a lookup
    // would find it.
    EXPECT_TRUE(runs[2].ends_with(".tmp.tif")) << runs[2];

    // The entry: the GeoTIFF and the key file (key, separator, JSON); no
    // temporary file is left.
    auto names = [&] {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(bench.cache))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::string hash = first->path.stem().string();
    EXPECT_EQ(names(), (std::vector<std::string>{hash + ".rkey", hash + ".tif"}));
    const std::string stored = TempDir::read(bench.cache / (hash + ".rkey"));
    auto fp = source_fingerprint(img);
    ASSERT_TRUE(fp);
    // The key joins the source path, the requested subdataset, the given crs and the fingerprint
    // of the source, so a difference in one of them leads to another entry.
    const std::string key = gdal::raster_key_text(img, std::nullopt, std::nullopt, *fp);
    EXPECT_EQ(hash, fnv1a_hex(key));
    // The literal is split because "\x01f" would be read as a single longer hexadecimal escape.
    // The length is given by hand: newline, \x01, the five letters of found and a newline make 8
    // characters.
    EXPECT_EQ(stored, key +
                          std::string("\n\x01"
                                      "found\n",
                                      8) +
                          R"({"subdataset":null,"others":[],"assumedLonLat":false})");
    auto bounds = tests::gdalinfo_json(first->path.string());
    ASSERT_TRUE(bounds);
    EXPECT_EQ((*bounds)["cornerCoordinates"]["upperLeft"],
              nlohmann::json::parse("[500000.0, 4100000.0]"));

    // Again: a hit, no program runs, the entry is marked as used.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 3);
    // Both files are set back three days. The checks below ask for a time later than two days ago,
    // which neither file can meet unless the hit renewed it.
    fs::last_write_time(first->path, old_time);
    fs::last_write_time(bench.cache / (hash + ".rkey"), old_time);
    auto second = GdalRasterBridge::convert_cached(img, std::nullopt, std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path, first->path);
    // The count is still that of the first conversion: the hit was answered from the key file and
    // the GeoTIFF alone.
    EXPECT_EQ(bench.run_count(), 3u);
    EXPECT_GT(fs::last_write_time(first->path), old_time + std::chrono::hours(24));
    EXPECT_GT(fs::last_write_time(bench.cache / (hash + ".rkey")),
              old_time + std::chrono::hours(24));

    // With GDAL gone the cached conversion is still there; a new source is not.
    {
        // The braces matter: once this object goes out of scope the programs can be found again,
        // and the conversions after the block depend on that.
        NoOutsidePrograms gone;
        auto third = GdalRasterBridge::convert_cached(img, std::nullopt, std::nullopt);
        ASSERT_TRUE(third) << third.error().to_text();
        EXPECT_EQ(third->path, first->path);
        // The copy has the same bytes but another path, so its key differs and it can't borrow the
        // entry of the original.
        const fs::path copy = bench.tmp.dir / "copy.img";
        fs::copy_file(img, copy);
        auto missing = GdalRasterBridge::convert_cached(copy, std::nullopt, std::nullopt);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind(), DataError::Kind::UnsupportedFileType);
        EXPECT_EQ(missing.error().to_text(),
                  std::string("unsupported file type: ") + gdal::kRasterMissing);
        EXPECT_EQ(names().size(), 2u);  // nothing written for it
    }

    // A changed source is a new entry; another crs is another entry.
    fs::last_write_time(img, fs::last_write_time(img) + std::chrono::seconds(3));
    // Moving the modification time by three seconds changes the fingerprint even though the
    // content is the same. The lookup misses and three more runs follow, 6 in all.
    auto changed = GdalRasterBridge::convert_cached(img, std::nullopt, std::nullopt);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->path, first->path);
    EXPECT_EQ(bench.run_count(), 6u);
    auto other_crs = GdalRasterBridge::convert_cached(img, std::nullopt, std::string("EPSG:32634"));
    ASSERT_TRUE(other_crs);
    EXPECT_NE(other_crs->path, changed->path);
    EXPECT_EQ(bench.run_count(), 9u);
    EXPECT_NE(bench.runs().back().find(" -a_srs EPSG:32634 "), std::string::npos)
        << bench.runs().back();
    // Three entries with two files each. The entry of the older source state isn't removed when a
    // newer one is made; it merely stops being found.
    EXPECT_EQ(names().size(), 6u);
}

TEST(GdalRasterBridge, OldEntriesExpireOnAMissOnly) {
    GdalBench bench;
    if (!bench.ready()) GTEST_SKIP() << "gdal-bin is not installed";
    const fs::path img =
        bench.make("expire.img", "HFA", 500000, 4100000, 600000, 4000000, "EPSG:32633");
    auto first = GdalRasterBridge::convert_cached(img, std::nullopt, std::nullopt);
    ASSERT_TRUE(first) << first.error().to_text();

    // An entry unused for 40 days, and a vector bridge's name of the same age.
    const fs::path stale = bench.cache / "fedcba9876543210.tif";
    // It shares the 16-digit name of the stale entry and differs only in its extension, so the
    // extension alone must be what spares it.
    const fs::path foreign = bench.cache / "fedcba9876543210.fgb";
    for (const auto& p : {stale, foreign}) {
        std::ofstream(p) << "x";
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
    }
    // A hit costs no pass over the folder: the old entry stays.
    auto hit = GdalRasterBridge::convert_cached(img, std::nullopt, std::nullopt);
    ASSERT_TRUE(hit);
    // Three runs belong to the first conversion, which proves that the second call was a hit and
    // not a quiet second conversion.
    EXPECT_EQ(bench.run_count(), 3u);
    EXPECT_TRUE(fs::exists(stale));
    // A miss expires it before converting; other bridges' names stay.
    auto miss = GdalRasterBridge::convert_cached(img, std::nullopt, std::string("EPSG:32634"));
    ASSERT_TRUE(miss) << miss.error().to_text();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(foreign));
    // The pass looks at age: the entry made at the start of this test is recent and survives,
    // although the miss was for another key.
    EXPECT_TRUE(fs::exists(first->path));
}

TEST(GdalRasterBridge, ProbeTakesOnlyPathsAndSubdatasetNames) {
    GdalBench bench;
    if (!bench.ready()) GTEST_SKIP() << "gdal-bin is not installed";
    // The refused texts are options, virtual paths in either case, a relative path, an empty text
    // and plain words. Passing the first two on would let GDAL treat them as a switch or as
    // something other than a file on disk.
    for (const char* bad :
         {"-oo", "--config", "/vsimem/x.img", "/VSICURL/http://x", "relative.img", "", "a b"}) {
        auto refused = GdalRasterBridge::probe(bad, std::nullopt);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().to_text(),
                  "'" + std::string(bad) + "' isn't a file or subdataset GDAL may read");
    }
    EXPECT_EQ(bench.run_count(), 0u);
    const fs::path img =
        bench.make("probe.img", "HFA", 500000, 4100000, 600000, 4000000, "EPSG:32633");
    // A probe is a single gdalinfo run; it neither lists subdatasets nor converts.
    auto info = GdalRasterBridge::probe(img.string(), std::nullopt);
    ASSERT_TRUE(info) << info.error().to_text();
    EXPECT_TRUE(info->has_crs);
    EXPECT_EQ(bench.run_count(), 1u);
}

TEST(GdalRasterBridge, OnlyACompleteEntryIsAHit) {
    GdalBench bench;
    if (!bench.ready()) GTEST_SKIP() << "gdal-bin is not installed";
    const fs::path img = bench.make("entry.img", "HFA", 10, 60, 50, -60, "EPSG:4326");
    auto first = GdalRasterBridge::convert_cached(img, std::nullopt, std::nullopt);
    ASSERT_TRUE(first) << first.error().to_text();
    const fs::path key_file = fs::path(first->path).replace_extension(".rkey");
    const std::string good = TempDir::read(key_file);
    // The key ends just before the newline that precedes \x01, hence the minus one. If the key has
    // 50 characters, the newline is at 50 and \x01 at 51, and substr(0, 50) gives back the key
    // alone.
    const std::string key = good.substr(0, good.find('\x01') - 1);
    // Starts at the three runs of the first conversion and grows by three with each damaged entry,
    // so a false hit shows up as a count that is too low.
    std::size_t expected_runs = 3;

    // Each damaged entry is converted again (three more runs) and repaired.
    const auto damage = [&](const std::function<void()>& spoil, const char* what) {
        // The order is to spoil the entry, ask for the same conversion, then compare. Since the
        // source and the request haven't changed, a repaired key file must equal the original byte
        // for byte.
        spoil();
        auto again = GdalRasterBridge::convert_cached(img, std::nullopt, std::nullopt);
        ASSERT_TRUE(again) << what << ": " << again.error().to_text();
        expected_runs += 3;
        EXPECT_EQ(bench.run_count(), expected_runs) << what;
        EXPECT_EQ(TempDir::read(key_file), good) << what;
        EXPECT_FALSE(fs::is_symlink(key_file)) << what;
    };
    // The key itself is right here, but without the separator and result the entry doesn't count
    // as finished.
    damage([&] { std::ofstream(key_file, std::ios::binary) << key; }, "key without separator");
    damage(
        [&] {
            std::ofstream(key_file, std::ios::binary) << key
                                                      << std::string(
                                                             "\n\x01"
                                                             "found\n",
                                                             8)
                                                      << "{";
        },
        "separator without JSON");
    // The file name matches by hash, yet the stored text is another key. The full key has to be
    // compared, or two sources with the same hash would share one conversion.
    damage([&] { std::ofstream(key_file, std::ios::binary) << "raster 2\nsomething else"; },
           "another key");
    // Opening with trunc and writing nothing leaves a file of zero bytes, which exists but must
    // not be served as a raster.
    damage([&] { std::ofstream(first->path, std::ios::binary | std::ios::trunc); },
           "an empty GeoTIFF");
    damage([&] { fs::remove(first->path); }, "no GeoTIFF");
    damage(
        [&] {
            // The link leads to a byte-for-byte copy of a valid key file, so nothing but the link
            // itself can disqualify the entry. The repair must replace the link, not write through
            // it to its target.
            const fs::path elsewhere = bench.tmp.put("planted.rkey", good);
            fs::remove(key_file);
            fs::create_symlink(elsewhere, key_file);
        },
        "a linked key file");

    // JSON of the wrong member types reads as defaults.
    std::ofstream(key_file, std::ios::binary)
        << key
        << std::string(
               "\n\x01"
               "found\n",
               8)
        << R"({"subdataset":5,"others":["a",1,"b"],"assumedLonLat":"yes"})";
    // The separator and the key are right and the JSON is complete, so this is still a hit with no
    // new run. The number 5 becomes no subdataset, the 1 among the strings is dropped while a and
    // b stay, and "yes" doesn't count as true.
    auto odd = GdalRasterBridge::convert_cached(img, std::nullopt, std::nullopt);
    ASSERT_TRUE(odd);
    EXPECT_EQ(bench.run_count(), expected_runs);
    EXPECT_FALSE(odd->subdataset);
    EXPECT_EQ(odd->others, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(odd->assumed_lonlat);
}

// A NetCDF file with the variables pr and tas (GDAL lists them in that
// order), on a longitude/latitude grid but without a coordinate system.
fs::path make_two_variable_netcdf(const GdalBench& bench) {
    auto mdim = tests::gdal_program("gdalmdimtranslate");
    // An empty path tells the caller to skip the test; the program for multidimensional files
    // isn't part of what ready() checks.
    if (!mdim) return {};
    // A 4 x 4 raster serves as the cell source of both variables. Its own corners don't matter,
    // because the VRT below gives the axes.
    const fs::path tif = bench.make("cells.tif", "GTiff", 0, 4, 4, 0, std::nullopt, 4, 4);
    const fs::path vrt = bench.tmp.dir / "two.vrt";
    // The coordinates are cell centres 10 degrees apart, 5 to 35 on both axes, so the grid covers
    // 0 to 40. The units mark the axes as degrees, and no coordinate system is written. The array
    // tas comes before pr here, so a result of pr below follows GDAL's listing and not this order.
    std::ofstream(vrt) << R"(<VRTDataset><Group name="/">
  <Dimension name="lat" size="4" indexingVariable="lat"/>
  <Dimension name="lon" size="4" indexingVariable="lon"/>
  <Array name="lat"><DataType>Float64</DataType><DimensionRef ref="lat"/><InlineValues>35 25 15 5</InlineValues>
    <Attribute name="units"><DataType>String</DataType><Value>degrees_north</Value></Attribute></Array>
  <Array name="lon"><DataType>Float64</DataType><DimensionRef ref="lon"/><InlineValues>5 15 25 35</InlineValues>
    <Attribute name="units"><DataType>String</DataType><Value>degrees_east</Value></Attribute></Array>
  <Array name="tas"><DataType>Byte</DataType><DimensionRef ref="lat"/><DimensionRef ref="lon"/>
    <Source><SourceFilename>)"
                       << tif.string()
                       << R"(</SourceFilename><SourceBand>1</SourceBand></Source></Array>
  <Array name="pr"><DataType>Byte</DataType><DimensionRef ref="lat"/><DimensionRef ref="lon"/>
    <Source><SourceFilename>)"
                       << tif.string()
                       << R"(</SourceFilename><SourceBand>1</SourceBand></Source></Array>
</Group></VRTDataset>)";
    const fs::path nc = bench.tmp.dir / "two.nc";
    auto run = tests::run_program(*mdim, {"-q", "-of", "netCDF", vrt.string(), nc.string()});
    if (!run.exited) return {};
    return nc;
}

TEST(GdalRasterBridge, ChoosesSubdatasetsOfANetcdfFile) {
    GdalBench bench;
    if (!bench.ready()) GTEST_SKIP() << "gdal-bin is not installed";
    const fs::path nc = make_two_variable_netcdf(bench);
    if (nc.empty()) GTEST_SKIP() << "no netCDF writing in this GDAL";

    auto first = GdalRasterBridge::convert_cached(nc, std::nullopt, std::nullopt);
    ASSERT_TRUE(first) << first.error().to_text();
    // Without a request the first listed variable is taken, and the other one is reported so that
    // a caller can offer it.
    EXPECT_EQ(first->subdataset, "pr");
    EXPECT_EQ(first->others, std::vector<std::string>{"tas"});
    EXPECT_TRUE(first->assumed_lonlat);
    const auto runs = bench.runs();
    ASSERT_EQ(runs.size(), 3u);
    // After the listing, the programs are given the full subdataset name with the quoted path, not
    // the plain file, so the probe describes the variable that is converted.
    EXPECT_EQ(runs[1],
              "gdalinfo -json -nogcp -nomd -norat -noct NETCDF:\"" + nc.string() + "\":pr");
    // The assumed system is written into the output with -a_srs; otherwise the cached GeoTIFF
    // would lack one just like its source.
    EXPECT_NE(runs[2].find(" -a_srs EPSG:4326 NETCDF:\"" + nc.string() + "\":pr "),
              std::string::npos)
        << runs[2];

    // Blanks and case in the request are ignored, and the answer carries the label as the file
    // spells it.
    auto tas = GdalRasterBridge::convert_cached(nc, std::string(" TAS "), std::nullopt);
    ASSERT_TRUE(tas) << tas.error().to_text();
    EXPECT_EQ(tas->subdataset, "tas");
    EXPECT_EQ(tas->others, std::vector<std::string>{"pr"});
    EXPECT_NE(tas->path, first->path);

    auto rain = GdalRasterBridge::convert_cached(nc, std::string("rain"), std::nullopt);
    ASSERT_FALSE(rain);
    EXPECT_EQ(rain.error().to_text(), "no subdataset 'rain' (it has: pr, tas)");

    // Opened as a raster layer: named after the file and the variable.
    auto grid = raster::open_source(nc.string(), std::string("tas"), std::nullopt);
    ASSERT_TRUE(grid) << grid.error();
    // The layer keeps the original file as its source path; the name of the cached GeoTIFF, a bare
    // hash, must not surface here.
    EXPECT_EQ(grid->name, "two tas");
    EXPECT_EQ(grid->source_path, nc.string());
    EXPECT_EQ(grid->width, 4u);
    EXPECT_EQ(grid->height, 4u);

    // The stored labels come back on a hit.
    const std::size_t before = bench.run_count();
    // This spelling equals neither of the earlier requests, " TAS " and "tas", yet it finds an
    // entry, so the lookup doesn't depend on exactly how the label was typed.
    auto hit = GdalRasterBridge::convert_cached(nc, std::string("TAS"), std::nullopt);
    ASSERT_TRUE(hit);
    EXPECT_EQ(bench.run_count(), before);
    EXPECT_EQ(hit->subdataset, "tas");
    EXPECT_EQ(hit->others, std::vector<std::string>{"pr"});
    EXPECT_TRUE(hit->assumed_lonlat);
}

TEST(GdalRasterBridge, OneRasterFileHasNoSubdatasets) {
    GdalBench bench;
    if (!bench.ready()) GTEST_SKIP() << "gdal-bin is not installed";
    const fs::path img = bench.make("one.img", "HFA", 10, 60, 50, -60, "EPSG:4326");
    // A request that can't be met is an error even though the file has a raster to show; opening
    // it anyway would hide a wrong name from the caller.
    auto asked = GdalRasterBridge::convert_cached(img, std::string("band1"), std::nullopt);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().to_text(), "no subdataset 'band1': the file is one raster");
    // A blank request is none.
    auto blank = GdalRasterBridge::convert_cached(img, std::string("  "), std::nullopt);
    ASSERT_TRUE(blank) << blank.error().to_text();
}

// A fake gdalinfo that lists the subdatasets given, for files whose listing
// GDAL would never produce.
void fake_listing(const GdalBench& bench, const std::vector<std::string>& names) {
    // The names are numbered from 1 without gaps, as the reader expects, so the whole list given
    // is seen.
    nlohmann::json j;
    for (std::size_t i = 0; i < names.size(); ++i)
        j["metadata"]["SUBDATASETS"]["SUBDATASET_" + std::to_string(i + 1) + "_NAME"] = names[i];
    const fs::path listing = bench.tmp.put("listing.json", j.dump());
    // This overwrites the wrapper made by the bench, so it has to run after the bench is built.
    // From then on gdalinfo ignores its arguments, prints the listing and logs only its bare name.
    const fs::path script = bench.bin / "gdalinfo";
    std::ofstream(script, std::ios::trunc) << "#!/bin/sh\necho gdalinfo >> '" << bench.log.string()
                                           << "'\nexec /bin/cat '" << listing.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
}

TEST(GdalRasterBridge, RefusesSubdatasetsOutsideTheFile) {
    GdalBench bench;
    if (!bench.ready()) GTEST_SKIP() << "gdal-bin is not installed";
    // The content doesn't matter because the fake gdalinfo never opens the file. Both files do
    // exist, so comparing their paths works on real files.
    const fs::path nc = bench.tmp.put("data.nc", "not really netCDF");
    const fs::path other = bench.tmp.put("other.nc", "another");
    const std::string quoted = "\"" + nc.string() + "\"";
    const std::string cases[] = {
        "NETCDF:\"" + other.string() + "\":tas",               // names another file
        "NETCDF:\"" + nc.string() + "",                        // no closing quote
        "/vsicurl/http://example.com/:" + quoted + ":tas",     // a virtual file system in front
        "NETCDF:" + quoted + ":/vsicurl/http://example.com/",  // or inside
        "-oo:" + quoted + ":tas",                              // an option
    };
    for (const auto& name : cases) {
        fake_listing(bench, {name});
        // No subdataset is requested, so the single listed name is the one chosen and has to pass
        // the check before it is handed to another program.
        auto converted = GdalRasterBridge::convert_cached(nc, std::nullopt, std::nullopt);
        ASSERT_FALSE(converted) << name;
        EXPECT_EQ(converted.error().to_text(), "subdataset '" + name + "' isn't in this file");
    }
    // Only the listing ran: nothing reached a converting program.
    for (const auto& run : bench.runs()) EXPECT_EQ(run, "gdalinfo");
}

TEST(GdalRasterBridge, CoordinateSystemAndRewrapping) {
    GdalBench bench;
    if (!bench.ready() || !tests::gdal_program("gdalwarp"))
        GTEST_SKIP() << "gdal-bin is not installed";

    // 0 to 360 without a coordinate system: lon/lat assumed, re-wrapped.
    const fs::path world = bench.make("world.img", "HFA", 0, 90, 360, -90, std::nullopt, 36, 18);
    // The raster has 36 x 18 cells of 10 degrees. It covers the whole globe but starts at 0, so
    // its eastern half lies beyond 180.
    auto wrapped = GdalRasterBridge::convert_cached(world, std::nullopt, std::nullopt);
    ASSERT_TRUE(wrapped) << wrapped.error().to_text();
    EXPECT_TRUE(wrapped->assumed_lonlat);
    const std::string warp = bench.runs().back();
    // The fixed target extent moves longitudes above 180 to the western side, so 350 ends up at
    // -10. -s_srs appears because the file names no system and gdalwarp must be told the assumed
    // one.
    EXPECT_TRUE(warp.starts_with(
        "gdalwarp -q -of COG -co COMPRESS=DEFLATE -co BIGTIFF=IF_SAFER -co OVERVIEWS=AUTO "
        "-t_srs EPSG:4326 -te -180 -90 180 90 --config CENTER_LONG 0 -s_srs EPSG:4326 " +
        world.string() + " "))
        << warp;
    auto info = tests::gdalinfo_json(wrapped->path.string());
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["cornerCoordinates"]["upperLeft"], nlohmann::json::parse("[-180.0, 90.0]"));
    EXPECT_EQ((*info)["cornerCoordinates"]["lowerRight"], nlohmann::json::parse("[180.0, -90.0]"));

    // 10 to 50: lon/lat assumed, not re-wrapped.
    const fs::path small = bench.make("small.img", "HFA", 10, 60, 50, -60, std::nullopt);
    // The corners fit degrees, so lon/lat is assumed, but 10 to 50 already lies within -180 to
    // 180. The plain converter is enough, and the cells aren't resampled.
    auto placed = GdalRasterBridge::convert_cached(small, std::nullopt, std::nullopt);
    ASSERT_TRUE(placed) << placed.error().to_text();
    EXPECT_TRUE(placed->assumed_lonlat);
    EXPECT_NE(bench.runs().back().find("gdal_translate -q "), std::string::npos);
    EXPECT_NE(bench.runs().back().find(" -a_srs EPSG:4326 " + small.string() + " "),
              std::string::npos);

    // Geographic -180 to 180 stays; 0.5 to 359.5 in whole degrees is re-wrapped.
    const fs::path centred =
        bench.make("centred.img", "HFA", -180, 90, 180, -90, "EPSG:4326", 36, 18);
    ASSERT_TRUE(GdalRasterBridge::convert_cached(centred, std::nullopt, std::nullopt));
    EXPECT_TRUE(bench.runs().back().starts_with("gdal_translate ")) << bench.runs().back();
    // 359 cells of one degree run from 0.5 to 359.5, one cell short of a full circle. Re-wrapping
    // must not demand a span of exactly 360.
    const fs::path shifted =
        bench.make("shifted.img", "HFA", 0.5, 89.5, 359.5, -89.5, "EPSG:4326", 359, 179);
    auto rewrapped = GdalRasterBridge::convert_cached(shifted, std::nullopt, std::nullopt);
    ASSERT_TRUE(rewrapped) << rewrapped.error().to_text();
    EXPECT_FALSE(rewrapped->assumed_lonlat);  // the file says it
    EXPECT_TRUE(bench.runs().back().starts_with("gdalwarp ")) << bench.runs().back();
    // The file names its own system, so nothing is forced on gdalwarp; compare the first case,
    // where -s_srs was needed.
    EXPECT_EQ(bench.runs().back().find("-s_srs"), std::string::npos);

    // Projected corners without a coordinate system: the caller must say it.
    const fs::path utm =
        bench.make("utm.img", "HFA", 500000, 4100000, 600000, 4000000, std::nullopt);
    // Corners such as 500000 can't be degrees, so assuming lon/lat would put the raster in a wrong
    // place. The conversion stops and asks for the system instead.
    auto unknown = GdalRasterBridge::convert_cached(utm, std::nullopt, std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(
        unknown.error().to_text(),
        "the raster doesn't say its coordinate system: give it (\"crs\", such as EPSG:32633)");
    auto given = GdalRasterBridge::convert_cached(utm, std::nullopt, std::string("EPSG:32633"));
    ASSERT_TRUE(given) << given.error().to_text();
    // The flag speaks only of a guess made by the bridge; a system named by the caller isn't one.
    EXPECT_FALSE(given->assumed_lonlat);
    // Reads the converted file itself, to show that the given system was stored in it and not
    // merely passed on the command line.
    EXPECT_NE(gdalinfo_text(given->path).find("UTM zone 33N"), std::string::npos);

    // A refused crs stops before any program runs.
    const std::size_t before = bench.run_count();
    auto refused =
        GdalRasterBridge::convert_cached(utm, std::nullopt, std::string("+proj=utm +init=x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(bench.run_count(), before);
}

TEST(GdalRasterBridge, GdalFailuresAreSummarised) {
    GdalBench bench;
    if (!bench.ready()) GTEST_SKIP() << "gdal-bin is not installed";
    const fs::path junk = bench.tmp.put("junk.img", "this is no raster at all");
    // The listing run is the first to touch the file and already fails, so neither the probe nor
    // the converter starts.
    auto failed = GdalRasterBridge::convert_cached(junk, std::nullopt, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_text().starts_with("GDAL: ERROR")) << failed.error().to_text();
    EXPECT_EQ(failed.error().kind(), DataError::Kind::Message);

    // The path is refused by its form before the file system or a program is asked; the run count
    // below confirms it.
    auto vsi = GdalRasterBridge::convert_cached("/vsimem/x.img", std::nullopt, std::nullopt);
    ASSERT_FALSE(vsi);
    EXPECT_EQ(vsi.error().to_text(), "/vsimem/x.img: GDAL virtual paths (/vsi…) aren't read");
    auto missing =
        GdalRasterBridge::convert_cached(bench.tmp.dir / "none.img", std::nullopt, std::nullopt);
    ASSERT_FALSE(missing);
    // A source that isn't there is reported as an input/output error, apart from the Message kind
    // used for what GDAL itself says.
    EXPECT_EQ(missing.error().kind(), DataError::Kind::Io);
    EXPECT_EQ(bench.run_count(), 1u);  // only the listing of junk.img

    // A converting program that ends well without writing its output fails
    // too, and leaves no temporary file.
    const fs::path img = bench.make("ok.img", "HFA", 10, 60, 50, -60, "EPSG:4326");
    // The replacement exits with status 0 and writes only to stderr, so success can't be judged by
    // the exit status alone. Truncating the wrapper keeps its permissions, so it can still be run.
    std::ofstream(bench.bin / "gdal_translate", std::ios::trunc)
        << "#!/bin/sh\necho 'Warning 1: nothing' >&2\n";
    auto silent = GdalRasterBridge::convert_cached(img, std::nullopt, std::nullopt);
    ASSERT_FALSE(silent);
    // With no output file, what the program printed to stderr becomes the error text, which tells
    // the user more than a bare failure.
    EXPECT_EQ(silent.error().to_text(), "GDAL: Warning 1: nothing");
    // Neither a GeoTIFF nor a key file remains. A key file left behind here would describe a
    // conversion that never happened.
    EXPECT_TRUE(fs::is_empty(bench.cache));
}

TEST(GdalRasterBridge, OpensGdalFormatsThroughTheRasterOpeners) {
    GdalBench bench;
    if (!bench.ready()) GTEST_SKIP() << "gdal-bin is not installed";
    const fs::path img = bench.make("Scene.img", "HFA", 10, 60, 50, -60, "EPSG:4326");
    // The capital letter in the file name has to survive into the layer name, and the source path
    // is the original file, not the cached copy.
    auto grid = open_raster_for_mosaic(img.string());
    ASSERT_TRUE(grid) << grid.error();
    EXPECT_EQ(grid->name, "Scene");
    EXPECT_EQ(grid->source_path, img.string());
    EXPECT_EQ(grid->width, 8u);
    EXPECT_EQ(grid->height, 4u);

    // A crs given for a file the built-in readers read is ignored.
    const fs::path tif = bench.make("plain.tif", "GTiff", 10, 60, 50, -60, "EPSG:4326");
    auto plain = raster::open_source(tif.string(), std::nullopt, std::string("EPSG:3857"));
    ASSERT_TRUE(plain) << plain.error();
    // The three runs are those of Scene.img. The GeoTIFF went through the built-in reader, so the
    // crs given with it started no program.
    EXPECT_EQ(bench.run_count(), 3u);

    // Formats neither reads stay unsupported.
    const fs::path other = bench.tmp.put("x.xyz", "1 2 3");
    auto unsupported = open_raster_for_mosaic(other.string());
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error(), "unsupported file type: .xyz");

    // Without GDAL a GDAL format says what to install.
    NoOutsidePrograms gone;
    // Making the fixture still works while the bridge can't find its programs. The name is new so
    // that no cached entry can answer for it.
    const fs::path fresh = bench.make("fresh.img", "HFA", 10, 60, 50, -60, "EPSG:4326");
    auto missing = open_raster_for_mosaic(fresh.string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::string("unsupported file type: ") + gdal::kRasterMissing);
}

TEST(GdalRasterJpeg2000, ConvertsInAPrivateFolderThatGoesAway) {
    GdalBench bench;
    if (!bench.ready()) GTEST_SKIP() << "gdal-bin is not installed";
    const fs::path jp2 = bench.make("tile.jp2", "JP2OpenJPEG", 10, 60, 50, -60, std::nullopt);
    if (!fs::exists(jp2)) GTEST_SKIP() << "no JPEG 2000 driver";
    const std::string data = TempDir::read(jp2);
    // The span only points into data, so that string has to outlive the conversions below.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                              data.size());
    const fs::path system_temp = bench.tmp.dir / "systemp";
    fs::create_directories(system_temp);
    // Set after the fixture is made, so that what appears in this folder comes from the
    // conversions. An empty folder afterwards then proves that the private one was removed.
    ScopedEnv tmpdir("TMPDIR", system_temp.string());

    auto converted = GdalRasterBridge::convert_jpeg2000(bytes, std::nullopt, gdal::kJpeg2000Limit);
    ASSERT_TRUE(converted) << converted.error().to_text();
    const auto& [tiff, assumed] = *converted;
    // A TIFF header alone takes 8 bytes, so a usable file must be longer. The check also guards
    // the two byte reads below.
    ASSERT_GT(tiff.size(), 8u);
    EXPECT_TRUE(tiff[0] == 'I' && tiff[1] == 'I') << "a little-endian TIFF";
    // GDAL's JPEG 2000 writer gives a file without a system a local one, so
    // nothing is assumed.
    EXPECT_FALSE(assumed);
    EXPECT_TRUE(fs::is_empty(system_temp));

    // Every program ran inside the private folder, which only its owner may
    // enter, with the input written as download.jp2.
    std::ifstream in(bench.log);
    // The log is examined here, before the later conversions add to it. Each run leaves a command
    // line and a mode line, and the three mode lines stand for the listing, the probe and the
    // conversion.
    std::size_t modes = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("workspace")) {
            EXPECT_NE(line.find(system_temp.string() + "/orvella-gdal-"), std::string::npos)
                << line;
            EXPECT_NE(line.find("/download.jp2"), std::string::npos) << line;
            continue;
        }
        EXPECT_EQ(line, "workspace mode 700");
        ++modes;
    }
    EXPECT_EQ(modes, 3u);

    // The limit: a GeoTIFF of exactly the limit is returned, one byte more
    // is too large; the folder goes either way.
    const std::uint64_t size = tiff.size();
    // This relies on the same input converting to a GeoTIFF of the same size each time. The limit
    // is inclusive: with a result of size bytes, a limit of size passes and size - 1 fails.
    auto exact = GdalRasterBridge::convert_jpeg2000(bytes, std::nullopt, size);
    ASSERT_TRUE(exact) << exact.error().to_text();
    EXPECT_EQ(exact->first.size(), size);
    auto over = GdalRasterBridge::convert_jpeg2000(bytes, std::nullopt, size - 1);
    ASSERT_FALSE(over);
    // The message gives the limit in whole megabytes, so the limit of this tiny file appears as 0
    // MB.
    EXPECT_EQ(over.error().to_text(),
              "converted to a GeoTIFF larger than 0 MB, too large to open: save the file and add "
              "it with Add Data");
    EXPECT_TRUE(fs::is_empty(system_temp));

    // A given crs is assigned; a refused one stops before GDAL runs.
    auto told =
        GdalRasterBridge::convert_jpeg2000(bytes, std::string("EPSG:4326"), gdal::kJpeg2000Limit);
    ASSERT_TRUE(told) << told.error().to_text();
    // The system came from the caller, so it isn't reported as assumed, and the command line shows
    // that it was handed to the converter.
    EXPECT_FALSE(told->second);
    EXPECT_NE(bench.runs().back().find(" -a_srs EPSG:4326 "), std::string::npos)
        << bench.runs().back();
    const std::size_t before = bench.run_count();
    auto refused =
        GdalRasterBridge::convert_jpeg2000(bytes, std::string("EPSG:"), gdal::kJpeg2000Limit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(bench.run_count(), before);
    EXPECT_TRUE(fs::is_empty(system_temp));
}

TEST(GdalRasterJpeg2000, RecognisesOnlyJpeg2000Bytes) {
    GdalBench bench;
    if (!bench.ready()) GTEST_SKIP() << "gdal-bin is not installed";
    const fs::path system_temp = bench.tmp.dir / "systemp";
    fs::create_directories(system_temp);
    ScopedEnv tmpdir("TMPDIR", system_temp.string());
    const auto convert = [](std::vector<std::uint8_t> b) {
        return GdalRasterBridge::convert_jpeg2000(b, std::nullopt, gdal::kJpeg2000Limit);
    };
    const std::string not_jp2 = "not a JPEG 2000 file (its contents don't start as one)";
    // Each entry falls short in its own way: no bytes at all, the codestream start cut to three
    // bytes, another image format, and the signature box one byte short. The last two bytes
    // matter: with 12 bytes, as below, the box is accepted.
    const std::vector<std::vector<std::uint8_t>> refused = {
        {},
        {0xFF, 0x4F, 0xFF},
        {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D},
        {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A,
         0x87},  // 11 bytes of the signature box
    };
    for (const auto& b : refused) {
        auto r = convert(b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_text(), not_jp2) << b.size();
    }
    // The bytes are judged before a program starts, so foreign content never reaches GDAL.
    EXPECT_EQ(bench.run_count(), 0u);
    // The signature box alone, or a short codestream, is taken as JPEG 2000
    // and handed to GDAL, which fails on it.
    auto box = convert({0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A});
    ASSERT_FALSE(box);
    EXPECT_TRUE(box.error().to_text().starts_with("GDAL: ")) << box.error().to_text();
    // The name of the input file follows what the bytes were recognised as: .jp2 for the signature
    // box here, .j2k for the bare codestream below.
    EXPECT_NE(bench.runs().at(0).find("/download.jp2"), std::string::npos);
    auto codestream = convert({0xFF, 0x4F, 0xFF, 0x51, 0, 0});
    ASSERT_FALSE(codestream);
    // Both checks are needed: the error must come from GDAL and not from the recognition step, or
    // these bytes would have been turned away too early.
    EXPECT_NE(codestream.error().to_text(), not_jp2);
    EXPECT_TRUE(codestream.error().to_text().starts_with("GDAL: ")) << codestream.error().to_text();
    EXPECT_NE(bench.runs().back().find("/download.j2k"), std::string::npos);
    // The private folder is removed after failed conversions as well, not only after successful
    // ones.
    EXPECT_TRUE(fs::is_empty(system_temp));
}

}  // namespace gdal_raster_test
}  // namespace orvella::data
