// The GDAL vector bridge against the real ogr2ogr (gdal-bin) behind a logging
// wrapper, and a small ogrinfo script printing the JSON listing that GDAL 3.7
// would print; the text summary of older GDAL against the installed ogrinfo.
#include "data/external/gdal_vector.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "converted_features.hpp"
#include "data/external/gdal.hpp"
#include "data/external/gdal_vector_internal.hpp"
#include "data/provider.hpp"
#include "gdal_fixtures.hpp"
#include "geom/geometry_type.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace gdal_vector_test_ns {

namespace fs = std::filesystem;
using orvella::data::DataError;
using orvella::data::GdalLayerInfo;
using orvella::data::GdalVectorBridge;
using orvella::data::kFamilyNone;
using orvella::tests::features_of;
using orvella::tests::ScopedEnv;
using orvella::tests::TempDir;

// An existing script is replaced, which lets a test swap a program halfway through. The stream is
// a temporary that closes at the end of its statement, so the text is on disk before the file is
// made executable and run.
void write_script(const fs::path& path, const std::string& body) {
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// One "GeoJSON" feature collection with the given feature texts.
std::string collection(const std::vector<std::string>& features) {
    std::string out = R"({"type":"FeatureCollection","features":[)";
    // The comma goes in front of every feature but the first, so an empty list gives "features":[]
    // and the text stays valid JSON.
    for (std::size_t i = 0; i < features.size(); ++i) out += (i ? "," : "") + features[i];
    return out + "]}";
}
// std::to_string writes six decimals, so 987000 becomes "987000.000000". That is exact enough for
// the coordinates used here, but finer ones would be rounded.
std::string point(double x, double y) {
    return R"({"type":"Feature","properties":{"n":1},"geometry":{"type":"Point","coordinates":[)" +
           std::to_string(x) + "," + std::to_string(y) + "]}}";
}
std::string line() {
    return R"({"type":"Feature","properties":{"n":2},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}})";
}
// The ring has three corners and returns to (0,0), since a GeoJSON ring has to end where it
// starts.
std::string square() {
    return R"({"type":"Feature","properties":{"n":3},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}})";
}

// A listing entry as "ogrinfo -json" writes it.
nlohmann::json listed(const std::string& name, const std::string& type, bool crs,
                      std::optional<std::int64_t> count = std::nullopt) {
    nlohmann::json field = {{"name", "geom"}, {"type", type}, {"nullable", true}};
    // What counts for the reader is that a system is there, not what its text says. The listing
    // cases below accept an empty object as a system too.
    if (crs) field["coordinateSystem"] = {{"wkt", "GEOGCRS[...]"}};
    nlohmann::json layer = {
        {"name", name}, {"metadata", nlohmann::json::object()}, {"geometryFields", {field}}};
    // Without a count the member is left out altogether, which the reader reports as "unknown" and
    // not as 0. That matters because open_all skips a layer that counts 0.
    if (count) layer["featureCount"] = *count;
    return layer;
}

// The first lines of a fake ogrinfo that answers "--version" as GDAL 3.7.
const std::string kJsonVersion =
    "[ \"$1\" = --version ] && { echo 'GDAL 3.7.0, released 2023/05/10'; exit 0; }\n";

// A folder of fake GDAL programs: "ogrinfo" prints a prepared listing and
// logs its arguments; "ogr2ogr" logs its arguments and runs the real one.
// ORVELLA_GDAL_BIN names the folder and ORVELLA_GDAL_CACHE a fresh cache.
struct Fixture {
    // The folder comes first because the paths below are built from it as they are initialised.
    // Members are destroyed in reverse order, so the two variables are released before the folder
    // they point into.
    TempDir tmp;
    fs::path bin = tmp.dir / "bin";
    fs::path cache = tmp.dir / "cache";
    fs::path listing = tmp.dir / "listing.json";
    fs::path ogr_log = tmp.dir / "ogr2ogr.log";
    fs::path info_log = tmp.dir / "ogrinfo.log";
    // Optional, so that the constructor body can set them once the folder and its scripts exist.
    std::optional<ScopedEnv> bin_env;
    std::optional<ScopedEnv> cache_env;

    // The bin folder and its scripts are made here, but the cache folder is not: the bridge has to
    // create that itself on the first conversion.
    Fixture() {
        fs::create_directories(bin);
        // It names a GDAL that lists layers as JSON when asked its version.
        write_script(bin / "ogrinfo", kJsonVersion + "printf '%s\\n' \"$@\" >> '" +
                                          info_log.string() + "'\necho --- >> '" +
                                          info_log.string() + "'\ncat '" + listing.string() +
                                          "'\n");
        // The log holds one argument per line and "---" after each run, the format runs_of reads
        // back. The real program is named by its full path, so the wrapper cannot find itself, and
        // exec hands its exit status on unchanged.
        write_script(bin / "ogr2ogr", "printf '%s\\n' \"$@\" >> '" + ogr_log.string() +
                                          "'\necho --- >> '" + ogr_log.string() +
                                          "'\nexec /usr/bin/ogr2ogr \"$@\"\n");
        bin_env.emplace("ORVELLA_GDAL_BIN", bin.string());
        cache_env.emplace("ORVELLA_GDAL_CACHE", cache.string());
    }
    // The fake ogrinfo prints this file anew on each run, so a test can call list again to change
    // what the source seems to hold.
    void list(const std::vector<nlohmann::json>& layers) const {
        std::ofstream(listing) << nlohmann::json{{"description", "x"}, {"layers", layers}}.dump();
    }
    // Every logged run: its arguments.
    static std::vector<std::vector<std::string>> runs_of(const fs::path& log) {
        // Reading starts with one open run, and each "---" closes it and opens the next: "a", "b",
        // "---" gives {a, b} and an empty run.
        std::vector<std::vector<std::string>> runs(1);
        std::istringstream in(TempDir::read(log));
        for (std::string l; std::getline(in, l);) {
            if (l == "---")
                runs.emplace_back();
            else
                runs.back().push_back(l);
        }
        // The run opened after the last "---" is not a real one. An empty log leaves just this
        // one, so the result is then no runs at all.
        runs.pop_back();
        return runs;
    }
    std::vector<std::vector<std::string>> runs() const { return runs_of(ogr_log); }
    // A source file made by the real ogr2ogr from GeoJSON layers.
    fs::path gpkg(const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& layers) const {
        const fs::path out = tmp.dir / name;
        bool first = true;
        for (const auto& [layer, json] : layers) {
            const fs::path src = tmp.put(layer + ".src.geojson", json);
            std::vector<std::string> args = {"-f", "GPKG", "-nln", layer};
            // The first layer creates the file and later ones have to open it for update, so that
            // they are added beside the layers already in it.
            if (!first) args.push_back("-update");
            args.insert(args.end(), {out.string(), src.string()});
            // The real program is called directly and not through the wrapper, so making a source
            // leaves no trace in the log whose runs the tests count.
            EXPECT_TRUE(orvella::tests::run_program("/usr/bin/ogr2ogr", args).exited) << layer;
            first = false;
        }
        return out;
    }
    std::vector<std::string> cache_files(const std::string& ending) const {
        std::vector<std::string> out;
        // Before the first conversion there is no cache folder, and directory_iterator would throw
        // on it.
        if (!fs::exists(cache)) return out;
        for (const auto& e : fs::directory_iterator(cache)) {
            const std::string n = e.path().filename().string();
            // A plain suffix match: ".fgb" also finds ".tmp.fgb" files. The names come in whatever
            // order the directory gives them.
            if (n.ends_with(ending)) out.push_back(n);
        }
        return out;
    }
};

// Looks for the two as neighbours, so an option counts only with its own value behind it. The
// bound is written i + 1 < size() because size() - 1 would wrap around for an empty list.
bool has_pair(const std::vector<std::string>& args, const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == a && args[i + 1] == b) return true;
    return false;
}
bool has_arg(const std::vector<std::string>& args, const std::string& a) {
    return std::find(args.begin(), args.end(), a) != args.end();
}

