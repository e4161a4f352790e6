// Opening COG files in place over a loopback server, reading their tiles and
// windows, and the memories of the open-file map and decoded-tile cache.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>

#include "cog_fixtures.hpp"
#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/pool.hpp"

namespace orvella::tiles::cog {
namespace cog_file_cases {

namespace fx = tests::cog_fixtures;
using tests::LoopbackServer;
using tests::NoProxies;
using tests::TempDir;

// Files made once for the whole suite.
struct Files {
    TempDir dir;
    std::string rgb;     // 1024 x 1024 UInt8 RGB, UTM 33N, tiles of 256, DEFLATE, overviews
    std::string int16;   // 600 x 600 Int16 with no-data -9999, longitude/latitude, LZW
    std::string rgba;    // 512 x 512 RGBA
    std::string planar;  // 512 x 512 RGB, bands in planes
    std::vector<std::int16_t> int16_values;
};

// Made once per test process; the folder goes when the process ends.
Files& files() {
    // A function-local static runs this lambda on the first call only, so whichever test comes
    // first pays for making the files. The lambda returns a value, which rules out ASSERT_* inside
    // it; the check on the planar file is therefore an EXPECT_EQ.
    static const std::unique_ptr<Files> f = [] {
        auto f = std::make_unique<Files>();
        // The corners span 10240 m over 1024 pixels, so a pixel is 10 m. With tiles of 256 the
        // overviews are 512 and 256 wide, which gives three levels in all.
        f->rgb = fx::make_cog(
            f->dir, "rgb", 1024, 1024, 3, fx::rgb_gradient(1024), 1,
            {"-co", "BLOCKSIZE=256", "-co", "COMPRESS=DEFLATE", "-co", "OVERVIEWS=AUTO", "-a_srs",
             "EPSG:32633", "-a_ullr", "500000", "5000000", "510240", "4989760"});
        f->int16_values.resize(600 * 600);
        // Values lie row by row: i % 600 is the column and i / 600 the row. Columns 0 to 49 hold
        // no-data; the rest run from 1050 at column 50, row 0 to 1000 + 599 + 599 = 2198, well
        // inside Int16. Tests recompute expected values from this rule.
        for (std::size_t i = 0; i < f->int16_values.size(); ++i)
            f->int16_values[i] =
                i % 600 < 50 ? -9999 : static_cast<std::int16_t>(1000 + (i % 600) + (i / 600));
        // Six degrees over 600 pixels make 0.01 degree a pixel. Tiles of 256 cut each side into
        // three, the last one only partly filled, so the single level has nine tiles.
        f->int16 = fx::make_cog(
            f->dir, "int16", 600, 600, 1, f->int16_values, 2,
            {"-co", "BLOCKSIZE=256", "-co", "COMPRESS=LZW", "-co", "OVERVIEWS=NONE", "-a_nodata",
             "-9999", "-a_srs", "EPSG:4326", "-a_ullr", "10", "50", "16", "44"});
        std::vector<std::uint8_t> rgba(512 * 512 * 4);
        // The bands lie one after another, 512 x 512 values each. Alpha is 255 in columns 0 to 255
        // and 0 from column 256 on, so only the western half is opaque.
        for (std::size_t i = 0; i < 512 * 512; ++i) {
            rgba[i] = 200;
            rgba[512 * 512 + i] = 100;
            rgba[2 * 512 * 512 + i] = 50;
            rgba[3 * 512 * 512 + i] = (i % 512) < 256 ? 255 : 0;
        }
        f->rgba = fx::make_cog(f->dir, "rgba", 512, 512, 4, rgba, 1,
                               {"-co", "BLOCKSIZE=256", "-colorinterp", "red,green,blue,alpha",
                                "-a_srs", "EPSG:3857", "-a_ullr", "0", "512000", "512000", "0"});
        // This file goes through the plain GTiff driver with INTERLEAVE=BAND, so that each band of
        // a tile is stored as a chunk of its own, unlike the pixel-interleaved RGB file.
        const std::string src =
            tests::write_envi(f->dir.dir, "planar", 512, 512, 3, fx::rgb_gradient(512), 1);
        const std::string out = f->dir.at("planar.tif");
        EXPECT_EQ(tests::gdal_translate({"-of", "GTiff", "-co", "TILED=YES", "-co",
                                         "INTERLEAVE=BAND", "-co", "BLOCKXSIZE=256", "-co",
                                         "BLOCKYSIZE=256", "-a_srs", "EPSG:32633", "-a_ullr",
                                         "500000", "5000000", "505120", "4994880", src, out}),
                  "");
        f->planar = TempDir::read(out);
        return f;
    }();
    return *f;
}

class CogFiles : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on missing files.
    // The static counter gives every test its own path prefix: /t0, /t1 and so on.
    void SetUp() override {
        ASSERT_FALSE(files().rgb.empty());
        static int serial = 0;
        tag = "/t" + std::to_string(serial++);
    }
    // Background work is waited for first, so that it does not run on into the next test. The
    // clock and the decoded budget are shared by the whole process and outlive the fixture, so
    // both are set again after each test.
    void TearDown() override {
        EXPECT_TRUE(fx::pending_settles());
        testing::set_clock({});
        testing::set_decoded_budget(0);
    }
    // A fresh path per test, so no test sees another's open files.
    std::string serve(const std::string& name, const std::string& bytes) {
        server.serve_bytes(tag + name, bytes);
        return server.url(tag + name);
    }
    // Counts requests under the same prefix that serve() uses, so a name means the same file in
    // both and other tests' requests do not add to it.
    std::size_t count(const std::string& name) const { return server.count(tag + name); }

