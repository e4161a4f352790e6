#include "map/style/raster_source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace {

using namespace orvella::map;
using orvella::data::RasterBand;
using orvella::data::RasterGrid;
namespace geom = orvella::geom;
namespace base = orvella::base;

// A small in-memory raster format for the tests: "RST" followed by one byte
// sample per cell; a name ending in ".png" gives a picture that still has to be
// located. Anything else is refused.
base::Result<RasterGrid> open_test_bytes(std::string_view name,
                                         std::span<const std::uint8_t> bytes) {
    // The length test comes first, so the three index reads stay in bounds. It also refuses a bare
    // "RST", so an accepted grid has at least one cell.
    if (bytes.size() < 4 || bytes[0] != 'R' || bytes[1] != 'S' || bytes[2] != 'T') {
        return base::fail(std::string(name) + " is not a raster");
    }
    RasterGrid g;
    g.name = std::string(name);
    // The bytes R, S, T, 5, 6, 7 give a grid three cells wide and one high. The length check above
    // keeps the subtraction from wrapping.
    g.width = static_cast<std::uint32_t>(bytes.size() - 3);
    g.height = 1;
    g.sample_type = "UInt8";
    RasterBand b;
    for (std::size_t i = 3; i < bytes.size(); ++i) b.samples.push_back(bytes[i]);
    b.stats = orvella::data::sample_statistics(b.samples);
    g.bands.push_back(std::move(b));
    // True here means the picture still has to go through locate, which clears the flag;
    // place_in_box refuses a grid while it is set.
    g.georeferenced = name.ends_with(".png");
    return g;
}

// Puts the header that open_test_bytes looks for in front of the samples. An empty list yields
// three bytes, which that opener refuses.
std::vector<std::uint8_t> raster_bytes(std::vector<std::uint8_t> samples) {
    std::vector<std::uint8_t> out(samples.size() + 3);
    out[0] = 'R';
    out[1] = 'S';
    out[2] = 'T';
    std::copy(samples.begin(), samples.end(), out.begin() + 3);
    return out;
}

// Services recording what they were asked.
struct Recorder {
    // Filled by the open callback only. The path reader logs to source_calls instead, so a test
    // can tell which route was taken even though both end in open_test_bytes.
    std::vector<std::string> opened_names;
    std::vector<std::string> source_calls;
    int locates = 0;
    // Holds accepted boxes only: place_in_box returns its errors before it records anything.
    std::vector<PlacementBox> boxes;
    std::vector<std::string> fetched;
    // Completions in the same order as the addresses in fetched. A load stays pending until the
    // test calls its entry.
    std::vector<FetchDone> jobs;
    // Atomic because the changed callback can run on the thread that completes a download.
    std::atomic<int> changes{0};

    // Each call builds a new service table over the same Recorder, so the logs add up across
    // several resolves in one test.
    std::shared_ptr<RasterSourceServices> services(bool with_fetch = true) {
        auto s = std::make_shared<RasterSourceServices>();
        s->open = [this](std::string_view name, std::span<const std::uint8_t> bytes) {
            opened_names.emplace_back(name);
            return open_test_bytes(name, bytes);
        };
        s->open_source = [this](std::string_view path, const std::optional<std::string>& sub,
                                const std::optional<std::string>& crs) -> base::Result<RasterGrid> {
            // An absent option is logged as a dash: path /data/dem.tif with subdataset elevation
            // and no CRS becomes "/data/dem.tif|elevation|-".
            source_calls.push_back(std::string(path) + "|" + sub.value_or("-") + "|" +
                                   crs.value_or("-"));
            if (path.ends_with(".missing")) return base::fail("the file couldn't be found");
            return open_test_bytes(path, raster_bytes({1, 2, 3}));
        };
        s->locate = [this](RasterGrid& g) -> base::Result<void> {
            ++locates;
            g.georeferenced = false;
            return {};
        };
        s->place_in_box = [this](RasterGrid& g, const PlacementBox& box) -> base::Result<void> {
            // Enforces the order locate, then place: a resolve that skipped locate for a .png
            // would end in this error.
            if (g.georeferenced) return base::fail("the picture must be located first");
            // Written as a negated "less than", so a NaN edge is refused along with empty and
            // reversed boxes.
            if (!(box[0] < box[2] && box[1] < box[3]))
                return base::fail("the box is [west, south, east, north]");
            boxes.push_back(box);
            // The origin is the north-west corner and the row step is negative, as rows run south.
            // Box 10, 20, 30, 40 on a grid of 3 by 1 gives origin (10, 40) and steps 20/3 and -20.
            g.georef = {box[0], box[3], (box[2] - box[0]) / g.width, -(box[3] - box[1]) / g.height};
            return {};
        };
        s->s3_object_address = [](std::string_view text) -> std::optional<std::string> {
            const std::string_view prefix = "orvella-s3:0000000000000000:0:";
            if (!text.starts_with(prefix)) return std::nullopt;
            return std::string(text.substr(prefix.size()));
        };
        // Otherwise fetch_bytes stays an empty function, which is how RemoteFailures gets a layer
        // with no fetch hook.
        if (with_fetch) {
            s->fetch_bytes = [this](std::string address, FetchDone done) {
                fetched.push_back(std::move(address));
                jobs.push_back(std::move(done));
            };
        }
        s->changed = [this] { ++changes; };
        return s;
    }
};