// The exact path is required because the wrapper script runs /usr/bin/ogr2ogr. A GDAL installed
// elsewhere counts as absent, and the tests that need it are skipped.
bool gdal_present() {
    return orvella::tests::gdal_program("ogr2ogr") ==
           std::optional<std::string>("/usr/bin/ogr2ogr");
}

namespace od = orvella::data;

// The codes are 0 for points, 1 for lines, 2 for polygons and 255 for no single family. They are
// also stored with saved layers, so their meaning must stay the same. Names of curves and surfaces
// join the simple family they belong to.
TEST(GdalVectorFamilies, KeywordsGiveTheirFamily) {
    const std::pair<const char*, std::uint8_t> cases[] = {
        {"Point", 0},
        {"3D Multi Point", 0},
        {"MultiLineString", 1},
        {"CircularString", 1},
        {"CompoundCurve", 1},
        {"MultiCurve", 1},
        {"Polygon", 2},
        {"MULTISURFACE", 2},
        {"TIN", 2},
        {"Triangle", 2},
        {"PolyhedralSurface", 2},
        {"Geometry", 255},
        {"GeometryCollection", 255},
        {"", 255},
        {"Unknown (any)", 255},
    };
    for (const auto& [name, family] : cases)
        EXPECT_EQ(orvella::geom::family_of_type(name), family) << name;
    // The family name goes into cache keys and into titles such as "mixed (lines)". Code 255 has
    // none, so such a layer keeps its plain title.
    EXPECT_EQ(od::gdal::family_name(1), "lines");
    EXPECT_EQ(od::gdal::family_name(255), std::nullopt);
    // The types asked for are the multi ones, so that "Polygon" and "MultiPolygon" features fit
    // into one output layer.
    EXPECT_EQ(od::gdal::nlt_value(2), "MULTIPOLYGON");
    EXPECT_EQ(od::gdal::nlt_value(255), "PROMOTE_TO_MULTI");
    // A damaged stored code is no family, never an index past the table.
    EXPECT_EQ(od::gdal::nlt_value(7), "PROMOTE_TO_MULTI");
    EXPECT_EQ(od::gdal::family_filter(7), std::nullopt);
}

// An entry needs a text name and at least one geometry field. Without them it is left out and the
// rest of the listing is still read, so the size check expects 0 or 1 layers and no error.
TEST(GdalVectorListing, EntriesReadOrSkipped) {
    struct Case {
        const char* json;
        std::optional<GdalLayerInfo> want;
    };
    // A count is taken only from a whole number that fits 64 signed bits. 9223372036854775808 is
    // one too large, and 2.5, "4" and 3.0 are of another type, so the layer stays but its count is
    // unknown. In row "d" the first field is no object, and the second does not stand in for it.
    const Case cases[] = {
        {R"({"name":"a","geometryFields":[{"type":"Point","coordinateSystem":{}}],"featureCount":3})",
         GdalLayerInfo{3, "a", true, 0}},
        {R"({"name":"b","geometryFields":[{"type":"LineString","coordinateSystem":null}],"featureCount":-1})",
         GdalLayerInfo{-1, "b", false, 1}},
        {R"({"name":"c","geometryFields":[{}],"featureCount":9223372036854775808})",
         GdalLayerInfo{{}, "c", false, 255}},
        {R"({"name":"d","geometryFields":[7,{"type":"Point"}],"featureCount":2.5})",
         GdalLayerInfo{{}, "d", false, 255}},
        {R"({"name":"e","geometryFields":[{"type":3}],"featureCount":"4"})",
         GdalLayerInfo{{}, "e", false, 255}},
        {R"({"name":"h","geometryFields":[{"type":"CurvePolygon"}],"featureCount":3.0})",
         GdalLayerInfo{{}, "h", false, 2}},
        {R"({"name":"i","geometryFields":[{"type":"GeometryCollection"}],"featureCount":0})",
         GdalLayerInfo{0, "i", false, 255}},
        {R"({"name":"f","geometryFields":[]})", std::nullopt},
        {R"({"name":"g"})", std::nullopt},
        {R"({"name":1,"geometryFields":[{}]})", std::nullopt},
        {R"(["name","geometryFields"])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto listing = od::gdal::read_ogrinfo_layers(std::string(R"({"layers":[)") + c.json + "]}");
        ASSERT_TRUE(listing) << listing.error();
        ASSERT_EQ(listing->size(), c.want.has_value() ? 1u : 0u) << c.json;
        if (listing->empty()) continue;
        const auto* got = &listing->front();
        EXPECT_EQ(got->name, c.want->name);
        EXPECT_EQ(got->feature_count, c.want->feature_count) << c.json;
        EXPECT_EQ(got->has_crs, c.want->has_crs) << c.json;
        EXPECT_EQ(got->family, c.want->family) << c.json;
    }
}

TEST(GdalVectorListing, AtMostSixtyFourReadableLayers) {
    nlohmann::json layers = nlohmann::json::array();
    for (int i = 0; i < 70; ++i) {
        // The two unreadable entries stand in front of l3 and l8. If they took a place, got[3]
        // would not be l3. The 64th layer kept is l63, which is the 66th entry of the list.
        if (i == 3 || i == 8)
            layers.push_back({{"name", "bad"}, {"geometryFields", nlohmann::json::array()}});
        layers.push_back(listed("l" + std::to_string(i), "Point", false));
    }
    // Skipped members of any size and nesting around the kept ones.
    nlohmann::json doc = {{"description", std::string(100000, 'x')},
                          {"metadata", {{"a", {{"b", {1, 2, {{"c", nullptr}}}}}}}},
                          {"layers", layers}};
    auto read = od::gdal::read_ogrinfo_layers(doc.dump());
    ASSERT_TRUE(read) << read.error();
    const auto& got = *read;
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got[3].name, "l3");
    EXPECT_EQ(got[63].name, "l63");
    // A "layers" member that is not a list is well-formed JSON, so it reads as no layers and not
    // as an error.
    auto not_a_list = od::gdal::read_ogrinfo_layers(R"({"layers":{"name":"a"}})");
    ASSERT_TRUE(not_a_list);
    EXPECT_TRUE(not_a_list->empty());
    // A repeated member keeps its last value, as the whole-document reader does.
    auto repeated = od::gdal::read_ogrinfo_layers(
        R"({"layers":[{"name":"x","geometryFields":[{}]}],"layers":[{"name":"y","name":"z","geometryFields":[{}]}]})");
    ASSERT_TRUE(repeated);
    ASSERT_EQ(repeated->size(), 1u);
    // Both repetitions show here: the second "layers" replaces the one with "x", and within its
    // entry the second "name" replaces "y".
    EXPECT_EQ(repeated->front().name, "z");

    auto whole = od::gdal::read_ogrinfo_layers(R"({"description":"x"})");
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->empty());
    auto bad = od::gdal::read_ogrinfo_layers("INFO: Open of `x' using driver `GPKG' successful.");
    ASSERT_FALSE(bad);
    EXPECT_EQ(
        bad.error(),
        orvella::base::json::parse("INFO: Open of `x' using driver `GPKG' successful.").error());
    // Faults inside skipped members and after the kept ones are found, with
    // the whole-document reader's words.
    for (const char* broken :
         {R"({"layers":[],"x":[1,]})", R"({"x":{"a" 1},"layers":[]})", R"({"layers":[]} x)",
          R"({"layers":[{"name":"a","geometryFields":[{}]})", R"({"layers":[{"name":"a\q"}]})"}) {
        // Stopping as soon as the layers are known would miss the stray x after the closing brace,
        // so the reader has to go through the text to its end.
        auto got = od::gdal::read_ogrinfo_layers(broken);
        ASSERT_FALSE(got) << broken;
        EXPECT_EQ(got.error(), orvella::base::json::parse(broken).error()) << broken;
    }
}

