// Tissot's indicatrix from a shell: the tool over the default map (Web
// Mercator), the exported circles' distortion figures against PROJ's own
// `proj -S` for the same projection, and its parameter errors.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"
#include "xml_writer_peers.hpp"

namespace cli_gp_tissot {

using namespace orvella;
using nlohmann::json;

// Runs the Tissot tool through the command line program and checks its messages and the GeoJSON it
// exports. Each fixture test has its own temporary folder: SetUp puts the countries there, run
// loads them and passes on the commands, and exported reads back what an export command wrote. The
// figures are then held against those proj_factors gets from PROJ, or against the latitude where
// Web Mercator ends. Messages are looked for in standard error, where logged wants the text
// followed at once by the end of the line.
bool logged(const tests::ProgramRan& ran, const std::string& line) {
    return ran.err.find("timbrelpro-gis-cli: " + line + "\n") != std::string::npos;
}

// The default map (Web Mercator) with the World Atlas countries: a run of a
// tool needs a layer in the map, though this one reads none.
class GpTissotCli : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy_file(tests::xml_writers::atlas_path("countries-default"),
                                   dir.dir / "countries.geojson");
    }
    // The program runs inside the temporary folder, so relative paths in the commands land where
    // exported looks. The commands keep their order, which matters: an export names a layer that
    // the gp.run before it has to add.
    tests::ProgramRan run(const std::vector<std::string>& cmds) {
        std::vector<std::string> args = {"run", "--data", "countries.geojson"};
        for (const auto& cmd : cmds) args.insert(args.end(), {"--cmd", cmd});
        return tests::run_cli_in(dir.dir.string(), args);
    }
    json exported(const std::string& file) {
        return json::parse(tests::TempDir::read(dir.at(file)));
    }
    tests::TempDir dir;
};

// proj -S's "<h k s omega a b>" at (lon, lat).
std::vector<double> proj_factors(double lon, double lat) {
    tests::TempDir dir;
    const auto out = tests::run_peer(
        "proj",
        {"-S", "+proj=webmerc", "+ellps=WGS84",
         dir.put("p.txt", tests::exact_text(lon) + " " + tests::exact_text(lat) + "\n").string()});
    EXPECT_TRUE(out) << out.error();
    std::string text = out ? *out : "";
    // The brackets become blanks so that the figures stand apart as plain numbers.
    for (char& c : text) {
        if (c == '<' || c == '>') c = ' ';
    }
    std::vector<double> numbers = tests::numbers_in(text);
    EXPECT_EQ(numbers.size(), 8u);
    // A function that returns a value can't use ASSERT, so a bad answer gives an empty list and
    // the caller's size check stops the test.
    if (numbers.size() != 8) return {};
    // The first two of the eight numbers are the projected x and y; the six factors follow.
    return {numbers.begin() + 2, numbers.end()};
}

