/*
 * Checks how MbtilesInfo::from_metadata turns an archive's metadata entries into typed fields:
 * format, zooms, bounds, centre, names and vector layers. The tests go through info_of, which
 * passes the metadata with an optional zoom range and an optional first tile, the two sources that
 * fill in when the metadata says nothing usable. No file or database is opened, so a failure here
 * points at the parsing rules and not at a reader. The tables pair an input text with the value it
 * must give, malformed texts included.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data/mbtiles/mbtiles.hpp"

namespace orvella::data::mbtiles {
namespace {

using Range = std::optional<std::pair<std::uint8_t, std::uint8_t>>;
using Sample = std::vector<std::uint8_t>;

MbtilesInfo info_of(const Metadata& m, Range range = std::nullopt,
                    std::optional<Sample> sample = std::nullopt) {
    // The optional keeps "no sample" apart from "a sample of zero bytes". The span points into the
    // by-value parameter, which lives until this function returns and so outlasts the call to
    // from_metadata.
    std::optional<std::span<const std::uint8_t>> view;
    if (sample) view = std::span<const std::uint8_t>(*sample);
    return MbtilesInfo::from_metadata(m, range, view);
}

TEST(MbtilesInfo, ReadsFormatWords) {
    const std::pair<const char*, TileFormat> cases[] = {
        {"png", TileFormat::Png},           {" PNG\t", TileFormat::Png},
        {"jpg", TileFormat::Jpeg},          {"JPG ", TileFormat::Jpeg},
        {"jpeg", TileFormat::Jpeg},         {"webp", TileFormat::Webp},
        {"pbf", TileFormat::Vector},        {"MVT", TileFormat::Vector},
        {"tiff", TileFormat::Undetermined}, {"", TileFormat::Undetermined},
        {"png8", TileFormat::Undetermined},
    };
    for (const auto& [word, format] : cases) EXPECT_EQ(format_from_name(word), format) << word;
}

TEST(MbtilesInfo, RecognisesTheFirstBytesOfATile) {
    // A non-empty sample without a picture signature counts as a vector tile, so a cut-off
    // signature changes the answer: PNG needs four bytes, JPEG two, and WebP needs the full word
    // at offset 8. Only the empty sample stays undetermined.
    const std::pair<Sample, TileFormat> cases[] = {
        {{}, TileFormat::Undetermined},
        {{0x89}, TileFormat::Vector},
        {{0x89, 'P', 'N', 'G', 0x0D}, TileFormat::Png},
        {{0x89, 'P', 'N'}, TileFormat::Vector},
        {{0xFF, 0xD8, 0xFF}, TileFormat::Jpeg},
        {{0xFF, 0xD8}, TileFormat::Jpeg},
        {{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'}, TileFormat::Webp},
        {{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B'}, TileFormat::Vector},
        {{0x1F, 0x8B, 0x08, 0x00}, TileFormat::Vector},  // gzip: a compressed vector tile
        {{0x1A, 0x02}, TileFormat::Vector},
    };
    for (const auto& [sample, format] : cases) EXPECT_EQ(info_of({}, {}, sample).format, format);
    EXPECT_EQ(info_of({}).format, TileFormat::Undetermined);
    // A format word wins over the sample; a word it doesn't know falls back to it.
    EXPECT_EQ(info_of({{"FORMAT", "JPG "}}, {}, Sample{0x89, 'P', 'N', 'G'}).format,
              TileFormat::Jpeg);
    EXPECT_EQ(info_of({{"format", "tiff"}}, {}, Sample{0x89, 'P', 'N', 'G'}).format,
              TileFormat::Png);
    // The first entry of a name wins.
    EXPECT_EQ(info_of({{"format", "webp"}, {"Format", "png"}}).format, TileFormat::Webp);
}

TEST(MbtilesInfo, TakesZoomsFromMetadataThenTiles) {
    struct Case {
        Metadata metadata;
        Range range;
        std::uint8_t min, max;
    };
    // Fractions are cut and values are held to 0..24, so 3.7 gives 3 and 30 gives 24. A maximum
    // below the minimum is raised to it: 10 and 5 give 10 and 10. The tile range replaces just the
    // end that the metadata lacks or garbles, as with "nan", where the 9 of the range is taken.
    const Case cases[] = {
        {{{"minzoom", "3.7"}, {"maxzoom", "30"}}, {}, 3, 24},
        {{{"minzoom", "10"}, {"maxzoom", "5"}}, {}, 10, 10},
        {{{"MinZoom", " 2 "}}, Range({{5, 9}}), 2, 9},
        {{{"minzoom", "-4"}, {"maxzoom", "nan"}}, Range({{5, 9}}), 0, 9},
        {{{"minzoom", "x"}}, {}, 0, 24},
        {{}, Range({{6, 6}}), 6, 6},
        {{{"maxzoom", "1e400"}}, {}, 0, 24},
    };
    for (const auto& c : cases) {
        const auto info = info_of(c.metadata, c.range);
        EXPECT_EQ(info.min_zoom, c.min);
        EXPECT_EQ(info.max_zoom, c.max);
    }
    // The fraction is cut and not rounded, so 24.9 stays within the limit of 24.
    EXPECT_EQ(metadata_zoom({{"minzoom", "24.9"}}, "minzoom"), std::optional<std::uint8_t>(24));
    EXPECT_EQ(metadata_zoom({{"maxzoom", "7"}}, "minzoom"), std::nullopt);
}

TEST(MbtilesInfo, ReadsBoundsOrTakesTheWorld) {
    using B = std::array<double, 4>;
    const B world{-180, -85.06, 180, 85.06};
    // Edges past the world are pulled in: -190 becomes -180 and 89 becomes 85.06. A box with no
    // area left, such as 1,5,3,5 with equal south and north, a wrong count of numbers or a value
    // that isn't finite gives the whole world.
    const std::pair<const char*, B> cases[] = {
        {"-200,-90,200,90", world}, {"10,10,5,20", world}, {" 1.5 , -2 ,3,4 ", B{1.5, -2, 3, 4}},
        {"1,2,3", world},           {"1,2,3,4,5", world},  {"1,2,x,4", world},
        {"1,2,inf,4", world},       {"1,5,3,5", world},    {"-190,0,10,89", B{-180, 0, 10, 85.06}},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(info_of({{"bounds", text}}).bounds, want) << text;
    EXPECT_EQ(info_of({}).bounds, world);
}

TEST(MbtilesInfo, ToldBoundsAndCentre) {
    // The bounds fall back to the world, so bounds_given is what tells a stated box from that
    // fallback.
    EXPECT_FALSE(info_of({}).bounds_given);
    EXPECT_FALSE(info_of({{"bounds", "1,2,3"}}).bounds_given);
    EXPECT_FALSE(info_of({{"bounds", "-200,86,200,90"}}).bounds_given);  // nothing on the map
    EXPECT_TRUE(info_of({{"Bounds", "1,2,3,4"}}).bounds_given);
    using C = MbtilesInfo::Center;
    // The zoom may be missing, but a centre outside the world is dropped, not pulled in as bounds
    // are: longitude 190 gives no centre.
    const std::pair<const char*, std::optional<C>> cases[] = {
        {"-122.1906,37.7599,11", C{-122.1906, 37.7599, 11.0}},
        {" 7.5 , 47.25 ", C{7.5, 47.25, std::nullopt}},
        {"1,2,3,4", std::nullopt},
        {"1", std::nullopt},
        {"190,0,3", std::nullopt},
        {"0,-91", std::nullopt},
        {"0,x,3", std::nullopt},
        {"nan,0", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(info_of({{"center", text}}).center, want) << text;
    EXPECT_EQ(info_of({}).center, std::nullopt);
}

TEST(MbtilesInfo, ReadsNamesAndVectorLayers) {
    const std::string long_name(130, 'n');
    // The é is the 500th character but ends at byte 501 in UTF-8. Keeping it whole and dropping
    // the © shows that the limit counts characters, not bytes.
    const std::string long_attribution = std::string(499, 'a') + "é©";
    const auto info = info_of(
        {{"name", "  " + long_name + " "},
         {"attribution", long_attribution},
         {"json",
          R"( {"vector_layers": [{"id": "water"}, 3, {"id": 7}, {"name": "x"}, {"id": "roads"}]} )"}});
    EXPECT_EQ(info.name, std::string(120, 'n'));
    EXPECT_EQ(info.attribution, std::string(499, 'a') + "é");
    EXPECT_EQ(info.vector_layer_ids(), (std::vector<std::string>{"water", "roads"}));

    nlohmann::json many = {{"vector_layers", nlohmann::json::array()}};
    for (int i = 0; i < 300; ++i)
        many["vector_layers"].push_back({{"id", "l" + std::to_string(i)}});
    const auto capped = info_of({{"json", many.dump()}});
    // Of 300 layers the first 256 are kept, so the last one is l255.
    ASSERT_EQ(capped.vector_layer_ids().size(), 256u);
    EXPECT_EQ(capped.vector_layer_ids().back(), "l255");

    EXPECT_TRUE(info_of({{"json", "{not json"}}).json.is_null());
    EXPECT_TRUE(info_of({{"json", "[1,2]"}}).vector_layer_ids().empty());
    EXPECT_TRUE(
        info_of({{"json", R"({"vector_layers": {"id": "x"}})"}}).vector_layer_ids().empty());
    EXPECT_TRUE(info_of({}).name.empty());
}

}  // namespace
}  // namespace orvella::data::mbtiles