    // One server for the suite: its kept-alive connections would make each
    // test wait for their time-out when it stops.
    static void SetUpTestSuite() {
        // The proxy guard is made before the server and deleted after it, so it covers the
        // server's whole life.
        no_proxy_ = new NoProxies;
        server_ = new LoopbackServer;
    }
    static void TearDownTestSuite() {
        delete server_;
        delete no_proxy_;
    }
    static inline NoProxies* no_proxy_ = nullptr;
    static inline LoopbackServer* server_ = nullptr;
    // GoogleTest constructs a fixture object for each test after SetUpTestSuite() has run, so the
    // pointer is already set when this reference binds to it.
    LoopbackServer& server = *server_;
    std::string tag;
};

TEST_F(CogFiles, OpensTheLayoutInOneRead) {
    const std::string a = serve("/rgb.tif", files().rgb);
    // The fragment holds display settings only. It is sent along here so that the later open
    // without it can show that both addresses lead to one entry.
    auto f = fx::open_now(a + "#bands=2");
    ASSERT_TRUE(f) << f.error();
    const CogFile& file = **f;
    EXPECT_EQ(count("/rgb.tif"), 1u);  // the header fits the first 64 KiB
    // The levels are 1024, 512 and 256 pixels wide, finest first.
    ASSERT_EQ(file.layout.levels.size(), 3u);
    EXPECT_EQ(file.layout.levels[2].width, 256u);
    EXPECT_EQ(file.layout.bands, 3u);
    EXPECT_TRUE(file.has_colour);
    EXPECT_FALSE(file.alpha_fourth);
    EXPECT_FALSE(file.web_mercator);
    // A stretch is filed under its zero-based bands and whether values are dequantized. For 8-bit
    // colour it is the full 0 to 255 for each band, and it is there after the header read alone:
    // no tile was fetched to sample it.
    EXPECT_EQ(file.results.at(StretchKey{{0, 1, 2}, false}), Stretch(3, {0.0f, 255.0f}));
    // gdaltransform: UTM 33N (500000, 5000000) is (15, 45.153477), and
    // (510240, 4989760) about 15.1303 E.
    EXPECT_NEAR(file.lonlat_bounds[0], 15.0, 1e-6);
    // The bounds run west, south, east, north: index 0 was the west edge, 3 is the north one and 2
    // the east one.
    EXPECT_NEAR(file.lonlat_bounds[3], 45.153477, 1e-6);
    EXPECT_NEAR(file.lonlat_bounds[2], 15.1303, 1e-3);
    // 10 m pixels at 45 N are about 14 m of Web Mercator: zoom 14.
    EXPECT_EQ(file.max_zoom, 14);
    // The display fragment does not make a second file.
    auto again = fx::open_now(a);
    ASSERT_TRUE(again);
    // Comparing the pointers shows that the second open got the very same object, not an equal
    // copy.
    EXPECT_EQ(again->get(), f->get());
    EXPECT_EQ(count("/rgb.tif"), 1u);
}

TEST_F(CogFiles, TwoOpensWhileLoadingShareOneRead) {
    const std::string a = serve("/rgb.tif", files().rgb);
    // The promises sit in shared pointers so that the callbacks can be copied and each promise
    // lives until its answer comes, even if the test body has returned early.
    auto p1 = std::make_shared<std::promise<base::Result<SharedFile>>>();
    auto p2 = std::make_shared<std::promise<base::Result<SharedFile>>>();
    auto f1 = p1->get_future(), f2 = p2->get_future();
    open(a, [p1](base::Result<SharedFile> r) { p1->set_value(std::move(r)); });
    // The first open is normally still waiting for the header here, so the second joins it as
    // another waiter. Both callbacks then get the same file from one request.
    open(a, [p2](base::Result<SharedFile> r) { p2->set_value(std::move(r)); });
    auto r1 = fx::wait_for(f1), r2 = fx::wait_for(f2);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->get(), r2->get());
    EXPECT_EQ(count("/rgb.tif"), 1u);
}

TEST_F(CogFiles, SignatureCheck) {
    struct Case {
        std::string head;
        bool tiff;
    };
    // In order: little-endian TIFF, big-endian TIFF, BigTIFF, the magic number in the wrong byte
    // order for II, a mixed byte-order mark, and a body too short to hold a signature. The
    // explicit length of 4 keeps the zero bytes, at which a plain C string would end.
    const std::vector<Case> cases = {
        {std::string("II\x2a\x00", 4), true},  {std::string("MM\x00\x2a", 4), true},
        {std::string("II\x2b\x00", 4), true},  {std::string("II\x00\x2a", 4), false},
        {std::string("IM\x2a\x00", 4), false}, {"II", false}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string body = cases[i].head;
        // The padding makes 64 bytes that are no usable directory. Bodies with a good signature
        // therefore fail too, but later and with another message; the two-byte body stays short on
        // purpose.
        if (body.size() >= 4) body += std::string(60, '\x01');
        const std::string a = serve("/s" + std::to_string(i) + ".tif", body);
        auto f = fx::open_now(a);
        ASSERT_FALSE(f);
        // Both sides are booleans: the "not a GeoTIFF" message must appear exactly for the heads
        // that are not TIFF.
        EXPECT_EQ(f.error() == a + ": not a GeoTIFF", !cases[i].tiff) << i << ": " << f.error();
    }
}

TEST_F(CogFiles, FailedOpenIsRememberedForAMinute) {
    auto t = Clock::now();
    // The clock reads t by reference, so adding to t below moves time for the code under test
    // without any sleeping.
    testing::set_clock([&t] { return t; });
    const std::string a = server.url(tag + "/missing.tif");
    auto f = fx::open_now(a);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().rfind(a + ": ", 0), 0u) << f.error();
    EXPECT_EQ(count("/missing.tif"), 1u);
    // At 59 seconds the remembered error is given again and the server sees no second request. One
    // second later the minute is over, and the next open asks the server anew.
    t += std::chrono::seconds(59);
    EXPECT_EQ(fx::open_now(a).error(), f.error());
    ASSERT_TRUE(std::holds_alternative<Failed>(cached_info(a)));
    EXPECT_EQ(count("/missing.tif"), 1u);
    t += std::chrono::seconds(1);
    EXPECT_FALSE(fx::open_now(a));
    EXPECT_EQ(count("/missing.tif"), 2u);
}