TEST_F(GpTissotCli, DefaultMapCirclesCarryWebMercatorsFactors) {
    if (!std::filesystem::exists("/usr/bin/proj"))
        GTEST_SKIP() << "PROJ's proj is missing (Debian package proj-bin)";
    const auto ran = run({R"(gp.run={"tool":"tissot"})",
                          R"(share.exportLayer={"layer":"Tissot","path":"t.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    // The message must end right after the bracket, so this also shows that no circle was reported
    // as having no figures: at this spacing none lies past the projection's edge.
    EXPECT_TRUE(logged(ran,
                       "Tissot's indicatrix: 55 circles of 500 km, every 30°; distortion fields "
                       "for Web Mercator (they don't follow later projection changes)"))
        << ran.err;
    const json layer = exported("t.geojson");
    ASSERT_EQ(layer["features"].size(), 55u);
    // Both readings of "the circle at (30, 60)": latitude 30 at longitude 60
    // and latitude 60 at longitude 30, and the equator too.
    struct Centre {
        double lat;
        double lon;
    };
    for (const Centre c : {Centre{30, 60}, Centre{60, 30}, Centre{0, 0}, Centre{-60, -150}}) {
        SCOPED_TRACE(std::to_string(c.lat) + " " + std::to_string(c.lon));
        const json* found = nullptr;
        for (const json& f : layer["features"]) {
            // The pointer refers into layer, which outlives it. JSON numbers compare by value, so
            // a stored 30 equals 30.0.
            if (f["properties"]["lat"] == c.lat && f["properties"]["lon"] == c.lon) found = &f;
        }
        ASSERT_NE(found, nullptr);
        const json& p = (*found)["properties"];
        EXPECT_EQ(p["projection"], "Web Mercator");
        const std::vector<double> want = proj_factors(c.lon, c.lat);
        ASSERT_EQ(want.size(), 6u);
        // proj: h k s omega a b.
        const double got[] = {p["h"].get<double>(),          p["k"].get<double>(),
                              p["area_scale"].get<double>(), p["max_angle"].get<double>(),
                              p["a"].get<double>(),          p["b"].get<double>()};
        for (std::size_t i = 0; i < 6; ++i) {
            // Rounding to four decimals can move a value by 5e-5, and the relative part allows for
            // the limited digits proj prints. For a factor of 4 the tolerance is 5.1e-5 + 2e-5 =
            // 7.1e-5.
            EXPECT_NEAR(got[i], want[i], 5.1e-5 + 5e-6 * std::fabs(want[i])) << i;
            // Stored to four decimals.
            EXPECT_NEAR(got[i] * 1e4, std::round(got[i] * 1e4), 1e-6) << i;
        }
        const json& geometry = (*found)["geometry"];
        // A MultiPolygon has one more level of nesting, so its first polygon's outer ring is one
        // index deeper.
        const json& ring = geometry["type"] == "Polygon" ? geometry["coordinates"][0]
                                                         : geometry["coordinates"][0][0];
        // 72 steps around the circle and the first point again, as GeoJSON wants a closed ring.
        EXPECT_EQ(ring.size(), 73u);
        EXPECT_EQ(ring.front(), ring.back());
    }
}

TEST_F(GpTissotCli, CirclesPastWebMercatorsEdgeCarryNoFigures) {
    // A spacing of 3 puts a row at 87° (29 x 3), beyond the edge at about 85.05°, while the row at
    // 84° is still inside.
    const auto ran = run({R"(gp.run={"tool":"tissot","params":{"spacing":3,"radius":100}})",
                          R"(share.exportLayer={"layer":"Tissot","path":"t.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const json layer = exported("t.geojson");
    std::size_t without = 0;
    std::size_t at_87 = 0;
    for (const json& f : layer["features"]) {
        const json& p = f["properties"];
        const double lat = p["lat"].get<double>();
        // A figure may be left out or be null, and both count as none. The contains test has to
        // come first, because reading a missing key of a const object is undefined.
        const bool none = !p.contains("h") || p["h"].is_null();
        if (std::fabs(lat) == 87.0) ++at_87;
        if (std::fabs(lat) > 85.05112878) {
            // Every figure is Null, none pinned to the edge's flat map.
            for (const char* name : {"h", "k", "a", "b", "area_scale", "max_angle"})
                EXPECT_TRUE(!p.contains(name) || p[name].is_null()) << name << " " << p.dump();
        } else {
            ASSERT_FALSE(none) << p.dump();
            EXPECT_GT(p["b"].get<double>(), 0.0) << p.dump();
            EXPECT_GT(p["area_scale"].get<double>(), 0.0) << p.dump();
        }
        if (none) ++without;
    }
    // Without a circle at 87° the branch for missing figures might never have run, and the test
    // would pass without showing anything.
    EXPECT_GT(at_87, 0u);
    ASSERT_GE(without, at_87);
    // The number comes from the exported features, so the message and the file have to agree.
    const std::string ending =
        "; " + std::to_string(without) + " at the projection's edge or beyond it have none";
    const std::string first =
        "timbrelpro-gis-cli: Tissot's indicatrix: " + std::to_string(layer["features"].size()) +
        " circles of 100 km";
    const std::size_t at = ran.err.find(first);
    ASSERT_NE(at, std::string::npos) << ran.err;
    const std::size_t end = ran.err.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = ran.err.substr(at, end - at);
    // The sizes are unsigned: a line shorter than the ending would make the subtraction below wrap
    // around.
    ASSERT_GE(line.size(), ending.size()) << line;
    EXPECT_EQ(line.substr(line.size() - ending.size()), ending) << line;
}

TEST_F(GpTissotCli, BadParametersFailWithTheirMessages) {
    const auto spacing = run({R"(gp.run={"tool":"tissot","params":{"spacing":0.001}})"});
    EXPECT_NE(spacing.code, 0);
    EXPECT_NE(spacing.err.find("Spacing must be between 0.01° and 90°"), std::string::npos)
        << spacing.err;
    // One degree asks for roughly 360 x 180 = 64,800 centres, far above 10,000. The radius is
    // given as text, yet the refusal is still the one about the count. The search starts at "
    // circles", so the exact count is left open.
    const auto many = run({R"(gp.run={"tool":"tissot","params":{"spacing":1,"radius":"1"}})"});
    EXPECT_NE(many.code, 0);
    EXPECT_NE(many.err.find(" circles is too many (at most 10000): use a larger spacing"),
              std::string::npos)
        << many.err;
}

}  // namespace cli_gp_tissot