TEST(GdalVectorListing, RunsOgrinfoAndReportsItsFailures) {
    Fixture fx;
    const fs::path src = fx.tmp.put("roads.geojson", collection({point(1, 2)}));
    // The listing reports "-x" as it is. A name that reads as an option is refused later, when the
    // layer is converted.
    fx.list({listed("roads", "Point", true, 1), listed("-x", "Polygon", false)});
    auto names = GdalVectorBridge::layer_names(src);
    ASSERT_TRUE(names) << names.error().to_text();
    EXPECT_EQ(*names, (std::vector<std::string>{"roads", "-x"}));
    const auto runs = Fixture::runs_of(fx.info_log);
    // The question for the version is not in the log, because the fake program answers it and
    // exits before its logging lines. One run therefore means one listing.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-json", "-ro", "-so", "-nomd", src.string()}));

    // Sources that are not plain files of this machine never reach GDAL.
    const std::pair<const char*, const char*> bad_sources[] = {
        {"/vsicurl/http://example.com/a.gpx",
         "/vsicurl/http://example.com/a.gpx: GDAL virtual paths (/vsi…) aren't read"},
        {"/no/such/file.gpx", "i/o: No such file or directory"},
    };
    for (const auto& [bad, want] : bad_sources) {
        auto refused = GdalVectorBridge::list_layers(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().to_text(), want);
    }
    // Still the one run from above, so both sources were turned away before the program was
    // started.
    EXPECT_EQ(Fixture::runs_of(fx.info_log).size(), 1u);

    // An ogrinfo taken for GDAL 3.7 on (its version is asked once) that prints
    // no JSON listing, or refuses "-json".
    write_script(fx.bin / "ogrinfo", "echo 'INFO: Open of roads'\n");
    // The program ends well here, so it is the unreadable text that makes the error, and the JSON
    // reader's words are passed on inside it.
    auto old = GdalVectorBridge::list_layers(src);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().to_text(),
              "GDAL: unreadable ogrinfo output (" +
                  orvella::base::json::parse("INFO: Open of roads\n").error() + ")");
    // printf turns \377 into the byte 0xFF, which is not UTF-8 and arrives as U+FFFD. Blank lines
    // and outer spaces are trimmed from ogrinfo's message, while a failing ogr2ogr keeps the
    // spaces of its line.
    write_script(fx.bin / "ogrinfo",
                 "printf '\\n  FAILURE: unknown option -json\\377 \\n\\n' >&2\nexit 1\n");
    auto failed = GdalVectorBridge::list_layers(src);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_text(), "GDAL: FAILURE: unknown option -json\xEF\xBF\xBD");
    // All of the error output, but no more than the error-text cap.
    write_script(fx.bin / "ogrinfo", "head -c 100000 /dev/zero | tr '\\0' 'e' >&2\nexit 1\n");
    // 100000 bytes are more than a Linux pipe holds by default (64 KiB), so the output has to be
    // read while the program runs, or both sides would wait for each other.
    auto flooded = GdalVectorBridge::list_layers(src);
    ASSERT_FALSE(flooded);
    EXPECT_EQ(flooded.error().to_text(),
              "GDAL: " + std::string(od::gdal::kMaxErrorText, 'e') + "…");
}

TEST(GdalVectorListing, MissingProgramsAreUnsupported) {
    TempDir tmp;
    orvella::tests::NoOutsidePrograms hidden;
    // The file exists, so the source check passes and the missing programs are what the error is
    // about.
    const fs::path src = tmp.put("a.gpx", "x");
    auto listed_layers = GdalVectorBridge::list_layers(src);
    ASSERT_FALSE(listed_layers);
    EXPECT_EQ(listed_layers.error().kind(), DataError::Kind::UnsupportedFileType);
    EXPECT_EQ(listed_layers.error().text(), od::gdal::kVectorMissing);
    ScopedEnv cache("ORVELLA_GDAL_CACHE", tmp.at("cache"));
    auto all = GdalVectorBridge::open_all(src, std::nullopt, std::nullopt);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().text(), od::gdal::kVectorMissing);
}