// A header whose first directory lies at 128 KiB, served 16 bytes at a time
// past the first 64 KiB: the reader never gets a whole directory.
TEST_F(CogFiles, ThirteenthHeaderReadIsRefused) {
    std::string body(0x20000 + 4096, '\0');
    // The last four bytes are the little-endian offset 0x00020000, which is 131072 or 128 KiB,
    // past anything the first 64 KiB read can bring.
    std::memcpy(body.data(), "II\x2a\x00\x00\x00\x02\x00", 8);
    // A classic directory of 100 entries takes 2 + 100 x 12 + 4 = 1206 bytes. Twelve more reads of
    // 16 bytes bring 192 at most, so the limit on reads is reached before the directory is
    // complete.
    body[0x20000] = 100;  // 100 entries
    // The handler keeps its own copy of the body, since the server belongs to the suite and
    // outlives this test's locals.
    server.get(tag + "/far.tif", [body](const httplib::Request& q, httplib::Response& r) {
        const std::string range = q.get_header_value("Range");
        // Skips the six characters of "bytes=" and reads up to the dash: "bytes=131072-196607"
        // gives 131072.
        const std::uint64_t first = std::stoull(range.substr(6, range.find('-') - 6));
        if (first < 65536) return LoopbackServer::answer_range(q, r, body);
        r.status = 206;
        // Each answer claims that the file ends right after its 16 bytes, for example "bytes
        // 131072-131087/131088". The short reply is thus consistent in itself and is not rejected
        // as a malformed range.
        r.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(first + 15) + "/" +
                                          std::to_string(first + 16));
        r.set_content(body.substr(first, 16), "application/octet-stream");
    });
    const std::string a = server.url(tag + "/far.tif");
    auto f = fx::open_now(a);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(),
              a + ": the GeoTIFF's header is too large or too scattered to read in place");
    EXPECT_EQ(count("/far.tif"), 13u);  // the first read and 12 more
}

TEST_F(CogFiles, FurtherHeaderReadWithoutBytesIsCutShort) {
    // The body ends exactly where its header says the first directory begins, so the first read
    // succeeds and a second one is needed.
    std::string body(0x20000, '\0');
    std::memcpy(body.data(), "II\x2a\x00\x00\x00\x02\x00", 8);
    server.get(tag + "/cut.tif", [body](const httplib::Request& q, httplib::Response& r) {
        if (q.get_header_value("Range").rfind("bytes=0-", 0) == 0)
            return LoopbackServer::answer_range(q, r, body);
        // A 204 is a success without a body. The reader has to take it as the end of the file and
        // stop, not ask for the same bytes again.
        r.status = 204;
    });
    const std::string a = server.url(tag + "/cut.tif");
    EXPECT_EQ(fx::open_now(a).error(), a + ": the GeoTIFF is cut short");
}

TEST_F(CogFiles, RangeReadLimits) {
    const std::string a = serve("/r.bin", std::string(100, 'x'));
    // Turns the callback form of read_range() into a blocking call, so that each case below is one
    // line.
    auto read = [&](std::uint64_t offset, std::uint64_t length) {
        auto p = std::make_shared<std::promise<base::Result<std::vector<std::uint8_t>>>>();
        auto fut = p->get_future();
        read_range(a, offset, length,
                   [p](base::Result<std::vector<std::uint8_t>> r) { p->set_value(std::move(r)); });
        return fx::wait_for(fut);
    };
    // A read of nothing is answered with an empty list and makes no request.
    auto none = read(5, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(count("/r.bin"), 0u);
    // The limit is 16 MiB, 16777216 bytes. One byte more is refused before a request goes out,
    // which the unchanged count confirms.
    EXPECT_EQ(read(0, 16777217).error(), "16777217 bytes is too large to read from a GeoTIFF");
    EXPECT_EQ(count("/r.bin"), 0u);
    auto most = read(90, 16777216);  // made; the file ends after 10 bytes
    ASSERT_TRUE(most) << most.error();
    EXPECT_EQ(most->size(), 10u);
    // The end of an HTTP range is inclusive: 90 + 16777216 - 1 = 16777305. The length is not cut
    // to the file's size beforehand; the server's short answer does that.
    EXPECT_EQ(server.log().back().range, "bytes=90-16777305");
}

TEST_F(CogFiles, FileTilesAreReadOnceAndShared) {
    const std::string a = serve("/rgb.tif", files().rgb);
    auto f = fx::open_now(a);
    ASSERT_TRUE(f);
    // Taken after the open, so that the difference further down counts only what the tile read
    // adds.
    const std::uint64_t before = decoded_samples();
    // Tile 5 twice and two bands of it: one chunk, one read.
    auto v = fx::read_tiles_now(*f, a, 0, {5, 5}, {0, 2});
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(count("/rgb.tif"), 2u);
    // The result has one row per tile asked for and one entry per band, both in the order asked,
    // duplicates included. Each entry points to a shared decoded chunk and names the plane in it
    // that holds the band.
    ASSERT_EQ(v->size(), 2u);
    ASSERT_EQ((*v)[0].size(), 2u);
    EXPECT_EQ((*v)[0][0].tile.get(), (*v)[1][1].tile.get());
    EXPECT_EQ((*v)[0][1].plane, 2u);
    // Only two bands were asked for, but the bands are interleaved in the chunk, so all three are
    // decoded and counted.
    EXPECT_EQ(decoded_samples() - before, 256u * 256u * 3u);
    // Tile 5 is column 1, row 1: pixel (300, 280) is (44, 24) inside it.
    const auto& t = *(*v)[0][0].tile;
    EXPECT_EQ(t.planes[0][44 + 256 * 24], fx::triangle(300));
    EXPECT_EQ(t.planes[1][44 + 256 * 24], fx::triangle(280));
    // The third band follows the mean of column and row: (300 + 280) / 2 = 290.
    EXPECT_EQ(t.planes[2][44 + 256 * 24], fx::triangle(290));
    // Asked again: from the cache.
    ASSERT_TRUE(fx::read_tiles_now(*f, a, 0, {5}, {1}));
    // Band 1 was not asked for the first time, yet it needs no request, because the cached chunk
    // holds every band.
    EXPECT_EQ(count("/rgb.tif"), 2u);

    // Levels run from 0 to 2, tiles of the 1024-pixel level from 0 to 15 and bands from 0 to 2, so
    // each of these is the first index past the end. The messages count bands from 1 but keep the
    // tile's zero-based number.
    EXPECT_EQ(fx::read_tiles_now(*f, a, 3, {0}, {0}).error(), "no such overview");
    EXPECT_EQ(fx::read_tiles_now(*f, a, 0, {16}, {0}).error(), "no band 1 in tile 16");
    EXPECT_EQ(fx::read_tiles_now(*f, a, 0, {0}, {3}).error(), "no band 4 in tile 0");
    // An empty band list is no error: each tile still gets its row, with nothing in it.
    auto nothing = fx::read_tiles_now(*f, a, 0, {0, 1}, {});
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->size(), 2u);
}