TEST(RemotePaths, Recognised) {
    struct Case {
        const char* path;
        bool remote;
    };
    // The s3 scheme matches in either case, the orvella-s3 one only in lower case, and both only
    // at the start of the text.
    const std::vector<Case> cases = {
        {"s3://bucket/a.tif", true},
        {"S3://Bucket/a.tif", true},
        {"orvella-s3:x", true},
        {"ORVELLA-S3:x", false},
        {"s3:/bucket", false},
        {"https://host/a.tif", false},
        {"/data/s3://a.tif", false},
        {"", false},
        {"s3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_remote_raster_path(c.path), c.remote) << c.path;

    Recorder rec;
    const auto s = rec.services();
    EXPECT_EQ(remote_raster_name("S3://Bucket/dem.tif?versionId=3", *s), "S3://Bucket/dem.tif");
    // The name ends at the first ? or #, so a question mark inside the fragment makes no
    // difference.
    EXPECT_EQ(remote_raster_name("s3://b/x.tif#frag?q", *s), "s3://b/x.tif");
    // The wrapped address is taken out first and its query cut afterwards. An address that can't
    // be unwrapped, as in the next check, keeps its own text and still loses the query.
    EXPECT_EQ(remote_raster_name("orvella-s3:0000000000000000:0:s3://b/y.tif?a=1", *s),
              "s3://b/y.tif");
    EXPECT_EQ(remote_raster_name("orvella-s3:bad?x", *s), "orvella-s3:bad");
}

TEST(ResolveSource, ZarrBoundLayerIsLeftAlone) {
    Recorder rec;
    RasterLayer layer;
    // The layer also has embedded bytes, a remote path, an old error and a pending load, so a
    // resolve that went past the Zarr check would change something tested below.
    layer.time_zarr = ZarrTime{};
    layer.embedded = std::make_shared<const std::vector<std::uint8_t>>(raster_bytes({1}));
    layer.path = "s3://b/a.tif";
    layer.last_error = "old";
    auto old = std::make_shared<PendingRasterLoad>();
    layer.pending = old;
    EXPECT_TRUE(layer.resolve_source(rec.services()));
    EXPECT_EQ(layer.last_error, "old");
    EXPECT_EQ(layer.pending, old);
    EXPECT_EQ(layer.raster, nullptr);
    EXPECT_TRUE(rec.opened_names.empty());
    EXPECT_TRUE(rec.fetched.empty());
}

TEST(ResolveSource, EmbeddedBytes) {
    Recorder rec;
    RasterLayer layer;
    layer.embedded = std::make_shared<const std::vector<std::uint8_t>>(raster_bytes({5, 6, 7}));
    layer.path = "/ignored.tif";
    // Band 4 doesn't exist in the one-band grid that gets opened, so resolving has to bring the
    // renderer back to band 0.
    layer.style.renderer = RasterRenderer::Stretch{4, Preset::Greys, false};
    ASSERT_TRUE(layer.resolve_source(rec.services()));
    // With no file name set, the bytes are opened under the name raster.tif; the path is ignored
    // even for naming.
    EXPECT_EQ(rec.opened_names, (std::vector<std::string>{"raster.tif"}));
    EXPECT_TRUE(rec.source_calls.empty());
    ASSERT_NE(layer.raster, nullptr);
    EXPECT_EQ(layer.raster->bands[0].samples, (std::vector<float>{5, 6, 7}));
    EXPECT_EQ(layer.style.renderer.bands(), (std::vector<std::uint64_t>{0}));  // fitted

    layer.file_name = "scan.jpg";
    ASSERT_TRUE(layer.resolve_source(rec.services()));
    EXPECT_EQ(rec.opened_names.back(), "scan.jpg");

    // An open error is stored and returned; the layer keeps no raster.
    layer.embedded =
        std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
    const auto r = layer.resolve_source(rec.services());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "scan.jpg is not a raster");
    EXPECT_EQ(layer.last_error, "scan.jpg is not a raster");
    EXPECT_EQ(layer.raster, nullptr);
}

TEST(ResolveSource, NoSource) {
    Recorder rec;
    RasterLayer layer;
    layer.last_error = "earlier failure";
    const auto r = layer.resolve_source(rec.services());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the raster has no source");
    // Having no source is returned but not stored, and the earlier message is cleared. Open and
    // placement failures, by contrast, are kept in last_error.
    EXPECT_EQ(layer.last_error, std::nullopt);
}

TEST(ResolveSource, LocalPathAndPlacement) {
    Recorder rec;
    RasterLayer layer;
    layer.path = "/data/dem.tif";
    layer.subdataset = "elevation";
    ASSERT_TRUE(layer.resolve_source(rec.services()));
    EXPECT_EQ(rec.source_calls, (std::vector<std::string>{"/data/dem.tif|elevation|-"}));
    EXPECT_EQ(rec.locates, 0);
    EXPECT_TRUE(rec.boxes.empty());

    // A picture with a saved box is located first, then placed.
    layer.path = "/data/scan.png";
    layer.crs = "EPSG:4326";
    layer.placement = PlacementBox{10, 20, 30, 40};
    ASSERT_TRUE(layer.resolve_source(rec.services()));
    EXPECT_EQ(rec.locates, 1);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(layer.raster->georef.x0, 10.0);
    // The y origin is the box's north edge, its fourth number, not the south one.
    EXPECT_EQ(layer.raster->georef.y0, 40.0);
    EXPECT_FALSE(layer.raster->georeferenced);

    // A placement failure is the layer's error.
    layer.placement = PlacementBox{10, 20, 10, 30};
    const auto bad = layer.resolve_source(rec.services());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "the box is [west, south, east, north]");
    EXPECT_EQ(layer.last_error, bad.error());
    // The grid from the previous successful resolve is gone too: a failed resolve doesn't leave
    // the old picture in place.
    EXPECT_EQ(layer.raster, nullptr);

    layer.placement.reset();
    layer.path = "/data/gone.missing";
    EXPECT_EQ(layer.resolve_source(rec.services()).error(), "the file couldn't be found");

    // Without readers nothing is opened and the layer says so.
    layer.path = "/data/dem.tif";
    // A default service table has none of its functions set.
    const auto none = layer.resolve_source(std::make_shared<RasterSourceServices>());
    ASSERT_FALSE(none);
    EXPECT_EQ(layer.last_error, none.error());
}

