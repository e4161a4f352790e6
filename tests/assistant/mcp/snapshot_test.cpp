// The map as a picture for agents: the sizes asked of the renderer, real
// drawings of a small map with their PNG headers, summary line and metadata,
// and the copy a snapshot saves.
#include "assistant/mcp/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "assistant/mcp/server.hpp"
#include "assistant/mcp/tools.hpp"
#include "assistant/provider/request.hpp"
#include "base/codec.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace orvella::assistant::mcp_snapshot_tests {
namespace {

using nlohmann::json;

// Exact text expected in the note when mode is "screen" and the second argument of screen_note is
// false. The metadata test below looks for the same text again, so a change of wording has to be
// made here once.
constexpr std::string_view kScreenNote =
    "screen capture works only through the desktop app's MCP relay (timbrelpro-gis-cli mcp "
    "--attach); drawn offscreen";

// Each side is judged on its own: a finite number is clamped to 64..2048, anything else takes that
// side's default, 1024 for width and 640 for height.
TEST(mcp_snapshot, view_map_sizes) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        json arguments;
        mcp::PictureSize size;
    };
    // The two ways of going wrong differ. 1e300 is finite, so it is clamped to 2048, while
    // infinity and NaN count as no number and give the default. 300.5 stays fractional, because
    // nothing is rounded at this stage, and an array in place of an object gives both defaults.
    const Case cases[] = {
        {json::object(), {1024, 640}},
        {{{"width", 10}, {"height", 5000}}, {64, 2048}},
        {{{"width", "800"}, {"height", nullptr}}, {1024, 640}},
        {{{"width", 300.5}, {"height", 200}}, {300.5, 200}},
        {{{"width", std::nan("")}, {"height", inf}}, {1024, 640}},
        {{{"width", -5}, {"height", 1e300}}, {64, 2048}},
        {json::array({1, 2}), {1024, 640}},
    };
    for (const Case& c : cases) EXPECT_EQ(mcp::view_map_size(c.arguments), c.size) << c.arguments;
}

// The width comes from max_width (default 1024, clamped to 64..2048), and the height follows from
// the export height divided by the export width.
TEST(mcp_snapshot, snapshot_sizes_follow_the_export_shape) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::array<double, 2> export_size;
        json arguments;
        mcp::PictureSize size;
    };
    // With 1200 x 720 the ratio is 0.6, so 1024 gives 614.4, and 4000 is first cut to 2048, giving
    // 1228.8. With 100 x 400 the height would be 4096, so it stops at 2048 and the width shrinks
    // to 512 to keep the shape. The minimum wins over the shape: 64 x 0.6 is 38.4, which is raised
    // to 64.
    const Case cases[] = {
        {{1200, 720}, json::object(), {1024, 614.4}},
        {{1200, 720}, {{"max_width", 4000}}, {2048, 1228.8}},
        {{100, 400}, {{"max_width", 1024}}, {512, 2048}},
        {{1200, 720}, {{"max_width", 10}}, {64, 64}},
        {{1200, 720}, {{"max_width", "wide"}}, {1024, 614.4}},
        {{100000, 100}, json::object(), {1024, 64}},
        // No usable export size: the shape 0.625.
        {{0.5, 720}, json::object(), {1024, 640}},
        {{inf, inf}, json::object(), {1024, 640}},
        {{1200, std::nan("")}, json::object(), {1024, 640}},
        // So tall that the width would fall under 64: the height still stops at 2048.
        {{1, 100000}, json::object(), {64, 2048}},
    };
    for (const Case& c : cases) {
        const mcp::PictureSize got = mcp::snapshot_picture_size(c.export_size, c.arguments);
        // The sizes come out of a division and a multiplication, so values such as 614.4 are
        // compared with a tolerance of a few units in the last place.
        EXPECT_DOUBLE_EQ(got.width, c.size.width) << c.arguments;
        EXPECT_DOUBLE_EQ(got.height, c.size.height) << c.arguments;
    }
}