TEST_F(CogFiles, PlanarBandsAreChunksOfTheirOwn) {
    const std::string a = serve("/planar.tif", files().planar);
    auto f = fx::open_now(a);
    ASSERT_TRUE(f) << f.error();
    ASSERT_TRUE((*f)->layout.separate);
    // The test does not rely on how many reads the header took, so it counts the tile reads from
    // here.
    const std::size_t header_reads = count("/planar.tif");
    auto v = fx::read_tiles_now(*f, a, 0, {3}, {0, 1});
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(count("/planar.tif") - header_reads, 2u);
    EXPECT_NE((*v)[0][0].tile.get(), (*v)[0][1].tile.get());
    // A chunk of a planar file holds a single band, so the plane is 0 even for the second band. In
    // an interleaved file it would be the band's own index.
    EXPECT_EQ((*v)[0][1].plane, 0u);
    // Tile 3 is column 1, row 1: pixel (256 + 10, 256 + 20).
    EXPECT_EQ((*v)[0][1].tile->planes[0][10 + 256 * 20], fx::triangle(276));
}

TEST_F(CogFiles, SparseAndUnplacedChunks) {
    auto level = fx::level_of(512, 512, 256, 4);
    // A byte count of 0 marks a chunk that was never written: it comes back as NaN in all its
    // planes and needs no request. Tile 1 claims 10 bytes but has no place in the file, which is
    // an error instead.
    level.tile_byte_counts = {0, 10, 0, 0};
    auto file = fx::layout_only({level, fx::level_of(256, 256, 256, 0)}, 2);
    auto v = fx::read_tiles_now(file, "http://x.test/sparse.tif", 0, {2}, {1});
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ((*v)[0][0].tile->planes.size(), 2u);
    EXPECT_EQ((*v)[0][0].tile->planes[1].size(), 65536u);
    EXPECT_TRUE(std::isnan((*v)[0][0].tile->planes[1][1000]));
    EXPECT_EQ(fx::read_tiles_now(file, "http://x.test/sparse.tif", 0, {1}, {0}).error(),
              "tile 1 of level 0 has bytes but no offset");
    // The second level is 256 pixels wide and should have one tile, but its tile list is empty.
    // The index is therefore checked against the list and not only against the size.
    EXPECT_EQ(fx::read_tiles_now(file, "http://x.test/sparse.tif", 1, {0}, {0}).error(),
              "no such tile");
}

TEST_F(CogFiles, WindowsMatchTheFile) {
    const std::string a = serve("/int16.tif", files().int16);
    auto f = fx::open_now(a);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ((*f)->layout.sample_type, "Int16");
    // Across four tiles, with no-data columns at the left.
    auto w = read_window(*f, a, 0, 0, 40, 300, 250, 262);
    ASSERT_TRUE(w) << w.error();
    ASSERT_EQ(w->size(), 260u * 12u);
    std::size_t wrong = 0;
    for (std::uint32_t r = 0; r < 12; ++r)
        for (std::uint32_t c = 0; c < 260; ++c) {
            const std::int16_t s = files().int16_values[(250 + r) * 600 + 40 + c];
            const float got = (*w)[r * 260 + c];
            // No-data must come back as NaN and every other value unchanged. A NaN where a value
            // belongs is counted too, since NaN differs from everything.
            if (s == -9999 ? !std::isnan(got) : got != s) ++wrong;
        }
    EXPECT_EQ(wrong, 0u);
    // Partly beyond the right edge: NaN there.
    auto edge = read_window(*f, a, 0, 0, 598, 602, 0, 1);
    ASSERT_TRUE(edge);
    // The window starts at column 598, so index 1 is column 599, the last in the file, and index 2
    // is the first one beyond it.
    EXPECT_EQ((*edge)[1], 1000 + 599);
    EXPECT_TRUE(std::isnan((*edge)[2]));
    // Wholly beyond: NaN of the asked size, without reading.
    const std::size_t reads = count("/int16.tif");
    auto beyond = read_window(*f, a, 0, 0, 700, 710, 0, 3);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->size(), 30u);
    EXPECT_TRUE(std::all_of(beyond->begin(), beyond->end(), [](float v) { return std::isnan(v); }));
    EXPECT_EQ(count("/int16.tif"), reads);

    EXPECT_EQ(read_window(*f, a, 0, 1, 0, 1, 0, 1).error(), "the file has 1 band(s)");
    EXPECT_EQ(read_window(*f, a, 9, 0, 0, 1, 0, 1).error(), "no such overview");
    // 8000 x 8001 is 64,008,000 values, just over the limit. The size asked for is what counts,
    // although the file itself has only 600 x 600.
    EXPECT_EQ(read_window(*f, a, 0, 0, 0, 8000, 0, 8001).error(),
              "a window of 8000 \u00d7 8001 values; one read takes 64000000 at most");
}