TEST(GdalVectorOpenAll, SingleFamilyLayersConvertOnceEach) {
    if (!gdal_present()) GTEST_SKIP() << "gdal-bin is not installed";
    Fixture fx;
    // The source is a real GeoPackage while its listing is made up in the next statement. Names in
    // both have to agree, because the real ogr2ogr looks the layers up in the file.
    const fs::path src = fx.gpkg("two.gpkg", {{"towns", collection({point(10, 50), point(11, 51)})},
                                              {"parcels", collection({square()})}});
    fx.list({listed("towns", "Point", true, 2), listed("parcels", "Polygon", true, 1)});
    auto got = GdalVectorBridge::open_all(src, std::nullopt, std::nullopt);
    ASSERT_TRUE(got) << got.error().to_text();
    ASSERT_EQ(got->layers.size(), 2u);
    EXPECT_TRUE(got->warnings.empty());
    EXPECT_EQ(got->layers[0].title, "towns");
    EXPECT_EQ(got->layers[1].title, "parcels");
    // The listing says Point, yet no family is stored, since the layer was not split. The listed
    // type still chooses the -nlt value checked further down.
    EXPECT_EQ(got->layers[0].family, kFamilyNone);
    EXPECT_FALSE(got->layers[0].unprojected);
    EXPECT_EQ(features_of(got->layers[0].path).size(), 2u);
    EXPECT_EQ(features_of(got->layers[1].path).size(), 1u);

    const auto runs = fx.runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& args : runs) {
        // A layer of one family needs no filter, and without a crs from the caller the system of
        // the source itself is used.
        EXPECT_FALSE(has_arg(args, "-where"));
        EXPECT_FALSE(has_arg(args, "-s_srs"));
        EXPECT_TRUE(has_pair(args, "-t_srs", "EPSG:4326"));
        ASSERT_GE(args.size(), 3u);
        // The last three arguments are output, source and layer. ogr2ogr writes to a temporary
        // name, so a broken run cannot leave a half-written file under the name of an entry.
        EXPECT_TRUE(args[args.size() - 3].ends_with(".tmp.fgb"));
        EXPECT_EQ(args[args.size() - 2], src.string());
    }
    EXPECT_TRUE(has_pair(runs[0], "-nlt", "MULTIPOINT"));
    EXPECT_EQ(runs[0].back(), "towns");
    EXPECT_TRUE(has_pair(runs[1], "-nlt", "MULTIPOLYGON"));
    EXPECT_TRUE(fx.cache_files(".tmp.fgb").empty());

    // Unchanged source: served from the cache, no further run.
    auto again = GdalVectorBridge::open_all(src, std::nullopt, std::nullopt);
    ASSERT_TRUE(again);
    // The entry keeps its path for as long as its key is the same, so maps that already read it
    // are not disturbed by a second opening.
    EXPECT_EQ(again->layers[0].path, got->layers[0].path);
    EXPECT_EQ(fx.runs().size(), 2u);
}

TEST(GdalVectorOpenAll, OldEntriesExpireOnAMissOnly) {
    if (!gdal_present()) GTEST_SKIP() << "gdal-bin is not installed";
    Fixture fx;
    const fs::path src = fx.gpkg("one.gpkg", {{"towns", collection({point(10, 50)})}});
    fx.list({listed("towns", "Point", true, 1)});
    auto got = GdalVectorBridge::open_all(src, std::nullopt, std::nullopt);
    ASSERT_TRUE(got) << got.error().to_text();

    const fs::path stale = fx.cache / "fedcba9876543210.fgb";
    const fs::path foreign = fx.cache / "fedcba9876543210.rkey";
    // Both names have the form of cache entries and are 40 days old. They differ in the bridge
    // they belong to, which is what decides their fate below.
    for (const auto& p : {stale, foreign}) {
        std::ofstream(p) << "x";
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
    }
    auto hit = GdalVectorBridge::open_all(src, std::nullopt, std::nullopt);
    ASSERT_TRUE(hit);
    EXPECT_EQ(fx.runs().size(), 1u);
    EXPECT_TRUE(fs::exists(stale));  // a hit makes no pass over the folder
    // The crs is part of the key text, so naming one makes this a miss even though the source
    // already has that system. The conversion it starts is what triggers the expiry.
    auto miss = GdalVectorBridge::open_all(src, std::nullopt, std::string("EPSG:4326"));
    ASSERT_TRUE(miss) << miss.error().to_text();
    EXPECT_EQ(fx.runs().size(), 2u);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(foreign));  // the raster bridge's name
    // The first entry is the vector bridge's own too, but it was written moments ago and stays.
    EXPECT_TRUE(fs::exists(got->layers[0].path));
}

TEST(GdalVectorOpenAll, MixedLayerSplitsByFamily) {
    if (!gdal_present()) GTEST_SKIP() << "gdal-bin is not installed";
    Fixture fx;
    const fs::path src =
        fx.tmp.put("mixed.geojson", collection({point(1, 2), line(), point(3, 4)}));
    // "Unknown (any)" gives family 255, so the layer is tried once for each family: points, lines,
    // then polygons.
    fx.list({listed("mixed", "Unknown (any)", true, 3)});
    auto got = GdalVectorBridge::open_all(src, std::nullopt, std::nullopt);
    ASSERT_TRUE(got) << got.error().to_text();
    ASSERT_EQ(got->layers.size(), 2u);
    EXPECT_EQ(got->layers[0].title, "mixed (points)");
    EXPECT_EQ(got->layers[0].family, 0);
    EXPECT_EQ(got->layers[1].title, "mixed (lines)");
    EXPECT_EQ(got->layers[1].layer, "mixed");
    // The three source features are divided without loss: two points in the first layer, one line
    // in the second.
    EXPECT_EQ(features_of(got->layers[0].path).size(), 2u);
    EXPECT_EQ(features_of(got->layers[1].path).size(), 1u);

    const auto runs = fx.runs();
    ASSERT_EQ(runs.size(), 3u);
    // The filter names the single and the multi type, so features stored as MULTIPOINT are not
    // lost.
    EXPECT_TRUE(has_pair(runs[0], "-where", "OGR_GEOMETRY IN ('POINT', 'MULTIPOINT')"));
    EXPECT_TRUE(has_pair(runs[1], "-nlt", "MULTILINESTRING"));
    EXPECT_TRUE(has_pair(runs[2], "-nlt", "MULTIPOLYGON"));
    // The polygon run found nothing and leaves an ".empty" mark instead of data. It has a key as
    // well, which makes three keys for two layers.
    EXPECT_EQ(fx.cache_files(".empty").size(), 1u);
    EXPECT_EQ(fx.cache_files(".key").size(), 3u);

    auto again = GdalVectorBridge::open_all(src, std::nullopt, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->layers.size(), 2u);
    // Three is still the count: the empty mark answers for the polygons, so a family that is not
    // there is not searched for again.
    EXPECT_EQ(fx.runs().size(), 3u);

    // A saved map reopening one family finds the same entry.
    auto lines = GdalVectorBridge::open_layer(src, "MIXED", 1, std::nullopt);
    ASSERT_TRUE(lines) << lines.error().to_text();
    // The outer value tells success from failure, the inner one whether there is a layer with
    // features. Both have to be checked before the layer is used.
    ASSERT_TRUE(*lines);
    // "MIXED" was matched to the listed "mixed" regardless of case. The key has to use the listed
    // spelling, or this would be a second entry.
    EXPECT_EQ((*lines)->path, got->layers[1].path);
    EXPECT_EQ(fx.runs().size(), 3u);
}