TEST(mcp_snapshot, notes_and_save_paths) {
    // The second argument only chooses which explanation is given. Without mode "screen" there is
    // no note at all.
    EXPECT_EQ(mcp::screen_note({{"mode", "screen"}}, false), kScreenNote);
    EXPECT_EQ(mcp::screen_note({{"mode", "screen"}}, true),
              "the map isn't on screen in Orvella (a layout or the catalog is shown, or the "
              "window is hidden), so it was drawn offscreen");
    // The mode is matched exactly: another case or a leading space is not "screen", and null
    // arguments are accepted like an empty object.
    for (const json& arguments :
         {json{{"mode", "auto"}}, json{{"mode", "render"}}, json{{"mode", "Screen"}},
          json{{"mode", " screen"}}, json::object(), json(nullptr)})
        EXPECT_EQ(mcp::screen_note(arguments, false), std::nullopt) << arguments;

    // Surrounding spaces, tabs and line breaks are trimmed. A path that is blank after trimming,
    // or is no text, means that no copy is wanted.
    EXPECT_EQ(mcp::save_path_of({{"save_path", " \t/tmp/a.png \n"}}), "/tmp/a.png");
    for (const json& arguments :
         {json{{"save_path", "   "}}, json{{"save_path", 3}}, json::object(), json("x")})
        EXPECT_EQ(mcp::save_path_of(arguments), std::nullopt) << arguments;
}

// The width and height of a PNG's header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::vector<std::uint8_t>& png) {
    // Reads four bytes, highest first, as PNG stores its numbers: 00 00 04 00 is 1024. There is no
    // bounds check, so the picture must hold at least 24 bytes.
    const auto at = [&](std::size_t i) {
        // The bytes are widened to unsigned before the shift. Otherwise they would be promoted to
        // a signed int, and a byte of 0x80 or more would be shifted into the sign bit.
        return (std::uint32_t(png[i]) << 24) | (std::uint32_t(png[i + 1]) << 16) |
               (std::uint32_t(png[i + 2]) << 8) | std::uint32_t(png[i + 3]);
    };
    // The signature takes 8 bytes and the chunk's length and type 4 each, so the width starts at
    // byte 16 and the height at byte 20.
    return {at(16), at(20)};
}

// Returns an empty vector when the data can't be decoded or is too short. The ASSERT macros need a
// void function, so the failure is recorded with EXPECT and the calling test has to stop on an
// empty result itself.
std::vector<std::uint8_t> decoded_picture(const json& result) {
    const json& item = result.at("content").at(0);
    EXPECT_EQ(item.at("type"), "image");
    EXPECT_EQ(item.at("mimeType"), "image/png");
    auto bytes = base::base64_decode(item.at("data").get<std::string>());
    EXPECT_TRUE(bytes);
    // 24 bytes cover both the signature compared below and the two sizes that png_size reads.
    // std::equal gets no end for the second range, so a shorter picture would be read past its
    // end.
    if (!bytes || bytes->size() < 24) return {};
    const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes->begin()));
    return *bytes;
}

// Fixed-point text with n digits after the point: 52.45 with n = 4 gives "52.4500", and n = 0
// rounds to a whole number. A result longer than 63 characters would be cut.
std::string decimals(double value, int n) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", n, value);
    return buffer;
}

// Gives each test its own folder and a session whose first map already holds one layer with two
// points.
class mcp_snapshot_drawn : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto path = tmp.put(
            "places.geojson",
            R"({"type":"FeatureCollection","features":[)"
            R"({"type":"Feature","properties":{"n":1},"geometry":{"type":"Point","coordinates":[4.9,52.4]}},)"
            R"({"type":"Feature","properties":{"n":2},"geometry":{"type":"Point","coordinates":[13.4,52.5]}}]})");
        auto added = session.run("layer.addData", {{"path", path.string()}});
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // layer being there.
        ASSERT_TRUE(added) << added.error();
        ASSERT_EQ(session.project.maps.at(0).layers.size(), 1u);
    }
    // Declared before the session, so the session is destroyed first, while the folder object its
    // layer's file came from still exists.
    tests::TempDir tmp;
    engine::Session session{engine::Project::create("P")};
};