TEST_F(CogFiles, WindowTileCountLimit) {
    // 4,096 sparse tiles of 16 x 16 are read; one tile row more is refused.
    auto file = fx::layout_only({fx::level_of(64 * 16, 65 * 16, 16, 64 * 65)});
    // 1024 / 16 = 64 tiles each way, exactly the 4096 allowed. A single pixel row more, as below,
    // touches the 65th tile row and makes 64 x 65 = 4160.
    auto ok = read_window(file, "http://x.test/w.tif", 0, 0, 0, 1024, 0, 1024);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->size(), 1024u * 1024u);
    EXPECT_EQ(read_window(file, "http://x.test/w.tif", 0, 0, 0, 1024, 0, 1025).error(),
              "4160 tiles of the file for one read; at most 4096: take a coarser level or a "
              "smaller area");
    // The same limit met with one row of tiles, so that the count is seen to be a product and not
    // a limit on either side alone.
    auto wide = fx::layout_only({fx::level_of(4097 * 16, 16, 16, 4097)});
    EXPECT_EQ(read_window(wide, "http://x.test/v.tif", 0, 0, 0, 4097 * 16, 0, 16).error(),
              "4097 tiles of the file for one read; at most 4096: take a coarser level or a "
              "smaller area");
}

TEST_F(CogFiles, WindowOfLargeTilesReadsInBatches) {
    // Five tiles of 2048 x 2048 samples (20 Mi samples) are more than one
    // read holds at once: they come in two batches, and the cache budget
    // keeps at most one tile.
    testing::set_decoded_budget(2048 * 2048);
    const std::uint32_t width = 5 * 2048, height = 2048;
    std::vector<std::int16_t> values(static_cast<std::size_t>(width) * height);
    // Values climb from 0 to 5119 across the width, so each tile covers a range of its own and a
    // tile put in the wrong place shows up as wrong values.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::int16_t>((i % width) / 2);
    TempDir dir;
    const std::string big =
        fx::make_cog(dir, "big", width, height, 1, values, 2,
                     {"-co", "BLOCKSIZE=2048", "-co", "OVERVIEWS=NONE", "-co", "COMPRESS=DEFLATE",
                      "-a_srs", "EPSG:3857", "-a_ullr", "0", "2048", "10240", "0"});
    const std::string a = serve("/big.tif", big);
    auto f = fx::open_now(a);
    ASSERT_TRUE(f) << f.error();
    // The window takes two rows out of all five tiles. As the cache can keep only one of them,
    // each tile's values have to be copied out without counting on the cache to hold it until the
    // end.
    auto w = read_window(*f, a, 0, 0, 0, width, 100, 102);
    ASSERT_TRUE(w) << w.error();
    ASSERT_EQ(w->size(), 2u * width);
    std::size_t wrong = 0;
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t c = 0; c < width; ++c)
            if ((*w)[r * width + c] != static_cast<float>(c / 2)) ++wrong;
    EXPECT_EQ(wrong, 0u);
    EXPECT_LE(decoded_samples(), 2048u * 2048u);
}

TEST_F(CogFiles, DecodedCacheStaysWithinItsBudget) {
    const std::string a = serve("/rgb.tif", files().rgb);
    auto f = fx::open_now(a);
    ASSERT_TRUE(f);
    // One chunk holds 3 x 65536 samples, so the budget has room for two chunks.
    testing::set_decoded_budget(3 * 65536 * 2);
    forget(a);  // drops this file's decoded tiles (the open goes too)
    // The file is still usable after forget(), because f shares its ownership. Reading five chunks
    // one by one pushes the first out before it is asked for again.
    for (std::uint32_t t = 0; t < 5; ++t) ASSERT_TRUE(fx::read_tiles_now(*f, a, 0, {t}, {0}));
    EXPECT_LE(decoded_samples(), 3u * 65536u * 2u);
    const std::size_t reads = count("/rgb.tif");
    ASSERT_TRUE(fx::read_tiles_now(*f, a, 0, {0}, {0}));  // evicted: read again
    EXPECT_EQ(count("/rgb.tif"), reads + 1);
}

TEST_F(CogFiles, GreyFileStretchesFromItsSample) {
    const std::string a = serve("/int16.tif", files().int16);
    auto f = fx::open_now(a);
    ASSERT_TRUE(f);
    // Values 1000 + column + row over columns 50..599: the 2nd and 98th
    // percentiles of the level's samples.
    const Stretch s = (*f)->results.at(StretchKey{{0}, false});
    ASSERT_EQ(s.size(), 1u);
    std::vector<float> all;
    for (auto v : files().int16_values)
        if (v != -9999) all.push_back(v);
    // Running the same percentile function over the same values allows an exact comparison. The
    // no-data values are left out first, or -9999 would become the low end.
    const auto expected = percentile_range(all);
    EXPECT_EQ(s[0], expected);
}

TEST_F(CogFiles, OneSamplingForTwoWaitingStretches) {
    const std::string a = serve("/int16.tif", files().int16);
    auto f = fx::open_now(a);
    ASSERT_TRUE(f);
    forget(a);  // its decoded tiles go; the file stays with us
    // From now on the file's tiles wait for the gate.
    auto gate = std::make_shared<std::promise<void>>();
    // Each of the nine tile requests runs the handler and waits on its own copy, which a plain
    // std::future does not allow. If an assertion below ends the test early, destroying the
    // promise also makes the future ready, so the handlers do not hang.
    std::shared_future<void> open_gate = gate->get_future().share();
    const std::string body = files().int16;
    server.get(tag + "/int16.tif",
               [open_gate, body](const httplib::Request& q, httplib::Response& r) {
                   open_gate.wait();
                   LoopbackServer::answer_range(q, r, body);
               });
    // Opening has already filed the stretch for plain values. Asking for dequantized ones uses a
    // different key, so a new sampling has to start.
    DisplayParams deq;
    deq.dequantize = true;
    auto p1 = std::make_shared<std::promise<Stretch>>(),
         p2 = std::make_shared<std::promise<Stretch>>();
    auto s1 = p1->get_future(), s2 = p2->get_future();
    const std::size_t before = count("/int16.tif");
    stretch(*f, a, deq, [p1](Stretch s) { p1->set_value(std::move(s)); });
    stretch(*f, a, deq, [p2](Stretch s) { p2->set_value(std::move(s)); });
    {
        // With the tiles held back the sampling cannot finish, so its single entry is sure to be
        // there with both waiters. The braces let go of the mutex before the gate opens, so that
        // the sampling can go on.
        std::lock_guard lock((*f)->progress_mutex);
        ASSERT_EQ((*f)->in_progress.size(), 1u);
        EXPECT_EQ((*f)->in_progress.begin()->second.size(), 2u);
    }
    gate->set_value();
    const Stretch a1 = fx::wait_for(s1), a2 = fx::wait_for(s2);
    EXPECT_EQ(a1, a2);
    ASSERT_EQ(a1.size(), 1u);
    EXPECT_LT(a1[0].first, a1[0].second);
    EXPECT_EQ((*f)->results.at(StretchKey{{0}, true}), a1);
    EXPECT_TRUE(fx::pending_settles());
    EXPECT_EQ(count("/int16.tif") - before, 9u);  // 3 x 3 tiles, once
}