TEST(GdalVectorOpenAll, ChoosingLayers) {
    if (!gdal_present()) GTEST_SKIP() << "gdal-bin is not installed";
    Fixture fx;
    const fs::path src = fx.gpkg(
        "pick.gpkg", {{"towns", collection({point(10, 50)})}, {"parcels", collection({square()})}});
    // Towns is listed with 0 features and parcels with no count. Only the 0 rules a layer out,
    // since an unknown count says nothing about the layer being empty.
    fx.list({listed("towns", "Point", true, 0), listed("parcels", "Polygon", true)});
    auto unnamed = GdalVectorBridge::open_all(src, std::nullopt, std::nullopt);
    ASSERT_TRUE(unnamed) << unnamed.error().to_text();
    ASSERT_EQ(unnamed->layers.size(), 1u);
    EXPECT_EQ(unnamed->layers[0].layer, "parcels");

    // Asking for a layer by name overrides its count of 0. The file does hold one town, so the
    // conversion succeeds.
    auto named = GdalVectorBridge::open_all(src, std::string("TOWNS"), std::nullopt);
    ASSERT_TRUE(named) << named.error().to_text();
    ASSERT_EQ(named->layers.size(), 1u);
    EXPECT_EQ(named->layers[0].title, "towns");
    // The last argument of the newest run is the layer, given as the listing spells it and not as
    // it was asked for.
    EXPECT_EQ(fx.runs().back().back(), "towns");

    auto missing = GdalVectorBridge::open_all(src, std::string("roads"), std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_text(), "no layer 'roads'");

    // With no name given and the single layer counting 0, nothing is left to convert. That is an
    // error and not an empty result.
    fx.list({listed("towns", "Point", true, 0)});
    auto none = GdalVectorBridge::open_all(src, std::nullopt, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_text(), "no layers with features");
}

TEST(GdalVectorOpenAll, CrsCodesAreChecked) {
    if (!gdal_present()) GTEST_SKIP() << "gdal-bin is not installed";
    Fixture fx;
    // New York State Plane (feet) near Manhattan.
    const fs::path src = fx.tmp.put("plane.geojson", collection({point(987000, 200000)}));
    fx.list({listed("plane", "Point", false, 1)});
    // Each code breaks another rule: 65 characters is one too many, a leading '-' could be read as
    // an option by ogr2ogr, and a space and a ';' are not among the allowed characters.
    for (const std::string& bad : {std::string(65, 'A'), std::string("-EPSG:2263"),
                                   std::string("EPSG 2263"), std::string("EPSG:2263;x")}) {
        auto refused = GdalVectorBridge::open_all(src, std::nullopt, bad);
        ASSERT_FALSE(refused) << bad;
        // The message shows at most 64 characters of a code, so 65 times 'A' appears as 64 and the
        // mark.
        const std::string shown = bad.size() > 64 ? bad.substr(0, 64) + "…" : bad;
        EXPECT_EQ(refused.error().to_text(), "crs '" + shown + "': give a code such as EPSG:2263");
        auto refused_layer = GdalVectorBridge::open_layer(src, "plane", 255, bad);
        ASSERT_FALSE(refused_layer) << bad;
        EXPECT_EQ(refused_layer.error().to_text(),
                  "crs '" + shown + "': give a code such as EPSG:2263");
    }
    // The crs is checked before the source is listed, so none of the refused calls started
    // ogrinfo.
    EXPECT_TRUE(Fixture::runs_of(fx.info_log).empty());
    // 64 characters is the longest code let through. Its form is all that is checked here, and
    // whether the code exists is left to GDAL.
    EXPECT_FALSE(od::gdal::crs_refusal(std::string(64, 'A')));
    EXPECT_FALSE(od::gdal::crs_refusal(""));

    auto got = GdalVectorBridge::open_all(src, std::nullopt, std::string("EPSG:2263"));
    ASSERT_TRUE(got) << got.error().to_text();
    ASSERT_EQ(fx.runs().size(), 1u);
    // The listing shows no system for this layer, so the caller's code has to be handed over as
    // the source system. With it the layer can be projected and is not marked as unprojected.
    EXPECT_TRUE(has_pair(fx.runs()[0], "-s_srs", "EPSG:2263"));
    EXPECT_TRUE(has_pair(fx.runs()[0], "-t_srs", "EPSG:4326"));
    EXPECT_FALSE(got->layers[0].unprojected);
    const auto features = features_of(got->layers[0].path);
    ASSERT_EQ(features.size(), 1u);
    ASSERT_TRUE(features[0].geometry);
    const auto& shape = features[0].geometry->value;
    // The conversion asks for MULTIPOINT, but the test accepts a single point as well, since the
    // position is what it is about.
    const auto* mp = std::get_if<orvella::geom::MultiPoint>(&shape);
    const auto* p = std::get_if<orvella::geom::Point>(&shape);
    ASSERT_TRUE(mp || p);
    const orvella::geom::Coord c = mp ? mp->points.at(0) : p->c;
    // The tolerance of 0.001 degrees is about 100 metres. Coordinates left in feet, read as metres
    // or with their axes swapped would be far outside it.
    EXPECT_NEAR(c.x, -73.9901, 1e-3);
    EXPECT_NEAR(c.y, 40.7156, 1e-3);
}

TEST(GdalVectorOpenAll, LayerWithoutCrsIsCopiedUnprojected) {
    if (!gdal_present()) GTEST_SKIP() << "gdal-bin is not installed";
    Fixture fx;
    const fs::path src = fx.tmp.put("local.geojson", collection({point(5, 6)}));
    fx.list({listed("local", "Point", false, 1)});
    auto got = GdalVectorBridge::open_all(src, std::nullopt, std::nullopt);
    ASSERT_TRUE(got) << got.error().to_text();
    EXPECT_TRUE(got->layers.at(0).unprojected);
    // Taken as a copy, because runs() returns a new list each time and a reference into it would
    // be left dangling.
    const auto args = fx.runs().at(0);
    // With no system in the source and none from the caller there is nothing to project from, so
    // neither option may be passed.
    EXPECT_FALSE(has_arg(args, "-s_srs"));
    EXPECT_FALSE(has_arg(args, "-t_srs"));
    const auto keys = fx.cache_files(".key");
    ASSERT_EQ(keys.size(), 1u);
    // The mark is an extra last line of the key file, after the key text. A later hit has no
    // conversion to learn it from and reads it there.
    EXPECT_TRUE(TempDir::read(fx.cache / keys[0]).ends_with("\nunprojected"));

    // The stored mark survives a cache hit.
    auto again = GdalVectorBridge::open_layer(src, "local", 255, std::nullopt);
    // Asking with family 255 reaches the entry that open_all made, as that layer was not split
    // either.
    ASSERT_TRUE(again && *again);
    EXPECT_TRUE((*again)->unprojected);
    EXPECT_EQ(fx.runs().size(), 1u);
}