TEST_F(mcp_snapshot_drawn, view_map_draws_and_sums_up_the_view) {
    struct Case {
        json arguments;
        std::uint32_t width;
        std::uint32_t height;
    };
    // The second case shows that the sides don't influence each other: 10 is raised to 64 while
    // "tall" falls back to 640.
    const Case cases[] = {
        {{{"width", 200}, {"height", 100}}, 200, 100},
        {{{"width", 10}, {"height", "tall"}}, 64, 640},
    };
    for (const Case& c : cases) {
        const json result = mcp::view_map(session, c.arguments);
        ASSERT_EQ(result.at("isError"), false) << result;
        // A picture first, then the text summary. Both are read by position below.
        ASSERT_EQ(result.at("content").size(), 2u);
        const auto png = decoded_picture(result);
        ASSERT_FALSE(png.empty());
        EXPECT_EQ(png_size(png), std::pair(c.width, c.height)) << c.arguments;
        const map::Map& map = session.project.maps.at(0);
        const geom::Coord centre = map.center_lon_lat();
        // The expected sentence is built from the map's state after the drawing: the centre with
        // four decimals, the scale with none, and the size really drawn, not the one asked for.
        // The word "layers" stays plural even for one layer.
        EXPECT_EQ(
            result.at("content").at(1),
            (json{{"type", "text"},
                  {"text", "Map \"" + map.name + "\", 1 layers, centre " + decimals(centre.x, 4) +
                               ", " + decimals(centre.y, 4) + " (lon, lat), scale 1:" +
                               decimals(session.map_scale(), 0) + ", " + std::to_string(c.width) +
                               " x " + std::to_string(c.height) + " px."}}));
    }
    // Through the server no permission is asked, and a width given as text
    // takes the default.
    const json served = mcp::call_tool(mcp::McpServer{}, session, "view_map", {{"width", "x"}});
    ASSERT_EQ(served.at("isError"), false) << served;
    EXPECT_EQ(png_size(decoded_picture(served)), std::pair(1024u, 640u));
    // The layer's points lie in Europe, and the view shows them.
    const geom::Coord centre = session.project.maps.at(0).center_lon_lat();
    // The points lie at 4.9, 52.4 and 13.4, 52.5, so their middle is near 9.15, 52.45. The limits
    // are wide because only the region matters here, not the exact centre.
    EXPECT_GT(centre.x, 4.0);
    EXPECT_LT(centre.x, 14.0);
    EXPECT_GT(centre.y, 45.0);
    EXPECT_LT(centre.y, 60.0);
}

TEST_F(mcp_snapshot_drawn, snapshot_metadata_describes_the_picture) {
    // A ratio of 0.5, so a max_width of 128 gives a height of 64, which is just the smallest
    // height allowed.
    session.export_size = {400, 200};
    // Taken once, before any drawing. Comparing each picture's metadata with it therefore also
    // shows that drawing doesn't move the view.
    const auto info = session.run("info.project", {{"includeFields", false}});
    ASSERT_TRUE(info) << info.error();
    const std::size_t steps = session.history.undo_stack.size();
    struct Case {
        json arguments;
        json note;
    };
    // Asking for the screen changes only the note. The mode reported below stays "render", since
    // the picture is drawn in each case.
    const Case cases[] = {
        {{{"max_width", 128}}, nullptr},
        {{{"max_width", 128}, {"mode", "screen"}}, kScreenNote},
        {{{"max_width", 128}, {"mode", "auto"}}, nullptr},
    };
    for (const Case& c : cases) {
        const auto result =
            mcp::snapshot_size(session, c.arguments, mcp::screen_note(c.arguments, false));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->at("isError"), false);
        ASSERT_EQ(result->at("content").size(), 2u);
        const auto png = decoded_picture(*result);
        ASSERT_FALSE(png.empty());
        EXPECT_EQ(png_size(png), std::pair(128u, 64u));
        const std::string text = result->at("content").at(1).at("text");
        const json metadata = json::parse(text);
        // Parsing the text and writing it again must give the same characters, so stray spaces or
        // another order of names would fail although the values are equal.
        EXPECT_EQ(text, provider::compact(metadata)) << "compact, names in byte order";
        // The whole object is compared, so an added or missing name fails as well as a wrong
        // value.
        EXPECT_EQ(metadata, (json{{"center", info->at("center")},
                                  {"extent", info->at("extent")},
                                  {"height", 64},
                                  {"mode", "render"},
                                  {"note", c.note},
                                  {"projection", info->at("projection")},
                                  {"render_settled", true},
                                  {"saved", nullptr},
                                  {"scale", info->at("scale")},
                                  {"width", 128}}));
    }
    EXPECT_EQ(session.history.undo_stack.size(), steps) << "nothing changed";
}