TEST_F(CogFiles, LonLatFileTilePassesThroughLongitudeAndLatitude) {
    const std::string a = serve("/int16.tif", files().int16);
    auto f = fx::open_now(a);
    ASSERT_TRUE(f);
    ASSERT_FALSE((*f)->web_mercator);
    const auto [lo, hi] = (*f)->results.at(StretchKey{{0}, false})[0];
    // The zoom-8 tile of 12.66..14.06 E, 47.12..47.89 N.
    const std::uint32_t x = 137, y = 89;
    auto reply = fx::fetch_tile_now("cog:8/137/89@" + a);
    // GoogleTest evaluates the streamed message only when the check fails. std::get would throw if
    // the reply did hold bytes.
    ASSERT_TRUE(std::holds_alternative<fetch::Bytes>(reply)) << std::get<std::string>(reply);
    const auto& pic = std::get<fetch::Bytes>(reply);
    // The reply is a 20-byte header followed by 256 x 256 pixels of four bytes, red, green, blue
    // and alpha, row by row from the north.
    ASSERT_EQ(pic.size(), 20u + 65536u * 4u);
    const MercatorBox box = tile_box(x, y, 8);
    const double p = (box.east - box.west) / 256;
    std::size_t checked = 0, wrong = 0;
    // Steps of 17 visit 0 to 255 in 16 places each way, both edges included, and land on different
    // offsets within the source pixels.
    for (int r = 0; r < 256; r += 17)
        for (int c = 0; c < 256; c += 17) {
            // Pixel centres are half a pixel in from the corner. From there the Mercator metres
            // are turned back into degrees on the sphere of radius 6378137, independently of the
            // drawing code.
            const double mx = box.west + (c + 0.5) * p, my = box.north - (r + 0.5) * p;
            const double lon = mx / 6378137 * 180 / std::numbers::pi;
            const double lat = (2 * std::atan(std::exp(my / 6378137)) - std::numbers::pi / 2) *
                               180 / std::numbers::pi;
            const int col = static_cast<int>(std::floor((lon - 10) / 0.01)),
                      row = static_cast<int>(std::floor((50 - lat) / 0.01));
            // Points outside the image or on its no-data columns have no grey to compare. This
            // tile lies clear of both, so all 256 points count.
            if (col < 50 || col >= 600 || row < 0 || row >= 600) continue;
            const float v = files().int16_values[static_cast<std::size_t>(row) * 600 + col];
            const double g = std::round(std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f) * 255);
            const std::size_t at = 20 + (static_cast<std::size_t>(r) * 256 + c) * 4;
            ++checked;
            // One grey step of difference is allowed for rounding; alpha has to be exactly opaque.
            if (std::abs(pic[at] - g) > 1 || pic[at + 3] != 255) ++wrong;
        }
    // Guards against the loop passing because it skipped nearly everything.
    EXPECT_GT(checked, 100u);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(CogFiles, ProbeSaysYesNoOrTheCheck) {
    const std::string a = serve("/rgb.tif", files().rgb);
    auto yes = probe_remote(a);
    ASSERT_TRUE(yes);
    EXPECT_TRUE(*yes);
    const std::string page = serve("/page.html", "<html><body>hello</body></html>");
    auto no = probe_remote(page);
    // A page that can be read but is not a GeoTIFF is an answer of "no", not an error.
    ASSERT_TRUE(no) << no.error();
    EXPECT_FALSE(*no);
    const std::string strips = server.url(tag + "/strips.tif");
    {
        TempDir dir;
        const std::string src =
            tests::write_envi(dir.dir, "s", 64, 64, 1, std::vector<std::uint8_t>(64 * 64, 7), 1);
        // Without TILED=YES the driver writes strips. The file is a valid GeoTIFF, yet the probe
        // says no, and opening it gives the reason.
        ASSERT_EQ(tests::gdal_translate({"-of", "GTiff", "-a_srs", "EPSG:4326", "-a_ullr", "0", "1",
                                         "1", "0", src, dir.at("s.tif")}),
                  "");
        server.serve_bytes(tag + "/strips.tif", TempDir::read(dir.at("s.tif")));
    }
    auto whole = probe_remote(strips);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_FALSE(*whole);
    EXPECT_EQ(fx::open_now(strips).error(),
              "not a cloud-optimised GeoTIFF: a GeoTIFF in strips is read whole");
    auto refused = probe_remote("http://169.254.169.254/latest/a.tif");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              fetch::check_address("http://169.254.169.254/latest/a.tif").value_or("?"));
}

