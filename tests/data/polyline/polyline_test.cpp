#include "data/polyline/polyline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "memory_cap.hpp"

namespace polyline_test {

using orvella::data::polyline::PolylineCodec;
using orvella::data::polyline::PolylineCursor;
using orvella::geom::Coord;
using Coords = std::vector<Coord>;

constexpr const char* kModules = "/opt/orvella-node/node_modules";

// The encoded form of one signed number, written here independently of the
// decoder so that values the peer never makes can be tested.
std::string encode_value(std::int64_t v) {
    auto n = static_cast<std::uint64_t>(v) << 1;
    if (v < 0) n = ~n;
    std::string out;
    while (n >= 0x20) {
        out.push_back(static_cast<char>((0x20 | (n & 0x1F)) + 63));
        n >>= 5;
    }
    out.push_back(static_cast<char>(n + 63));
    return out;
}

TEST(PolylineCodec, DecodesTheKnownTextAtEachPrecision) {
    const std::string text = "_p~iF~ps|U_ulLnnqC";
    struct Case {
        int precision;
        Coords want;
    };
    const Case cases[] = {
        {5, {{-120.2, 38.5}, {-120.95, 40.7}}},
        {6, {{-12.02, 3.85}, {-12.095, 4.07}}},
    };
    for (const Case& c : cases) {
        for (const std::string& t : {text, " \t\xc2\xa0" + text + "\n\xe3\x80\x80"}) {
            auto r = PolylineCodec::decode(t, c.precision);
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(r->size(), c.want.size());
            for (std::size_t i = 0; i < r->size(); ++i) {
                EXPECT_NEAR((*r)[i].x, c.want[i].x, 1e-12);
                EXPECT_NEAR((*r)[i].y, c.want[i].y, 1e-12);
            }
        }
    }
    for (const char* empty : {"", " \n\t "}) {
        auto r = PolylineCodec::decode(empty, 5);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->empty());
    }
}

TEST(PolylineCodec, FailuresSayWhatIsWrong) {
    const std::string thirteen(13, '~');  // every chunk announces another
    struct Case {
        std::string text;
        int precision;
        std::string want;
    };
    const Case cases[] = {
        {"_p~iF", 5, "the polyline ends after a latitude"},
        {"_p~iF~ps|", 5, "the polyline ends in the middle of a number"},
        {"_p~iF ~ps|U", 5, "' ' isn't part of an encoded polyline"},
        {"_p~iF~ps|U_ulLnn\xc3\xa9", 5, "'\xc3\x83' isn't part of an encoded polyline"},
        {"_p~\x01iF", 5, "'\\x01' isn't part of an encoded polyline"},
        {thirteen + "?", 5, "a number in the polyline is too long"},
        {thirteen, 5, "the polyline ends in the middle of a number"},
        {thirteen + " ?", 5, "' ' isn't part of an encoded polyline"},
        {encode_value(9'000'001) + "?", 5,
         "the polyline leaves longitude/latitude (0, 90.00001): is its precision 6?"},
        {"??" + encode_value(0) + encode_value(-180'000'001), 6,
         "the polyline leaves longitude/latitude (-180.000001, 0): is its precision 5?"},
        {encode_value(-9'000'000'001) + "?", 8,
         "the polyline leaves longitude/latitude (0, -90.00000001): is its precision 5?"},
        {"_p~iF~ps|U", 0, "precision is 1 to 10 (usually 5 or 6)"},
        {"_p~iF~ps|U", 11, "precision is 1 to 10 (usually 5 or 6)"},
        {"", -5, "precision is 1 to 10 (usually 5 or 6)"},
    };
    for (const Case& c : cases) {
        auto r = PolylineCodec::decode(c.text, c.precision);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.want) << c.text;
    }
    // At the limits of the range the coordinate is kept.
    auto edge = PolylineCodec::decode(encode_value(90'00000) + encode_value(-180'00000), 5);
    ASSERT_TRUE(edge) << edge.error();
    EXPECT_EQ(*edge, (Coords{{-180, 90}}));
}

TEST(PolylineCodec, ReadValueWalksTheText) {
    const std::int64_t values[] = {0, 1, -1, 16, -17, 3850000, -12020000, INT64_MAX, INT64_MIN};
    std::string text;
    for (std::int64_t v : values) text += encode_value(v);
    PolylineCursor cursor{text, 0};
    for (std::int64_t v : values) {
        auto r = PolylineCodec::read_value(cursor);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ(**r, v);
    }
    EXPECT_EQ(cursor.at, text.size());
    auto end = PolylineCodec::read_value(cursor);
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());
    EXPECT_EQ(encode_value(INT64_MIN).size(), PolylineCodec::kMaxValueChars);
}

TEST(PolylineCodec, HoldsAtMostFiveMillionCoordinates) {
    std::string text;
    text.reserve(2 * (PolylineCodec::kMaxCoordinates + 1));
    for (std::size_t i = 0; i < PolylineCodec::kMaxCoordinates; ++i) text += "??";
    auto full = PolylineCodec::decode(text, 5);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->size(), PolylineCodec::kMaxCoordinates);
    text += "??";
    auto over = PolylineCodec::decode(text, 5);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "the polyline is too long");
}

// Random lists encoded by @mapbox/polyline decode to what that library decodes.
TEST(PolylineCodec, AgreesWithMapboxPolyline) {
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "polyline_peer.mjs").string();
    if (!orvella::tests::run_program("/bin/sh", {"-c", "command -v node"}).exited ||
        !std::filesystem::exists(std::filesystem::path(kModules) / "@mapbox/polyline"))
        GTEST_SKIP() << "node with @mapbox/polyline is not installed";
    auto run =
        orvella::tests::run_program("/usr/bin/env", {"node", script, kModules, "20261218", "400"});
    ASSERT_TRUE(run.exited) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    std::size_t lists = 0;
    std::size_t coordinates = 0;
    while (std::getline(lines, line)) {
        const auto j = nlohmann::json::parse(line);
        const int precision = j.at("precision").get<int>();
        auto r = PolylineCodec::decode(j.at("text").get<std::string>(), precision);
        ASSERT_TRUE(r) << r.error();
        const auto& want = j.at("decoded");
        ASSERT_EQ(r->size(), want.size());
        for (std::size_t i = 0; i < r->size(); ++i) {
            EXPECT_NEAR((*r)[i].y, want[i][0].get<double>(), 1e-12);
            EXPECT_NEAR((*r)[i].x, want[i][1].get<double>(), 1e-12);
        }
        ++lists;
        coordinates += r->size();
    }
    EXPECT_EQ(lists, 400u);
    EXPECT_GT(coordinates, 4000u);
}

}  // namespace polyline_test
