// `logo` from a shell: the PNG, ICO and BMP files it writes (read back by
// gdalinfo, `file` and Python), its options and every refusal's words.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "render/logo/logo.hpp"
#include "temp_dir.hpp"

namespace logo_cli_test {

using namespace orvella;

// Runs the logo command and reads its files back with other programs or byte by byte. PNG files go
// through lcli_png_side, which asks GDAL; icons go through file and Python; bitmaps are compared
// with what the render library gives for the same logo. lcli_le reads the bitmap header's numbers:
// it starts at the highest byte and shifts down to the lowest, so the bytes 00 08 00 00 give 2048.
// Refused command lines must give one exact message and leave the folder empty.
std::uint32_t lcli_le(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = (v << 8) | static_cast<std::uint8_t>(b[at + k]);
    return v;
}

// A failed ASSERT in here ends only this helper; the calling test goes on with its next step.
void lcli_png_side(const std::string& path, int side) {
    const auto info = tests::gdalinfo_json(path);
    ASSERT_TRUE(info) << path;
    EXPECT_EQ((*info)["driverShortName"], "PNG");
    EXPECT_EQ((*info)["size"], (nlohmann::json{side, side}));
    // The band count has to be certain before the fourth band is read.
    ASSERT_EQ((*info)["bands"].size(), 4u);
    EXPECT_EQ((*info)["bands"][3]["colorInterpretation"], "Alpha");
    EXPECT_EQ((*info)["bands"][0]["type"], "Byte");
}

TEST(LogoCli, PngSizes) {
    tests::TempDir dir;
    // Sizes out of range are moved to the nearest bound and not refused: 5 becomes 16 and 99999
    // becomes 1024. No option means 512, and a leading plus is accepted.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{}, 512}, {{"--size", "5"}, 16}, {{"--size", "99999"}, 1024}, {{"--size", "+64"}, 64}};
    int n = 0;
    for (const auto& [options, side] : cases) {
        // Each case writes a new name, so a file from an earlier case can't stand in for one that
        // wasn't written.
        const std::string out = dir.at("l" + std::to_string(n++) + ".png");
        std::vector<std::string> args = {"logo", out};
        args.insert(args.end(), options.begin(), options.end());
        const auto ran = tests::run_cli(args);
        ASSERT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, "");
        lcli_png_side(out, side);
    }
    // The kind test is exact: .BMP in capitals and no extension give PNG.
    for (const char* name : {"L.BMP", "noext"}) {
        const auto ran = tests::run_cli({"logo", dir.at(name), "--size", "32"});
        ASSERT_EQ(ran.code, 0) << ran.err;
        lcli_png_side(dir.at(name), 32);
    }
}