TEST(GdalVectorOpenAll, FailingLayersBecomeWarningsOrTheError) {
    if (!gdal_present()) GTEST_SKIP() << "gdal-bin is not installed";
    Fixture fx;
    const fs::path src = fx.tmp.put("roads.geojson", collection({line()}));
    // The refused layer comes first, which shows that a failure does not end the pass: the roads
    // after it are still converted.
    fx.list({listed("-bad", "Point", true, 1), listed("roads", "LineString", true, 1)});
    auto got = GdalVectorBridge::open_all(src, std::nullopt, std::nullopt);
    ASSERT_TRUE(got) << got.error().to_text();
    ASSERT_EQ(got->layers.size(), 1u);
    EXPECT_EQ(
        got->warnings,
        (std::vector<std::string>{"-bad: layer '-bad': a name starting with '-' isn't read"}));
    // The name "-bad" was refused before ogr2ogr started, so the one run is that of the roads.
    EXPECT_EQ(fx.runs().size(), 1u);

    // Every layer fails: the last failure is the answer.
    auto failed = GdalVectorBridge::open_all(src, std::nullopt, std::string("EPSG:99999"));
    ASSERT_FALSE(failed);
    // "EPSG:99999" has the form of a code and passes the check, so the refusal is GDAL's own. The
    // error about "-bad" came earlier and is not the one returned.
    EXPECT_TRUE(failed.error().to_text().starts_with("GDAL: ERROR 1: "))
        << failed.error().to_text();
    EXPECT_NE(failed.error().to_text().find("EPSG:99999"), std::string::npos)
        << failed.error().to_text();
    EXPECT_TRUE(fx.cache_files(".tmp.fgb").empty());

    // Every conversion ran and found nothing (ogr2ogr -skipfailures ends well
    // even for a layer it cannot find).
    const auto data_before = fx.cache_files(".fgb");
    const std::size_t empties_before = fx.cache_files(".empty").size();
    const fs::path none = fx.tmp.put("none.geojson", collection({}));
    // "none" has no count, so it is not skipped, and its type Geometry has it tried for three
    // families. "ghost" is listed but is not in the file.
    fx.list({listed("none", "Geometry", true), listed("ghost", "Point", true, 1)});
    auto empty = GdalVectorBridge::open_all(none, std::nullopt, std::nullopt);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_text(), "GDAL found no features to read");
    // Three marks come from the families of "none" and one from "ghost", which makes 4.
    EXPECT_EQ(fx.cache_files(".empty").size(), empties_before + 4);
    // An empty result leaves no data file, so this list has to be the same as before.
    EXPECT_EQ(fx.cache_files(".fgb"), data_before);
}

TEST(GdalVectorConvert, FailedRunsAreSummarised) {
    Fixture fx;
    const fs::path src = fx.tmp.put("a.geojson", collection({point(1, 1)}));
    struct Case {
        std::string script;
        std::string want;
    };
    // The cases go down the steps of failure_summary: up to three ERROR lines, then the first line
    // that is not blank, then the exit code when the program said nothing.
    const Case cases[] = {
        {"printf 'Warning 1: w\\r\\nERROR 1: a\\nERROR 4: b\\n\\nERROR 6: c\\nERROR 7: d\\n' "
         ">&2\nexit 1\n",
         "GDAL: ERROR 1: a ERROR 4: b ERROR 6: c"},
        {"printf '\\n   \\n  odd failure \\n' >&2\nexit 2\n", "GDAL:   odd failure "},
        {"exit 3\n", "GDAL: ogr2ogr failed (exit code: 3)"},
    };
    for (const auto& c : cases) {
        // The output path is the third argument from the end, and sh needs eval to reach an
        // argument by a computed number: with 10 arguments this touches ${8}. The failing program
        // thus leaves a temporary file behind, which the bridge has to remove.
        write_script(fx.bin / "ogr2ogr", "touch \"$(eval echo \\${$(($# - 2))})\"\n" + c.script);
        auto got = GdalVectorBridge::convert_layer(fx.cache, src, "a", 255, 0, std::nullopt, true);
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error().to_text(), c.want);
        EXPECT_TRUE(fx.cache_files(".tmp.fgb").empty()) << c.want;
        // A failure stores no key, so the next opening tries again instead of being served a
        // remembered error.
        EXPECT_TRUE(fx.cache_files(".key").empty());
    }
    // A name that reads as an option never reaches ogr2ogr.
    auto refused =
        GdalVectorBridge::convert_layer(fx.cache, src, "-sql", 255, 0, std::nullopt, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_text(), "layer '-sql': a name starting with '-' isn't read");
    // The conversion checks the source itself and does not rely on a listing having done so,
    // because it can be called directly.
    auto vsi = GdalVectorBridge::convert_layer(fx.cache, "/vsizip//tmp/x.zip", "a", 255, 0,
                                               std::nullopt, true);
    ASSERT_FALSE(vsi);
    EXPECT_EQ(vsi.error().to_text(), "/vsizip//tmp/x.zip: GDAL virtual paths (/vsi…) aren't read");
}

TEST(GdalVectorConvert, LinkedCacheEntriesAreMisses) {
    if (!gdal_present()) GTEST_SKIP() << "gdal-bin is not installed";
    Fixture fx;
    const fs::path src = fx.tmp.put("a.geojson", collection({point(1, 1)}));
    // The arguments are the same on every call, so the state of the cache folder alone decides
    // between a hit and a new run.
    auto convert = [&] {
        return GdalVectorBridge::convert_layer(fx.cache, src, "a", 255, 0, std::nullopt, true);
    };
    auto first = convert();
    ASSERT_TRUE(first && *first) << (first ? "" : first.error().to_text());
    const fs::path key = fx.cache / fx.cache_files(".key").at(0);
    const fs::path data = (*first)->path;

    // A key file that is a link to a matching key: converted again.
    fs::rename(key, fx.tmp.dir / "stolen.key");
    // The link leads to the right key text, so a reader that followed it would find a match. The
    // second run shows that a link counts as no entry at all.
    fs::create_symlink(fx.tmp.dir / "stolen.key", key);
    ASSERT_TRUE(convert());
    EXPECT_EQ(fx.runs().size(), 2u);
    // The new key replaces the link with a file of its own instead of being written through it to
    // the link's target.
    EXPECT_FALSE(fs::is_symlink(key));

    // A data file that is a link: converted again, and the link replaced.
    fs::rename(data, fx.tmp.dir / "stolen.fgb");
    // This time the key is in order and the data is the link, so the data file has to be examined
    // as well before an entry counts.
    fs::create_symlink(fx.tmp.dir / "stolen.fgb", data);
    auto third = convert();
    ASSERT_TRUE(third && *third);
    EXPECT_EQ(fx.runs().size(), 3u);
    EXPECT_FALSE(fs::is_symlink(data));
    EXPECT_EQ(features_of(data).size(), 1u);

    // A key that does not match is a miss too.
    std::ofstream(key, std::ios::trunc) << "something else";
    ASSERT_TRUE(convert());
    EXPECT_EQ(fx.runs().size(), 4u);
    // The call before wrote the proper key again, so this one is a hit and the number of runs
    // stays at 4.
    ASSERT_TRUE(convert());
    EXPECT_EQ(fx.runs().size(), 4u);
}