TEST(ResolveSource, RemoteLoadCompletesOnAnotherThread) {
    Recorder rec;
    RasterLayer layer;
    layer.path = "S3://Bucket/pic.png?versionId=7";
    layer.placement = PlacementBox{0, 0, 2, 1};
    layer.style.renderer = RasterRenderer::Rgb{0, 1, 2};
    layer.raster = std::make_shared<const RasterGrid>();
    // A second owner, as a drawing in progress would be: the layer drops its own reference as soon
    // as the remote load starts.
    const std::shared_ptr<const RasterGrid> held_by_drawing = layer.raster;

    ASSERT_TRUE(layer.resolve_source(rec.services()));
    EXPECT_EQ(layer.raster, nullptr);
    EXPECT_NE(held_by_drawing, nullptr);  // a drawing in progress keeps its raster
    ASSERT_EQ(rec.fetched, (std::vector<std::string>{"S3://Bucket/pic.png?versionId=7"}));
    // Polling an unfinished load returns true and changes nothing, so it can be repeated.
    EXPECT_TRUE(layer.poll_load());
    EXPECT_TRUE(layer.poll_load());

    std::thread host([&] { rec.jobs[0](raster_bytes({9, 8})); });
    // The join orders the other thread's writes before the reads below, so the plain vectors in
    // the Recorder need no lock.
    host.join();
    EXPECT_EQ(rec.changes.load(), 1);
    // The bytes were opened before any further poll, so decoding happens in the completion and
    // poll_load only takes over the finished grid.
    EXPECT_EQ(rec.opened_names, (std::vector<std::string>{"S3://Bucket/pic.png"}));
    EXPECT_FALSE(layer.poll_load());
    ASSERT_NE(layer.raster, nullptr);
    EXPECT_EQ(layer.raster->bands[0].samples, (std::vector<float>{9, 8}));
    EXPECT_EQ(rec.locates, 1);  // placed as a local picture would be
    EXPECT_EQ(layer.pending, nullptr);
    EXPECT_EQ(layer.style.renderer,
              RasterRenderer(RasterRenderer::Rgb{0, 0, 0}));  // fitted to one band
    EXPECT_FALSE(layer.poll_load());
}

