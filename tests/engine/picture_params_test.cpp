// The picture a command is given as Base64 text or as a file: PNG and JPEG
// pictures pass as text, other pictures and garbage do not, and files past
// the cap, missing files and missing parameters get their own refusals.
#include "engine/picture_params.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "gdal_fixtures.hpp"
#include "render/logo/logo.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace picture_params_test {

using nlohmann::json;

// The logo as PNG bytes, `side` pixels square.
std::string pp_logo_png(std::uint32_t side) {
    const auto logo = render::logo::image(side);
    if (!logo) return {};
    const auto png = logo->encode_png();
    return {png.begin(), png.end()};
}

// A 1 x 1 GIF: a real picture, but not one a layout takes.
const std::string kPpGif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) +
                           std::string("\x00\x00\x00\xff\xff\xff", 6) +
                           std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
                           std::string("\x02\x02\x44\x01\x00\x3b", 6);

std::string pp_error(const base::Result<std::string>& r) {
    return r ? "(no error)" : r.error();
}

TEST(PictureFromParams, TakesPngAndJpegTextAndFiles) {
    tests::TempDir dir;
    const std::string png = pp_logo_png(64);
    ASSERT_FALSE(png.empty());
    const auto png_path = dir.put("logo.png", png);
    const std::string jpg_path = dir.at("logo.jpg");
    ASSERT_EQ(tests::gdal_translate(
                  {"-of", "JPEG", "-b", "1", "-b", "2", "-b", "3", png_path.string(), jpg_path}),
              "");
    const std::string jpg = tests::TempDir::read(jpg_path);
    ASSERT_EQ(jpg.substr(0, 3), "\xFF\xD8\xFF");

    struct Case {
        const char* what;
        json params;
        std::string want;
    };
    const std::string png64 = base::base64_encode(png);
    const std::string jpg64 = base::base64_encode(jpg);
    const std::vector<Case> cases = {
        {"PNG text", {{"image", png64}}, png64},
        {"PNG text with blanks around it", {{"image", "  " + png64 + "\n"}}, png64},
        {"JPEG text", {{"image", jpg64}}, jpg64},
        {"PNG file", {{"path", png_path.string()}}, png64},
        {"JPEG file", {{"path", jpg_path}}, jpg64},
        {"the image wins over the path", {{"image", jpg64}, {"path", png_path.string()}}, jpg64},
        {"a non-text image falls to the path", {{"image", 5}, {"path", jpg_path}}, jpg64},
    };
    for (const auto& c : cases) {
        const auto got = picture::from_params(c.params);
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.what;
    }
}

TEST(PictureFromParams, RefusesOtherPicturesGarbageAndMissingInput) {
    tests::TempDir dir;
    const std::string png = pp_logo_png(32);
    ASSERT_FALSE(png.empty());
    const auto gif_path = dir.put("dot.gif", kPpGif);
    const auto text_path = dir.put("notes.png", "not a picture at all, only words");
    const std::string missing = dir.at("missing.png");

    const std::string not_picture = "the picture isn't a PNG or JPEG image";
    struct Case {
        const char* what;
        json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"neither", json::object(), "a picture needs an image or a path"},
        {"not an object", json("abc"), "a picture needs an image or a path"},
        {"a GIF text", {{"image", base::base64_encode(kPpGif)}}, not_picture},
        {"a GIF file", {{"path", gif_path.string()}}, not_picture},
        {"words in a .png file", {{"path", text_path.string()}}, not_picture},
        {"text that is not base64", {{"image", "%%%% not base64 %%%%"}}, not_picture},
        {"base64 with a broken tail", {{"image", base::base64_encode(png) + "A"}}, not_picture},
        {"empty text", {{"image", "   "}}, not_picture},
        {"a PNG signature alone", {{"image", base::base64_encode(png.substr(0, 12))}}, not_picture},
        {"a missing file", {{"path", missing}}, missing + ": No such file or directory"},
        {"a folder",
         {{"path", dir.dir.string()}},
         dir.dir.string() + ": " + dir.dir.string() + " is not a regular file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pp_error(picture::from_params(c.params)), c.error) << c.what;
    }
}

TEST(PictureFromParams, RefusesPicturesPastTheCap) {
    tests::TempDir dir;
    // A real PNG padded past 16 MiB: the size alone refuses it.
    std::string big = pp_logo_png(32);
    big.resize(std::size_t{20} << 20, '\0');
    const auto big_path = dir.put("big.png", big);
    // Exactly at the cap the file is read and judged by its content.
    std::string at_cap = pp_logo_png(32);
    at_cap.resize(picture::kMaxPictureFileBytes, '\0');
    const auto at_cap_path = dir.put("at_cap.png", at_cap);

    const std::string too_large = "the picture is too large";
    EXPECT_EQ(pp_error(picture::from_params(json{{"path", big_path.string()}})), too_large);
    const auto read = picture::from_params(json{{"path", at_cap_path.string()}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), picture::kMaxPictureTextChars);

    // A text one character past the Base64 of the largest file.
    EXPECT_EQ(picture::kMaxPictureTextChars, 22'369'624u);
    const std::string long_text(picture::kMaxPictureTextChars + 1, 'A');
    EXPECT_EQ(pp_error(picture::from_params(json{{"image", long_text}})), too_large);
    const std::string at_limit(picture::kMaxPictureTextChars, 'A');
    EXPECT_EQ(pp_error(picture::from_params(json{{"image", at_limit}})),
              "the picture isn't a PNG or JPEG image");
}

}  // namespace picture_params_test
}  // namespace orvella::engine