TEST(LogoCli, IcoHoldsSevenPngIcons) {
    tests::TempDir dir;
    const std::string out = dir.at("l.ico");
    // The size given doesn't change the icon: the same seven sides are expected below.
    const auto ran = tests::run_cli({"logo", out, "--size", "64"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const tests::ProgramRun file = tests::run_program("/usr/bin/file", {"-b", out});
    ASSERT_TRUE(file.exited) << file.output;
    EXPECT_NE(file.output.find("MS Windows icon resource - 7 icons"), std::string::npos)
        << file.output;
    // Python reads the directory and checks that each entry is a PNG of its side.
    const std::string script =
        "import struct,sys\n"
        "b=open(sys.argv[1],'rb').read()\n"
        "r,t,n=struct.unpack('<HHH',b[:6])\n"
        "assert (r,t,n)==(0,1,7)\n"
        "for i in range(n):\n"
        "  w,h,c,z,p,bpp,size,off=struct.unpack('<BBBBHHII',b[6+16*i:22+16*i])\n"
        "  d=b[off:off+size]\n"
        "  assert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
        "  pw,ph,depth,ctype=struct.unpack('>IIBB',d[16:26])\n"
        "  assert (pw,ph)==((w or 256),(h or 256)) and depth==8 and ctype==6\n"
        "  print(pw)\n";
    // Directory entries are 16 bytes each after a 6-byte head, and a side of 0 there means 256.
    // The PNG's own width and height start at its byte 16, high byte first. A failed assert prints
    // a traceback, so the output no longer matches.
    const tests::ProgramRun py = tests::run_program("/usr/bin/python3", {"-c", script, out});
    ASSERT_TRUE(py.exited) << py.output;
    EXPECT_EQ(py.output, "16\n24\n32\n48\n64\n128\n256\n");
}

TEST(LogoCli, BmpCanvasAndPosition) {
    tests::TempDir dir;
    const std::string out = dir.at("l.bmp");
    const auto ran = tests::run_cli({"logo", out, "--canvas", "100x100"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const tests::ProgramRun file = tests::run_program("/usr/bin/file", {"-b", out});
    EXPECT_NE(file.output.find("100 x 100 x 24"), std::string::npos) << file.output;
    const auto info = tests::gdalinfo_json(out);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["size"], (nlohmann::json{100, 100}));
    // The 512-pixel logo at (-206, -206): its middle part over white.
    const std::string bmp = tests::TempDir::read(out);
    // A 54-byte head and 100 rows of 300 bytes make 30,054. A row is already a multiple of 4, so
    // it has no padding. The check also keeps the reads below inside the file.
    ASSERT_EQ(bmp.size(), 54u + 300 * 100);
    // No --size was given, so the reference is drawn at the default side of 512. Centred on 100
    // pixels it starts at (100 - 512) / 2 = -206.
    const auto logo = render::logo::rgba(512);
    ASSERT_TRUE(logo);
    for (std::uint32_t row = 0; row < 100; ++row) {
        for (std::uint32_t col = 0; col < 100; ++col) {
            const std::uint8_t* p = logo->rgba.data() + 4 * ((row + 206) * 512 + col + 206);
            // Bitmap rows run from the bottom up, so the top row is the last one stored: row 0
            // starts at 54 + 99 x 300 = 29,754.
            const std::size_t at = 54 + std::size_t{99 - row} * 300 + 3 * col;
            for (int c = 0; c < 3; ++c) {
                // The logo is laid over white with whole-number division that drops the remainder:
                // a colour of 10 with alpha 128 gives (1280 + 32385) / 255 = 132. Alpha 0 leaves
                // 255.
                const int want = (p[c] * p[3] + (255 - p[3]) * 255) / 255;
                // The file stores blue, green, red, so channel c of the logo is found at 2 - c.
                ASSERT_EQ(static_cast<std::uint8_t>(bmp[at + 2 - c]), want) << col << "," << row;
            }
        }
    }
    // Bounds: a 1 x 2048 canvas; the position moved to 4096, -4096 (all white).
    const std::string edge = dir.at("e.bmp");
    // The canvas reads as 0 by 5000, and each side is moved into its range by itself.
    const auto e = tests::run_cli({"logo", edge, "--canvas", "0x5000", "--at", "9000,-9000"});
    ASSERT_EQ(e.code, 0) << e.err;
    const std::string eb = tests::TempDir::read(edge);
    // Width and height are four-byte numbers at offsets 18 and 22 of the head.
    EXPECT_EQ(lcli_le(eb, 18, 4), 1u);
    EXPECT_EQ(lcli_le(eb, 22, 4), 2048u);
    for (std::size_t row = 0; row < 2048; ++row)
        ASSERT_EQ(eb.substr(54 + 4 * row, 4), std::string("\xFF\xFF\xFF\0", 4)) << row;
    // Without a canvas the canvas is the logo's side; halves trimmed.
    const std::string plain = dir.at("p.bmp");
    ASSERT_EQ(tests::run_cli({"logo", plain, "--size", "20", "--at", " 1 , -2 "}).code, 0);
    EXPECT_EQ(lcli_le(tests::TempDir::read(plain), 18, 4), 20u);
    // The command must give the same bytes as the library for the same side and position. 20
    // pixels make rows of 60 bytes, so the length is 54 + 1200 = 1254. The string copies the bytes
    // while the temporary result still exists.
    EXPECT_EQ(tests::TempDir::read(plain),
              std::string(
                  reinterpret_cast<const char*>(render::logo::write_bmp(20, 20, 20, 1, -2)->data()),
                  54 + 60 * 20));
}

TEST(LogoCli, Refusals) {
    tests::TempDir dir;
    const std::string png = dir.at("r.png");
    const std::string bmp = dir.at("r.bmp");
    // A minus sign is refused, although a size that is merely too small is raised to the minimum.
    // 4294967296 is 2^32, one more than 32 bits can hold. In the second case --size is taken as an
    // option and not as the output path.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"logo"}, "logo needs <out.png> first"},
        {{"logo", "--size", "64"}, "logo needs <out.png> first"},
        {{"logo", png, "--size", "12px"}, "--size 12px: expected a whole number"},
        {{"logo", png, "--size", "-5"}, "--size -5: expected a whole number"},
        {{"logo", png, "--size", ""}, "--size : expected a whole number"},
        {{"logo", png, "--size", "4294967296"}, "--size 4294967296: expected a whole number"},
        {{"logo", png, "--canvas", "100x100"}, "--canvas and --at apply to a .bmp only"},
        {{"logo", dir.at("r.ico"), "--at", "1,1"}, "--canvas and --at apply to a .bmp only"},
        {{"logo", bmp, "--canvas", "640"}, "--canvas 640: expected two whole numbers like 10x20"},
        {{"logo", bmp, "--canvas", "10x"}, "--canvas 10x: expected two whole numbers like 10x20"},
        {{"logo", bmp, "--at", "3,x"}, "--at 3,x: expected two whole numbers like 10,20"},
        {{"logo", bmp, "--at", "+,1"}, "--at +,1: expected two whole numbers like 10,20"},
        {{"logo", bmp, "--at", "99999999999999999999,1"},
         "--at 99999999999999999999,1: expected two whole numbers like 10,20"},
    };
    for (const auto& [args, message] : cases) {
        const auto ran = tests::run_cli(args);
        EXPECT_EQ(ran.code, 1) << message;
        // The whole of standard error is compared, so a second message or a usage text would fail.
        EXPECT_EQ(ran.err, "timbrelpro-gis-cli: " + message + "\n");
        EXPECT_EQ(ran.out, "");
    }
    // The arguments are refused before an output file is left behind, even where the path itself
    // was good.
    EXPECT_TRUE(dir.names().empty());
    // A folder that isn't there: the system's words after the path.
    const std::string missing = dir.at("no/such/l.png");
    const auto ran = tests::run_cli({"logo", missing});
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err, "timbrelpro-gis-cli: " + missing + ": No such file or directory\n");
    // A path beginning with a single "-" is a path.
    const auto dash = tests::run_cli_in(dir.dir.string(), {"logo", "-l.png", "--size", "16"});
    // The program ran inside the folder because only a relative path can begin with the dash.
    EXPECT_EQ(dash.code, 0) << dash.err;
    EXPECT_TRUE(std::filesystem::exists(dir.dir / "-l.png"));
}

TEST(LogoCli, ReplacesAnExistingFile) {
    tests::TempDir dir;
    const auto old = dir.put("l.png", "old");
    const auto ran = tests::run_cli({"logo", old.string(), "--size", "16"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    // The old content was no PNG, so passing here shows that it was replaced.
    lcli_png_side(old.string(), 16);
    // No temporary or backup file may stay beside the result.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"l.png"}));
}

}  // namespace logo_cli_test
