// `render` writes the picture its output name asks for: a JPEG for .jpg, as
// `file` and gdalinfo tell of the written file, and a refusal for a name no
// picture writer serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace render_picture_test {

using namespace orvella;

const char* kCountries = "/work/shared/data/world-atlas/countries-default.geojson";

TEST(RenderPicture, JpegForJpgAndARefusalForTif) {
    if (!std::filesystem::exists(kCountries)) GTEST_SKIP() << "World Atlas data missing";
    tests::TempDir dir;
    const std::string jpg = dir.at("m.jpg");
    const tests::ProgramRan ran =
        tests::run_cli({"render", kCountries, jpg, "--width", "320", "--height", "200"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const tests::ProgramRun file = tests::run_program("/usr/bin/file", {"-b", jpg});
    ASSERT_TRUE(file.exited) << file.output;
    EXPECT_EQ(file.output.rfind("JPEG image data", 0), 0u) << file.output;
    if (auto info = tests::gdalinfo_json(jpg)) {
        EXPECT_EQ((*info)["driverShortName"], "JPEG");
        EXPECT_EQ((*info)["size"], (nlohmann::json{320, 200}));
        EXPECT_EQ((*info)["bands"].size(), 3u);
    }

    const std::string tif = dir.at("m.tif");
    const tests::ProgramRan refused = tests::run_cli({"render", kCountries, tif});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err,
              "timbrelpro-gis-cli: share.exportMap: unsupported file type: .tif for a map picture "
              "(.png, .jpg or .jpeg)\n");
    EXPECT_FALSE(std::filesystem::exists(tif));
}

}  // namespace render_picture_test