TEST_F(CogFiles, ResetKeepsALoadingOpenAndReopensReadyOnes) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    const std::string body = files().rgb;
    // Holds the header read until the test sets release. The flag stays true afterwards, so the
    // second open further down is not held.
    server.get(tag + "/held.tif", [&, body](const httplib::Request& q, httplib::Response& r) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return release; });
        LoopbackServer::answer_range(q, r, body);
    });
    const std::string a = server.url(tag + "/held.tif");
    auto p = std::make_shared<std::promise<base::Result<SharedFile>>>();
    auto fut = p->get_future();
    open(a, [p](base::Result<SharedFile> r) { p->set_value(std::move(r)); });
    EXPECT_TRUE(std::holds_alternative<Loading>(cached_info(a)));
    EXPECT_GE(cache::pending(), 1u);
    reset();
    // reset() leaves an open that is still under way in place, so its waiter gets the file and the
    // header is not read twice.
    EXPECT_TRUE(std::holds_alternative<Loading>(cached_info(a)));
    {
        // Setting the flag under the mutex keeps the handler from testing it and going to sleep
        // just before the notification, which it would then miss.
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    auto f = fx::wait_for(fut);
    ASSERT_TRUE(f) << f.error();
    ASSERT_TRUE(std::holds_alternative<SharedFile>(cached_info(a)));
    EXPECT_EQ(count("/held.tif"), 1u);
    reset();
    EXPECT_TRUE(std::holds_alternative<Loading>(cached_info(a)));  // opened again
    auto again = fx::open_now(a);
    ASSERT_TRUE(again);
    // f still owns the first file, so its memory cannot have been used again and a different
    // pointer does mean a new object.
    EXPECT_NE(again->get(), f->get());
    EXPECT_EQ(count("/held.tif"), 2u);
}

TEST_F(CogFiles, OpenFileMapIsBounded) {
    // The ftp scheme makes every open fail without a server. The bound is only put to the test
    // while kMaxSettledFiles is below 300.
    for (int i = 0; i < 300; ++i)
        EXPECT_FALSE(fx::open_now("ftp://h.test/" + std::to_string(i) + ".tif"));
    EXPECT_LE(testing::open_entries(), kMaxSettledFiles);
    // The newest failure is the one kept.
    EXPECT_TRUE(std::holds_alternative<Failed>(cached_info("ftp://h.test/299.tif")));
}

TEST_F(CogFiles, RgbaTileDrawsWhereAlphaIsSet) {
    const std::string a = serve("/rgba.tif", files().rgba);
    // The file covers 0..512 km east and north of (0, 0): map tile 8/128/127
    // holds its south-west part (156.5 km a side).
    auto reply = fx::fetch_tile_now("cog:8/128/127@" + a);
    ASSERT_TRUE(std::holds_alternative<fetch::Bytes>(reply)) << std::get<std::string>(reply);
    const auto& pic = std::get<fetch::Bytes>(reply);
    ASSERT_EQ(pic.size(), 20u + 65536u * 4u);
    auto f = fx::open_now(a);
    ASSERT_TRUE(f);
    EXPECT_TRUE((*f)->alpha_fourth);
    // Bottom-left pixel: column < 256 of the image, opaque.
    const std::size_t bl = 20 + (255 * 256 + 0) * 4;
    EXPECT_EQ(pic[bl], 200);
    EXPECT_EQ(pic[bl + 1], 100);
    EXPECT_EQ(pic[bl + 2], 50);
    EXPECT_EQ(pic[bl + 3], 255);
    // A map tile far from the file: empty.
    auto away = fx::fetch_tile_now("cog:8/10/10@" + a);
    ASSERT_TRUE(std::holds_alternative<fetch::Bytes>(away));
    // A tile that misses the file is a success with no bytes, so callers can tell it from a failed
    // read.
    EXPECT_TRUE(std::get<fetch::Bytes>(away).empty());
}

