// GPX <extensions> beside GDAL's GPX driver with GPX_USE_EXTENSIONS=YES: each
// extension child a field after the layer's own, named as GDAL names it
// ("{prefix}_{name}", or the bare name), with the values GDAL reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "data/gdal_rows.hpp"
#include "data/gpx/gpx.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace gpx_peer_test {

namespace od = orvella::data;
using orvella::tests::TempDir;

// The walk mixes prefixed and bare extension names and leaves gaps on purpose: waypoint b has no
// speed, waypoint c and the last track point have no extensions at all. Those gaps must come out
// as nulls, not as shifted or missing values. No extension here shares a name with kOwn, so each
// field keeps the plain name GDAL would give it.
constexpr const char* kWalk = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1" xmlns:my="urn:my">
<wpt lat="1" lon="2"><name>a</name><extensions><my:color>red</my:color><speed>3.5</speed></extensions></wpt>
<wpt lat="3" lon="4"><name>b</name><extensions><my:color>blue</my:color></extensions></wpt>
<wpt lat="5" lon="6"><name>c</name></wpt>
<rte><name>r</name><extensions><my:surface>gravel</my:surface></extensions>
  <rtept lat="1" lon="1"/><rtept lat="2" lon="2"/></rte>
<trk><name>t</name><extensions><my:kind>run</my:kind><laps>4</laps></extensions><trkseg>
  <trkpt lat="1" lon="1"><extensions><hr>99</hr><my:cadence>80</my:cadence></extensions></trkpt>
  <trkpt lat="2" lon="2"><extensions><hr>101</hr></extensions></trkpt>
  <trkpt lat="3" lon="3"/></trkseg></trk>
</gpx>)";

// The fields every layer has whatever the file holds.
const std::set<std::string> kOwn = {"name", "ele",    "time",   "desc",  "cmt",    "sym",
                                    "type", "number", "points", "track", "segment"};

// Our reader gets the text from memory and GDAL reads the same text from the file on disk. The
// path still matters to our side, as its base name "walk" starts the layer names looked up below.
TEST(GpxExtensions, ExtensionsAreFieldsAsGdalReadsThem) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr (gdal-bin) is missing";
    TempDir dir;
    const std::string path = dir.put("walk.gpx", kWalk).string();
    const std::string text = kWalk;
    auto ours = od::gpx::GpxReader::read(
        path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    ASSERT_TRUE(ours) << ours.error();
    struct Pair {
        const char* ours;
        const char* gdal;
        std::set<std::string> extensions;
    };
    // Each row pairs our layer name with GDAL's and the extension fields expected in it. The names
    // are kept as a set, so their order in the layer is not checked here.
    const Pair pairs[] = {{"walk waypoints", "waypoints", {"my_color", "speed"}},
                          {"walk routes", "routes", {"my_surface"}},
                          {"walk tracks", "tracks", {"my_kind", "laps"}},
                          {"walk track points", "track_points", {"hr", "my_cadence"}}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.ours);
        const od::Dataset* layer = nullptr;
        for (const auto& l : *ours)
            if (l.read.dataset.name == p.ours) layer = &l.read.dataset;
        ASSERT_NE(layer, nullptr);
        std::set<std::string> extensions;
        // Whatever is not in kOwn counts as an extension, so an extra field fails the comparison
        // just as a missing one does.
        for (const od::Field& f : layer->fields)
            if (!kOwn.count(f.name)) extensions.insert(f.name);
        EXPECT_EQ(extensions, p.extensions);

        const std::string out = dir.at(std::string(p.gdal) + ".geojson");
        // The layer name as the last argument makes ogr2ogr write just that layer, one GeoJSON
        // file per round of the loop.
        auto run = orvella::tests::run_gdal(
            "ogr2ogr", {"-f", "GeoJSON", "-oo", "GPX_USE_EXTENSIONS=YES", out, path, p.gdal});
        ASSERT_TRUE(run) << run.error();
        const auto gdal = nlohmann::json::parse(TempDir::read(out))["features"];
        // Features are paired by position from here on, so the counts must agree before either
        // side is indexed.
        ASSERT_EQ(gdal.size(), layer->feature_count());
        for (std::size_t i = 0; i < gdal.size(); ++i) {
            const auto& props = gdal[i]["properties"];
            for (std::size_t k = 0; k < layer->fields.size(); ++k) {
                const std::string& name = layer->fields[k].name;
                // The layer's own fields are passed over: some of them, such as points or segment,
                // are not in GDAL's layers under these names.
                if (!p.extensions.count(name)) continue;
                // GDAL leaves a field it never set out of the feature.
                const nlohmann::json theirs = props.contains(name) ? props[name] : nullptr;
                // Values are compared with their type: 3.5 from GDAL has to meet a number here,
                // not the text "3.5". For waypoint c both sides are null, whether GDAL wrote a
                // null or left the field out.
                EXPECT_EQ(layer->features()[i].attrs[k], od::Value::from_json(theirs))
                    << name << " of feature " << i << ": ours "
                    << layer->features()[i].attrs[k].to_text() << ", GDAL's " << theirs;
            }
        }
    }
}

// Elements nested in an extension child (Garmin's track point extension)
// give one field per element holding text, named by that element; GDAL
// keeps the nested markup as one text instead.
TEST(GpxExtensions, NestedExtensionElementsGiveTheirOwnFields) {
    // TrackPointExtension holds only blanks of its own, so it gives no field. The extension child
    // called name collides with the layer's name field and has to be told apart from it.
    const std::string doc = R"(<gpx xmlns:gpxtpx="urn:tpx"><trk><trkseg>
      <trkpt lat="1" lon="1"><extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>120</gpxtpx:hr>
      <gpxtpx:cad>80</gpxtpx:cad></gpxtpx:TrackPointExtension><name>x</name></extensions></trkpt>
      <trkpt lat="2" lon="2"/></trkseg></trk></gpx>)";
    auto r = od::gpx::GpxReader::read(
        "ride.gpx", {reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()});
    ASSERT_TRUE(r) << r.error();
    const od::Dataset* points = nullptr;
    for (const auto& l : *r)
        if (l.read.dataset.name == "ride track points") points = &l.read.dataset;
    ASSERT_NE(points, nullptr);
    std::vector<std::string> names;
    for (const od::Field& f : points->fields) names.push_back(f.name);
    // The nine fixed fields take indexes 0 to 8 and the extension fields follow in document order,
    // which is why the checks below use 9, 10 and 11.
    EXPECT_EQ(names,
              (std::vector<std::string>{"track", "segment", "name", "ele", "time", "desc", "cmt",
                                        "sym", "type", "gpxtpx_hr", "gpxtpx_cad", "ext_name"}));
    const auto& first = points->features()[0].attrs;
    EXPECT_EQ(first[9], od::Value::integer(120));
    EXPECT_EQ(first[10], od::Value::integer(80));
    EXPECT_EQ(first[11], od::Value::text("x"));
    const auto& second = points->features()[1].attrs;
    // A point without extensions still has a full row, 9 + 3 = 12 values. The width is asserted
    // first because the next line indexes up to 11.
    ASSERT_EQ(second.size(), 12u);
    EXPECT_TRUE(second[9].is_null() && second[10].is_null() && second[11].is_null());
}

}  // namespace gpx_peer_test