TEST_F(mcp_snapshot_drawn, short_pictures_leave_their_size_unknown) {
    struct Case {
        std::size_t bytes;
        json width;
        json height;
    };
    // The width ends at byte 19 and the height at byte 23. With 19 bytes neither is complete, with
    // 20 only the width is, and with 24 both are.
    const Case cases[] = {
        {19, nullptr, nullptr}, {20, 0x01020304u, nullptr}, {24, 0x01020304u, 0x05060708u}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> png(c.bytes, 0);
        // Fills bytes 16 to 23 with 1 to 8, so the width reads 0x01020304 and the height
        // 0x05060708. Since no two bytes are equal, a wrong offset or byte order would show.
        for (std::size_t i = 16; i < std::min<std::size_t>(c.bytes, 24); ++i)
            png[i] = static_cast<std::uint8_t>(i - 15);
        const auto result =
            mcp::snapshot_result(session, png, "render", false, json::object(), std::nullopt);
        ASSERT_TRUE(result) << result.error();
        const json metadata =
            json::parse(result->at("content").at(1).at("text").get<std::string>());
        EXPECT_EQ(metadata.at("width"), c.width) << c.bytes;
        EXPECT_EQ(metadata.at("height"), c.height) << c.bytes;
        EXPECT_EQ(metadata.at("render_settled"), false);
        // The bytes have no PNG signature, yet they are passed on unchanged: only the size is left
        // unknown, and the call still succeeds.
        EXPECT_EQ(base::base64_decode(result->at("content").at(0).at("data").get<std::string>()),
                  png);
    }
}

TEST_F(mcp_snapshot_drawn, snapshot_saves_a_copy_when_allowed) {
    const mcp::McpServer yes{{}, true, false, false};
    const std::string path = tmp.at("copy.png");
    // A file with other content already stands at the path, so the comparison below also shows
    // that it is replaced.
    tmp.put("copy.png", "old");
    const json result = mcp::call_tool(yes, session, "snapshot",
                                       {{"save_path", "  " + path + " "}, {"max_width", 96}});
    ASSERT_EQ(result.at("isError"), false) << result;
    const auto png = decoded_picture(result);
    const std::string saved = tests::TempDir::read(path);
    // The saved copy must be the same bytes as the picture in the answer, not a second drawing of
    // its own.
    EXPECT_EQ(std::vector<std::uint8_t>(saved.begin(), saved.end()), png);
    const json metadata = json::parse(result.at("content").at(1).at("text").get<std::string>());
    // The path is reported as trimmed, without the spaces given in the call.
    EXPECT_EQ(metadata.at("saved"), path);
    EXPECT_EQ(metadata.at("width"), 96);
}

TEST_F(mcp_snapshot_drawn, a_failed_save_makes_no_folder) {
    const std::string path = tmp.at("missing/copy.png");
    // Calls the drawing function directly, past the server's permission check, so that the error
    // comes from the writing itself.
    const auto result = mcp::snapshot_size(session, {{"save_path", path}}, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "could not save the snapshot to '" + path + "': No such file or directory");
    // The missing parent folder is an error and is not created on the way.
    EXPECT_FALSE(std::filesystem::exists(tmp.dir / "missing"));
}

}  // namespace
}  // namespace orvella::assistant::mcp_snapshot_tests