TEST(ResolveSource, RemoteFailures) {
    struct Case {
        const char* what;
        std::function<void(FetchDone&)> complete;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"download failed without message", [](FetchDone& d) { d(base::fail("")); },
         "The raster could not be downloaded."},
        {"download failed with message", [](FetchDone& d) { d(base::fail("access denied")); },
         "access denied"},
        {"not a raster",
         [](FetchDone& d) {
             d(std::vector<std::uint8_t>{0, 1});
         },
         "s3://b/c.tif is not a raster"},
    };
    for (const auto& c : cases) {
        Recorder rec;
        RasterLayer layer;
        layer.path = "s3://b/c.tif";
        // Starting the fetch counts as success. The failure reaches last_error only through the
        // poll after the completion.
        ASSERT_TRUE(layer.resolve_source(rec.services()));
        // Checked access throws if no fetch was started, where plain indexing would read past the
        // end.
        c.complete(rec.jobs.at(0));
        EXPECT_FALSE(layer.poll_load()) << c.what;
        EXPECT_EQ(layer.last_error, c.error) << c.what;
        EXPECT_EQ(layer.raster, nullptr) << c.what;
    }

    // Without a fetch hook the load fails at once.
    Recorder rec;
    RasterLayer layer;
    layer.path = "s3://b/c.tif";
    // Even with no hook resolve_source reports success, and the error shows at the first poll, as
    // for a failed download.
    ASSERT_TRUE(layer.resolve_source(rec.services(false)));
    EXPECT_FALSE(layer.poll_load());
    EXPECT_EQ(layer.last_error, "no fetcher installed");
}

TEST(ResolveSource, NewResolveDropsPendingLoad) {
    Recorder rec;
    RasterLayer layer;
    layer.path = "s3://b/first.tif";
    ASSERT_TRUE(layer.resolve_source(rec.services()));
    // Keeps the abandoned load alive, so that its state can be checked after the layer has let go
    // of it.
    const auto first = layer.pending;
    layer.path = "/data/local.tif";
    ASSERT_TRUE(layer.resolve_source(rec.services()));
    EXPECT_EQ(layer.pending, nullptr);
    // The old job may still complete; the layer no longer listens to it.
    rec.jobs[0](raster_bytes({1}));
    EXPECT_FALSE(first->is_pending());
    EXPECT_FALSE(layer.poll_load());
    EXPECT_EQ(layer.raster->name, "/data/local.tif");
}

TEST(RasterLayerTest, DisplayStatsAndEquality) {
    Recorder rec;
    RasterLayer layer;
    EXPECT_EQ(layer.display_stats(), nullptr);
    layer.embedded =
        std::make_shared<const std::vector<std::uint8_t>>(raster_bytes({1, 2, 3, 200}));
    ASSERT_TRUE(layer.resolve_source(rec.services()));
    EXPECT_EQ(layer.display_stats(), nullptr);  // no mask
    layer.style.mask.values = {200};
    const auto stats = layer.display_stats();
    ASSERT_NE(stats, nullptr);
    // Hiding 200 leaves 1, 2 and 3.
    EXPECT_EQ((*stats)[0].max, 3.0);
    RasterLayer copy = layer;
    EXPECT_EQ(copy.display_stats(), stats);  // copies share the cache

    EXPECT_EQ(copy, layer);
    // A separate buffer with the same bytes, so comparing pointers would make the layers differ.
    copy.embedded = std::make_shared<const std::vector<std::uint8_t>>(*layer.embedded);
    copy.raster.reset();
    EXPECT_EQ(copy, layer);  // bytes compared by content, run-time state ignored
    copy.placement = PlacementBox{0, 0, 1, 1};
    EXPECT_NE(copy, layer);
}

}  // namespace