// Sixteen reads held by the server fill the host's slots, so that the next
// read waits in the fetchers' queue, where 512 more jobs push it out.
struct HeldQueue {
    LoopbackServer& server;
    std::string path;
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Shared with the callbacks, because the last one may still be returning from its count when
    // the destructor sees the total and the struct goes.
    std::shared_ptr<std::atomic<int>> answered = std::make_shared<std::atomic<int>>(0);
    int sent = 0;
    HeldQueue(LoopbackServer& s, std::string p) : server(s), path(std::move(p)) {
        server.get(path, [this](const httplib::Request&, httplib::Response& r) {
            std::unique_lock lock(m);
            cv.wait(lock, [this] { return open; });
            r.set_content("x", "text/plain");
        });
    }
    // A read pushed out of the queue is answered as well, with a failure, so every job sent adds
    // one to the count sooner or later.
    void hold(int n) {
        for (int i = 0; i < n; ++i, ++sent)
            fetch::enqueue(server.url(path),
                           [a = answered](fetch::FetchReply) { a->fetch_add(1); });
    }
    void fill_slots() {
        hold(16);
        // An empty queue means that all sixteen reads have been taken up and occupy the slots.
        // Without this wait, a later job might be queued behind some of them.
        while (fetch::queued_count() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The handler uses this object's mutex and flag, so the held reads are let go first and all
    // answers awaited before the members are destroyed.
    ~HeldQueue() {
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
        while (answered->load() != sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(CogFiles, DroppedHeaderReadIsReadAgain) {
    const std::string a = serve("/rgb.tif", files().rgb);
    {
        HeldQueue held(server, tag + "/held");
        held.fill_slots();
        // The header read makes an entry while it waits. Comparing with this number later shows
        // that the drop removed it again, whereas an ordinary failure is remembered for a minute.
        const std::size_t before = testing::open_entries();
        auto heard = std::make_shared<std::promise<std::string>>();
        open(a, [heard](base::Result<SharedFile> r) { heard->set_value(r ? "file" : r.error()); });
        EXPECT_EQ(fetch::queued_count(), 1u);
        held.hold(512);
        // The waiter hears of the drop unchanged, and the open map keeps
        // nothing of it.
        auto f = heard->get_future();
        EXPECT_EQ(fx::wait_for(f), "dropped: the view moved on");
        EXPECT_EQ(testing::open_entries(), before);
    }
    auto f = fx::open_now(a);
    ASSERT_TRUE(f) << f.error();
    // The dropped read never reached the server, so this single request belongs to the second
    // open, which was not answered from a remembered failure.
    EXPECT_EQ(count("/rgb.tif"), 1u);
}

TEST_F(CogFiles, DroppedSamplingLeavesNoFailure) {
    const std::string a = serve("/int16.tif", files().int16);
    auto f = fx::open_now(a);
    ASSERT_TRUE(f) << f.error();
    DisplayParams dequantized;
    dequantized.dequantize = true;
    const StretchKey key{{0}, true};
    reset();  // the decoded tiles go, so the new sampling must read
    {
        HeldQueue held(server, tag + "/held");
        held.fill_slots();
        auto heard = std::make_shared<std::promise<Stretch>>();
        stretch(*f, a, dequantized, [heard](Stretch s) { heard->set_value(std::move(s)); });
        EXPECT_GE(fetch::queued_count(), 1u);
        held.hold(512);
        auto answer = heard->get_future();
        // The waiter is not left without an answer: it gets the range of the sample type in place
        // of a sampled stretch.
        EXPECT_EQ(fx::wait_for(answer), Stretch(1, type_range("Int16", true)));
        // Declared after held, the lock is released before held's destructor starts to wait for
        // the remaining answers.
        std::lock_guard lock((*f)->failures_mutex);
        EXPECT_EQ((*f)->failures.count(key), 0u);
    }
    // Sampled again once the queue moves: a stretch from the file's values.
    const Stretch sampled = fx::stretch_now(*f, a, dequantized);
    // A result different from the type's range shows that values were read this time. Only such a
    // stretch is filed under the key.
    EXPECT_NE(sampled, Stretch(1, type_range("Int16", true)));
    std::lock_guard lock((*f)->results_mutex);
    EXPECT_EQ((*f)->results.count(key), 1u);
}

TEST_F(CogFiles, TileAddressesOfOneTileDrawTheSame) {
    // The RGBA file covers 0..512 km east and north (opaque in its western
    // half): map tile 7/64/63 whole, 7/64/62 in part.
    const std::string a = serve("/rgba.tif", files().rgba);
    // Records a failure and goes on with empty bytes when the reply is an error, since a lambda
    // that returns a value cannot use ASSERT_*.
    const auto bytes_of = [](const fetch::FetchReply& r) {
        EXPECT_TRUE(std::holds_alternative<fetch::Bytes>(r)) << std::get<std::string>(r);
        return std::holds_alternative<fetch::Bytes>(r) ? std::get<fetch::Bytes>(r) : fetch::Bytes{};
    };
    const fetch::Bytes plain = bytes_of(fx::fetch_tile_now("cog:7/64/63@" + a));
    ASSERT_FALSE(plain.empty());
    // Plus signs, a further path part after the row and an empty fragment at the end must all lead
    // to the same picture.
    for (const std::string same :
         {"cog:+7/+64/+63@" + a, "cog:7/64/63/9@" + a, "cog:7/64/63@" + a + "#"})
        EXPECT_EQ(bytes_of(fx::fetch_tile_now(same)), plain) << same;
    const fetch::Bytes beside = bytes_of(fx::fetch_tile_now("cog:7/64/62@" + a));
    EXPECT_FALSE(beside.empty());
    EXPECT_NE(beside, plain);
}

TEST_F(CogFiles, UndecodableChunkIsAnsweredAndReadAgain) {
    const std::string good = serve("/rgb.tif", files().rgb);
    auto g = fx::open_now(good);
    ASSERT_TRUE(g) << g.error();
    const auto& level = (*g)->layout.levels.at(0);
    std::string broken = files().rgb;
    // Overwrites the first chunk in place, using the offsets of the sound file. Length and header
    // stay the same, so the copy still opens and only decoding tile 0 fails.
    for (std::uint64_t i = 0; i < level.tile_byte_counts.at(0); ++i)
        broken[static_cast<std::size_t>(level.tile_offsets.at(0) + i)] = '\xff';
    const std::string a = serve("/broken.tif", broken);
    auto f = fx::open_now(a);
    ASSERT_TRUE(f) << f.error();
    for (int round = 1; round <= 2; ++round) {
        auto v = fx::read_tiles_now(*f, a, 0, {0}, {0});
        ASSERT_FALSE(v);
        EXPECT_FALSE(v.error().empty());
        // One request for the header and one for each round.
        EXPECT_EQ(count("/broken.tif"), 1u + round);  // a failure is not kept: read again
    }
    // The other chunks are sound.
    EXPECT_TRUE(fx::read_tiles_now(*f, a, 0, {1}, {0}));
}

TEST_F(CogFiles, MapTileThroughTheFetchCache) {
    const std::string a = serve("/rgb.tif", files().rgb);
    cache::testing::reset();
    // Connects the cache to this reader for addresses that begin with "cog:", so the request below
    // takes the same path as a map tile would.
    cache::set_tile_reader("cog:", [](std::string address, fetch::ReplyFn reply) {
        fetch_tile(std::move(address), std::move(reply));
    });
    // A zoom-14 tile inside the image (15.06 E, 45.09 N).
    const std::string tile = "cog:14/8877/5887@" + a;
    cache::Answer answer = cache::request(tile, AnswerKind::Picture);
    EXPECT_TRUE(std::holds_alternative<cache::Loading>(answer));
    // The cache answers at once and loads in the background, so the test asks again every 5 ms,
    // for about ten seconds at most, before it gives up.
    for (int i = 0; i < 2000 && std::holds_alternative<cache::Loading>(answer); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        answer = cache::request(tile, AnswerKind::Picture);
    }
    ASSERT_TRUE(std::holds_alternative<cache::Ready>(answer))
        << (std::holds_alternative<cache::Failed>(answer) ? std::get<cache::Failed>(answer).message
                                                          : "loading");
    const auto* picture = std::get_if<PictureAnswer>(&std::get<cache::Ready>(answer).answer->value);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, 256u);
    EXPECT_EQ(picture->height, 256u);
    EXPECT_EQ(picture->pixels[3], 255);  // opaque: the image covers the tile
    // Outstanding work is finished before the cache is cleared, so that no late answer lands in it
    // for the next test.
    EXPECT_TRUE(fx::pending_settles());
    cache::testing::reset();
}

}  // namespace cog_file_cases
}  // namespace orvella::tiles::cog