TEST(GdalVectorOpenLayer, UnlistedLayerIsTriedUnderItsStoredName) {
    if (!gdal_present()) GTEST_SKIP() << "gdal-bin is not installed";
    Fixture fx;
    const fs::path src = fx.tmp.put("kept.geojson", collection({point(1, 1), square()}));
    // An empty listing makes open_layer go by the name it was given, where open_all would report
    // that there is no such layer. A saved map can thus still be opened.
    fx.list({});
    auto got = GdalVectorBridge::open_layer(src, "kept", 255, std::nullopt);
    ASSERT_TRUE(got && *got) << (got ? "none" : got.error().to_text());
    // Without a listing it is not known whether the layer has a system. It is taken to have one,
    // so the projection is asked for and the layer is not marked.
    EXPECT_FALSE((*got)->unprojected);
    const auto args = fx.runs().at(0);
    EXPECT_TRUE(has_pair(args, "-nlt", "PROMOTE_TO_MULTI"));
    EXPECT_TRUE(has_pair(args, "-t_srs", "EPSG:4326"));
    // PROMOTE_TO_MULTI sets no single type, so the point and the polygon both arrive in one layer.
    EXPECT_EQ(features_of((*got)->path).size(), 2u);

    // The stored family does here what the listing cannot: code 2 filters for polygons, and the
    // point is left out.
    auto polygons = GdalVectorBridge::open_layer(src, "kept", 2, std::nullopt);
    ASSERT_TRUE(polygons && *polygons);
    EXPECT_TRUE(has_pair(fx.runs().at(1), "-nlt", "MULTIPOLYGON"));
    EXPECT_EQ(features_of((*polygons)->path).size(), 1u);
}

// ---- GDAL older than 3.7: the text summary ----

TEST(GdalVectorVersion, ReadFromTheVersionLineAndAskedOnce) {
    // The text has to begin with "GDAL " and give two numbers with a dot between them. What
    // follows is ignored, so "3.10.0dev-5a2b" is 3 and 10, while "GDAL 3" lacks its second number
    // and gives nothing.
    const std::pair<const char*, std::optional<std::pair<int, int>>> texts[] = {
        {"GDAL 3.6.2, released 2023/01/02\n", std::pair{3, 6}},
        {"GDAL 3.10.0dev-5a2b, released 2024/11/01", std::pair{3, 10}},
        {"GDAL 4.0.0, released 2030/01/01", std::pair{4, 0}},
        {"3.7.0", std::nullopt},
        {"GDAL 3", std::nullopt},
        {"GDAL x.y", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : texts) {
        const auto got = od::gdal::read_gdal_version(text);
        // Asserted and not just expected, so that a missing value on one side ends the test before
        // it is compared.
        ASSERT_EQ(got.has_value(), want.has_value()) << text;
        if (got) EXPECT_EQ(std::pair(got->major, got->minor), *want) << text;
    }

    // A release compared as numbers (3.10 is newer than 3.7); an ogrinfo that
    // names no release is taken for one that lists JSON.
    TempDir tmp;
    // As text "3.10" would sort before "3.7", but as numbers 10 is above 7. The last two rows give
    // no version and expect true, so such a program is asked for JSON and its failure is reported
    // from there.
    const std::pair<const char*, bool> programs[] = {
        {"echo 'GDAL 3.6.2, released 2023/01/02'", false},
        {"echo 'GDAL 3.7.0, released 2023/05/10'", true},
        {"echo 'GDAL 3.10.1, released 2025/01/08'", true},
        {"echo 'GDAL 2.4.0, released 2018/12/14'", false},
        {"echo nonsense", true},
        {"exit 1", true},
    };
    int n = 0;
    for (const auto& [body, json] : programs) {
        // Each program gets a folder of its own, because the answer is remembered by path. Under
        // one shared path the second row would get the first row's answer.
        const fs::path folder = tmp.dir / std::to_string(n++);
        fs::create_directories(folder);
        const fs::path log = folder / "asked";
        // The log line comes before the body, so the program that exits with 1 is counted as well.
        write_script(folder / "ogrinfo", "echo x >> '" + log.string() + "'\n" + body + "\n");
        EXPECT_EQ(od::gdal::lists_json(folder / "ogrinfo"), json) << body;
        EXPECT_EQ(od::gdal::lists_json(folder / "ogrinfo"), json) << body;
        // One "x" for two calls: the second answer came from memory, for the programs without a
        // version too.
        EXPECT_EQ(TempDir::read(log), "x\n") << body;
    }
    // A return and not a skip, because the part above has already been tested and needs no GDAL.
    if (!gdal_present()) return;
    // The installed GDAL, as its own ogrinfo names it.
    auto version = orvella::tests::run_gdal("ogrinfo", {"--version"});
    ASSERT_TRUE(version) << version.error();
    int major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(version->c_str(), "GDAL %d.%d", &major, &minor), 2) << *version;
    // The rule is worked out here a second time from the version the program prints, so the test
    // holds for whatever release is installed.
    EXPECT_EQ(od::gdal::lists_json("/usr/bin/ogrinfo"), major > 3 || (major == 3 && minor >= 7));
}

TEST(GdalVectorSummary, BlocksReadAsGdalPrintsThem) {
    struct Case {
        const char* text;
        std::vector<GdalLayerInfo> want;
    };
    // In the first case "ga" has no system and "gb" has one, and the layer is given none. In the
    // second, attribute fields are named "Layer name" and "Geometry" and come after the system's
    // text, where they must not start a new layer or change the type.
    const Case cases[] = {
        // Two geometry fields: the first counts, and its system.
        {"INFO: Open of `two.csv'\n      using driver `CSV' successful.\n\nLayer name: two\n"
         "Geometry (ga): Line String\nGeometry (gb): Point\nFeature Count: 4\n"
         "SRS WKT (ga):\n(unknown)\nSRS WKT (gb):\nGEOGCRS[\"WGS 84\",\n"
         "ga: String (0.0)\n",
         {GdalLayerInfo{4, "two", false, 1}}},
        // No geometry field: left out. Fields named as header lines change nothing.
        {"Layer name: plain\nGeometry: None\nFeature Count: 1\nLayer SRS WKT:\n(unknown)\n"
         "a: String (0.0)\n"
         "Layer name: shapes\r\nGeometry: 3D Multi Polygon\r\nFeature Count: -1\r\n"
         "Layer SRS WKT:\r\nPROJCRS[\"x\",\r\nLayer name: String (0.0)\r\n"
         "Geometry: String (0.0)\r\nFeature Count: Integer (0.0)\r\n",
         {GdalLayerInfo{-1, "shapes", true, 2}}},
        // Spaced type names, an unknown type, a count that is not a number.
        {"Layer name: a b\nGeometry: Multi Line String\nFeature Count: 2\n"
         "Layer name: c\nGeometry: Unknown (any)\nFeature Count: many\nLayer SRS WKT:\n"
         "GEOGCRS[]\n"
         "Layer name: d\nGeometry: Circular String\n",
         {GdalLayerInfo{2, "a b", false, 1}, GdalLayerInfo{{}, "c", true, 255},
          GdalLayerInfo{{}, "d", false, 1}}},
        {"FAILURE:\nUnable to open datasource `x' with the following drivers.\n", {}},
    };
    for (const auto& c : cases) {
        // The reader returns a plain list and no error, so text without layer blocks, such as the
        // FAILURE case, gives an empty one. Failed runs have to be noticed by the caller.
        const auto got = od::gdal::read_ogrinfo_summary(c.text);
        ASSERT_EQ(got.size(), c.want.size()) << c.text;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.want[i].name) << c.text;
            EXPECT_EQ(got[i].feature_count, c.want[i].feature_count) << got[i].name;
            EXPECT_EQ(got[i].has_crs, c.want[i].has_crs) << got[i].name;
            EXPECT_EQ(got[i].family, c.want[i].family) << got[i].name;
        }
    }
    std::string many;
    for (int i = 0; i < 70; ++i)
        many += "Layer name: l" + std::to_string(i) + "\nGeometry: Point\nFeature Count: 1\n";
    // The text reader stops at the same kind of limit as the JSON one, so 70 layers are cut down
    // to kMaxListedLayers.
    EXPECT_EQ(od::gdal::read_ogrinfo_summary(many).size(), od::gdal::kMaxListedLayers);
}

// The text summary writes "Line String" where the keywords tested above are written "LineString".
// Taking out the spaces brings GDAL's names into that form.
std::string remove_spaces(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

TEST(GdalVectorSummary, InstalledOgrinfoListsAsItsOwnListingSays) {
    if (!gdal_present()) GTEST_SKIP() << "gdal-bin is not installed";
    TempDir tmp;
    // The variable is hidden so that the installed programs are found, and not a folder that the
    // outer environment may name.
    ScopedEnv bin("ORVELLA_GDAL_BIN", std::nullopt);
    // Sources GDAL reads and this program may not: OpenStreetMap XML, a
    // MapInfo table of mixed geometries, a GeoPackage with a layer in a
    // projected system and an attribute table, a table of WKT without a
    // system.
    const fs::path osm = tmp.put("a.osm", orvella::tests::kSmallOsm);
    const fs::path mixed = tmp.put("mixed.geojson", collection({point(1, 2), line(), square()}));
    const fs::path tab = tmp.dir / "mixed.tab";
    ASSERT_TRUE(
        orvella::tests::run_gdal("ogr2ogr", {"-f", "MapInfo File", tab.string(), mixed.string()}));
    const fs::path pts = tmp.put("pts.geojson", collection({point(1, 2), point(3, 4)}));
    const fs::path table = tmp.put("table.csv", "a,b\n1,2\n3,4\n");
    const fs::path gpkg = tmp.dir / "two.gpkg";
    // This run creates the file, and the next adds the attribute table with -update, so the order
    // matters. The table has no geometry and must be missing from the list, which is why the
    // GeoPackage has one expected layer.
    ASSERT_TRUE(orvella::tests::run_gdal("ogr2ogr", {"-f", "GPKG", "-t_srs", "EPSG:3857", "-nln",
                                                     "pts", gpkg.string(), pts.string()}));
    ASSERT_TRUE(orvella::tests::run_gdal(
        "ogr2ogr", {"-update", "-nln", "attrs", gpkg.string(), table.string()}));
    const fs::path wkt = tmp.put("roads.csv", "WKT,n\n\"LINESTRING (0 0,1 1)\",1\n");

    // Whether each layer has a system, as the fixture was made.
    const std::vector<std::pair<fs::path, std::vector<bool>>> sources = {
        {osm, {true, true, true, true, true}},
        {tab, {true}},
        {gpkg, {true}},
        {wkt, {false}},
    };
    for (const auto& [path, systems] : sources) {
        auto layers = GdalVectorBridge::list_layers(path);
        ASSERT_TRUE(layers) << layers.error().to_text();
        std::vector<std::pair<std::string, std::string>> peer;
        // Layers of type "None" are dropped here because the bridge leaves them out too. After
        // that the two lists agree in order and can be compared by index.
        for (auto& entry : orvella::tests::ogrinfo_layer_list(path.string()))
            if (entry.second != "None") peer.push_back(std::move(entry));
        ASSERT_EQ(layers->size(), peer.size()) << path;
        // The sizes are asserted before the loop, which indexes all three lists with the same i.
        ASSERT_EQ(systems.size(), peer.size()) << path;
        for (std::size_t i = 0; i < peer.size(); ++i) {
            const GdalLayerInfo& got = (*layers)[i];
            EXPECT_EQ(got.name, peer[i].first) << path;
            EXPECT_EQ(got.family, orvella::geom::family_of_type(remove_spaces(peer[i].second)))
                << got.name;
            EXPECT_EQ(got.has_crs, systems[i]) << got.name;
            // GDAL counts a layer it can count without reading it all; an
            // OpenStreetMap file it cannot (-1).
            ASSERT_TRUE(got.feature_count) << got.name;
            // A count of -1 is accepted for the OpenStreetMap file alone. From another source it
            // goes into the comparison and fails there.
            if (*got.feature_count != -1 || path != osm) {
                EXPECT_EQ(
                    *got.feature_count,
                    orvella::tests::ogr2ogr_layer_copy(path.string(), got.name, false).features)
                    << got.name;
            }
        }
    }
}

TEST(GdalVectorSummary, BrokenSourcesCarryGdalsOwnMessage) {
    if (!gdal_present()) GTEST_SKIP() << "gdal-bin is not installed";
    TempDir tmp;
    ScopedEnv bin("ORVELLA_GDAL_BIN", std::nullopt);
    // The length is given because the text holds a zero byte: 8 + 2 + 8 = 18 characters. Without
    // it the string would end after "garbage ".
    const std::pair<const char*, std::string> broken[] = {
        {"garbage.osm", std::string("garbage \0\1 not xml", 18)},
        {"other.osm", "<?xml version=\"1.0\"?>\n<foo><bar/></foo>\n"},
        {"empty.osm", ""},
    };
    for (const auto& [name, bytes] : broken) {
        const fs::path path = tmp.put(name, bytes);
        auto listed_layers = GdalVectorBridge::list_layers(path);
        ASSERT_FALSE(listed_layers) << name;
        const std::string text = listed_layers.error().to_text();
        // Every line GDAL printed before its list of drivers, in the message.
        auto peer = orvella::tests::run_program(
            "/bin/sh",
            {"-c", "/usr/bin/ogrinfo -ro -so -al \"$0\" 2>&1 | sed -n 1,2p", path.string()});
        // The path is passed as $0, so the shell does not take it apart. sed keeps the first two
        // lines, and as the last program of the pipe it sets the status, so the failure of ogrinfo
        // does not count here.
        ASSERT_TRUE(peer.exited) << peer.output;
        std::istringstream in(peer.output);
        int seen = 0;
        for (std::string l; std::getline(in, l);) {
            const std::string_view said = orvella::base::text::trim(l);
            // Blank lines are left out because an empty text is found in every message and would
            // prove nothing.
            if (said.empty()) continue;
            ++seen;
            EXPECT_NE(text.find(said), std::string::npos) << text << "\n" << peer.output;
        }
        // If GDAL had printed nothing, the loop would have compared nothing and the test would
        // pass without a check.
        EXPECT_GT(seen, 0) << name;
        // "GDAL: " has 6 characters, so a longer text means that a message follows the prefix.
        EXPECT_TRUE(text.starts_with("GDAL: ") && text.size() > 6) << text;
    }
}

}  // namespace gdal_vector_test_ns
