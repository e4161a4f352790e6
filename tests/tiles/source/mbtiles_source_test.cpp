/*
 * Checks MBTiles sources from address to tile bytes, on a small archive that the fixture writes
 * afresh for each test. An archive is reached by an upload: address, kept in a registry of
 * sixteen, or by a full path, whose opened description or failure is cached. fetch_tile answers
 * through a reply callback: at once for uploads and refused addresses, later through the fetcher
 * queue for files. The registry, the cache, the clock and the web fetch's reader outlive a test,
 * so SetUp and TearDown reset them around each one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/source/mbtiles_fixture.hpp"
#include "tiles/source/tile_source.hpp"

namespace orvella::tiles {
namespace mbtiles_source_test_h4 {

using tests::mbtiles_fixture::make_archive;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The one answer a reply gets, kept for the test (replies given at once).
struct Caught {
    // Held through a shared pointer so that the callback and the test look at the same slot, even
    // after the callback has been copied or moved.
    std::shared_ptr<std::optional<fetch::FetchReply>> got =
        std::make_shared<std::optional<fetch::FetchReply>>();
    // The callback captures the pointer and not the Caught itself, so it may outlive it. A second
    // reply would overwrite the first.
    fetch::ReplyFn reply() {
        return [got = got](fetch::FetchReply r) { *got = std::move(r); };
    }
    // Gives "" both for a reply with bytes and for no reply yet, so a test has to check got first.
    std::string message() const {
        return got->has_value() && std::holds_alternative<std::string>(**got)
                   ? std::get<std::string>(**got)
                   : "";
    }
    std::optional<fetch::Bytes> bytes() const {
        if (got->has_value() && std::holds_alternative<fetch::Bytes>(**got))
            return std::get<fetch::Bytes>(**got);
        return std::nullopt;
    }
};

class MbtilesSources : public ::testing::Test {
  protected:
    void SetUp() override {
        mbtiles::testing::reset();
        // One hour past the epoch leaves room for a negative offset. The lambda reads offset
        // through this at each call, so it must be removed before the fixture goes away.
        mbtiles::testing::set_clock(
            [this] { return Clock::time_point{} + std::chrono::hours(1) + offset; });
        vector_path =
            make_archive(dir, "v.mbtiles",
                         {{"name", "V"}, {"format", "pbf"}, {"minzoom", "0"}, {"maxzoom", "3"}},
                         {{1, 1, 0, "0A0B0C"}, {0, 0, 0, "1A00"}});
        ASSERT_FALSE(vector_path.empty());
    }
    void TearDown() override {
        // Drops the clock lambda, which points into this fixture, and below it the reader that
        // install_sources may have set.
        mbtiles::testing::set_clock(nullptr);
        mbtiles::testing::reset();
        fetch::set_mbtiles_reader(nullptr);
    }
    // Stores the fixture's archive under the name and gives its upload: address. A failure is
    // recorded without stopping, as ASSERT can't be used in a function that returns a value, and
    // "" comes back.
    std::string upload(const std::string& name) {
        auto stored = mbtiles::store_upload(name, file_bytes(vector_path));
        EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error());
        return stored ? *stored : "";
    }
    tests::TempDir dir;
    std::string vector_path;
    Clock::duration offset{};
};

TEST_F(MbtilesSources, AddressChecks) {
    const std::string needs_name = "an uploaded MBTiles file needs a name";
    struct Case {
        std::string address;
        std::string message;  // "" for accepted
    };
    for (const auto& c : std::vector<Case>{
             {"upload:", needs_name},
             {"upload:" + std::string(513, 'a'), needs_name},
             {"upload:" + std::string(512, 'a'), ""},
             {"upload:a\tb", needs_name},
             {"upload:a\xc2\x85"
              "b",
              needs_name},
             {"upload:caf\xc3\xa9", ""},
             {"C:\\maps\\world.MBTILES", ""},
             {"/maps/world.mbtiles", ""},
             {"file:///maps/world.mbtiles", ""},
             {"C:\\maps\\world.pmtiles", "'C:\\maps\\world.pmtiles' isn't an .mbtiles file"},
             {"maps\\world.mbtiles",
              "'maps\\world.mbtiles': an MBTiles file is given by its full path on this computer"},
             {"\\\\share\\world.mbtiles",
              "'\\\\share\\world.mbtiles': an MBTiles file is given by its full path on this "
              "computer"},
             {"file://maps/world.mbtiles",
              "'maps/world.mbtiles': an MBTiles file is given by its full path on this computer"},
             {"/maps/wo\nrld.mbtiles",
              "'/maps/wo\nrld.mbtiles': an MBTiles file is given by its full path on this "
              "computer"},
             {"/" + std::string(4100, 'a') + ".mbtiles",
              "'/" + std::string(4100, 'a') +
                  ".mbtiles': an MBTiles file is given by its full path on this computer"},
         }) {
        const auto got = mbtiles::check_address(c.address);
        EXPECT_EQ(got ? std::string() : got.error(), c.message) << c.address.substr(0, 60);
    }
}

// Addresses give zoom/column/row, while TileAddress lists x, y, z, so 3/1/2 becomes {1, 2, 3}.
TEST_F(MbtilesSources, TileAddresses) {
    struct Case {
        std::string address;
        bool valid;
        TileAddress tile;
        std::string archive;
    };
    // The archive starts after the first '@' and may contain another. Numbers may carry a plus
    // sign, but need a digit and must fit 32 bits: 4294967295 is accepted and 4294967296 isn't.
    // Zoom stops at 30, yet the column isn't held against the zoom, as 4294967295 at zoom 30
    // shows.
    for (const auto& c : std::vector<Case>{
             {"mbtiles:3/1/2@C:\\maps\\a.mbtiles", true, {1, 2, 3}, "C:\\maps\\a.mbtiles"},
             {"mbtiles:+3/+1/+2@/a.mbtiles@x", true, {1, 2, 3}, "/a.mbtiles@x"},
             {"mbtiles:30/4294967295/0@/a.mbtiles", true, {4294967295u, 0, 30}, "/a.mbtiles"},
             {"mbtiles:3/1/2/9@C:\\maps\\a.mbtiles", false, {}, ""},
             {"mbtiles:31/0/0@C:\\maps\\a.mbtiles", false, {}, ""},
             {"mbtiles:3/1/2@", false, {}, ""},
             {"mbtiles:3/1@/a.mbtiles", false, {}, ""},
             {"mbtiles:3/1/4294967296@/a.mbtiles", false, {}, ""},
             {"mbtiles:3/-1/2@/a.mbtiles", false, {}, ""},
             {"mbtiles:3/+/2@/a.mbtiles", false, {}, ""},
             {"mbtiles:3//2@/a.mbtiles", false, {}, ""},
             {"MBTILES:3/1/2@/a.mbtiles", false, {}, ""},
             {"mbtiles:3/1/2", false, {}, ""},
         }) {
        const auto got = mbtiles::parse_tile_address(c.address);
        ASSERT_EQ(got.has_value(), c.valid) << c.address;
        if (!got) continue;
        EXPECT_EQ(got->tile, c.tile) << c.address;
        EXPECT_EQ(got->archive, c.archive) << c.address;
    }
}

TEST_F(MbtilesSources, UploadNames) {
    const auto bytes = file_bytes(vector_path);
    // Storing cuts a 600-letter name to 512 and drops control characters, where check_address
    // would refuse such a name.
    EXPECT_EQ(*mbtiles::store_upload(std::string(600, 'n'), bytes),
              "upload:" + std::string(512, 'n'));
    EXPECT_EQ(*mbtiles::store_upload("two\nlines", bytes), "upload:twolines");
    std::string wide;
    // 300 characters of two bytes each make 600 bytes. This name is refused, not cut like the 600
    // single-byte letters above.
    for (int i = 0; i < 300; ++i) wide += "\xc3\xa9";
    auto refused = mbtiles::store_upload(wide, bytes);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "an uploaded MBTiles file needs a name");
    refused = mbtiles::store_upload("\n\t", bytes);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "an uploaded MBTiles file needs a name");
    const std::string junk = "not an archive at all";
    refused = mbtiles::store_upload(
        "bad.mbtiles", std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("bad.mbtiles: ")) << refused.error();
    // Just the first two calls stored something; a refused upload leaves no entry.
    EXPECT_EQ(mbtiles::upload_count(), 2u);
}

TEST_F(MbtilesSources, UploadRegistryKeepsSixteen) {
    const std::string first = upload("a.mbtiles");
    // The same name replaces the earlier upload instead of adding one.
    upload("a.mbtiles");
    EXPECT_EQ(mbtiles::upload_count(), 1u);
    ASSERT_TRUE(mbtiles::open_source(first).has_value());
    // Sixteen new names, n2 to n17, on top of a.mbtiles make seventeen, so the oldest upload,
    // a.mbtiles, has to go.
    for (int i = 2; i <= 17; ++i) upload("n" + std::to_string(i) + ".mbtiles");
    EXPECT_EQ(mbtiles::upload_count(), 16u);
    EXPECT_FALSE(mbtiles::find_upload(first));
    const auto gone = mbtiles::open_source(first);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), "a.mbtiles: add the MBTiles file again (uploads aren't kept)");
    const auto twice = mbtiles::open_source("upload:upload:x");
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error(), "x: add the MBTiles file again (uploads aren't kept)");
    EXPECT_TRUE(mbtiles::find_upload("upload:n17.mbtiles"));
    EXPECT_FALSE(mbtiles::find_upload("upload:N17.mbtiles"));
    EXPECT_EQ(mbtiles::source_cache_size(), 0u);
}

TEST_F(MbtilesSources, StoringAnUploadEmptiesTheResolvedSources) {
    TileSourceSpec layer;
    layer.url = "https://t/{z}/{x}/{y}.png";
    ASSERT_TRUE(std::holds_alternative<SharedSource>(resolve_tile_source(layer)));
    // Without an entry to begin with, the zero below would prove nothing.
    ASSERT_GT(tile_source::cache_size(), 0u);
    upload("clears.mbtiles");
    EXPECT_EQ(tile_source::cache_size(), 0u);
}

TEST_F(MbtilesSources, UploadTilesAnsweredAtOnce) {
    const std::string address = upload("t.mbtiles");
    const auto info = mbtiles::open_source(address);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ((*info)->name, "V");
    EXPECT_EQ((*info)->format, data::mbtiles::TileFormat::Vector);

    // bytes is nullopt where an error is expected, and message is then its whole text. Empty bytes
    // mean that the archive has no such tile, which isn't an error.
    struct Case {
        std::string tile;
        std::optional<fetch::Bytes> bytes;
        std::string message;
    };
    // Rows flip as 2^z - 1 - y: at zoom 1, row 1 becomes TMS row 0, which is stored in column 1,
    // and row 0 becomes TMS row 1, which isn't.
    for (const auto& c : std::vector<Case>{
             // Stored at TMS row 0 of zoom 1: row 1 counted from the north.
             {"mbtiles:1/1/1@" + address, fetch::Bytes{0x0A, 0x0B, 0x0C}, ""},
             {"mbtiles:0/0/0@" + address, fetch::Bytes{0x1A, 0x00}, ""},
             {"mbtiles:1/1/0@" + address, fetch::Bytes{}, ""},
             {"mbtiles:1/1/1@upload:never", std::nullopt, "upload:never: no such upload"},
             {"mbtiles:1/1/1/1@" + address, std::nullopt,
              "mbtiles:1/1/1/1@" + address + ": not an MBTiles tile address"},
             {"mbtiles:1/1/1@upload:", std::nullopt, "an uploaded MBTiles file needs a name"},
             {"mbtiles:1/1/1@rel.mbtiles", std::nullopt,
              "'rel.mbtiles': an MBTiles file is given by its full path on this computer"},
         }) {
        Caught caught;
        mbtiles::fetch_tile(c.tile, caught.reply());
        // Checked straight after the call, without waiting: the answer has to be there before
        // fetch_tile returns.
        ASSERT_TRUE(caught.got->has_value()) << c.tile;
        EXPECT_EQ(caught.bytes(), c.bytes) << c.tile;
        EXPECT_EQ(caught.message(), c.message) << c.tile;
    }
}

TEST_F(MbtilesSources, FileSourceFailureRememberedForAMinute) {
    const std::string path = dir.at("late.mbtiles");
    const auto first = mbtiles::open_source(path);
    ASSERT_FALSE(first.has_value());
    // Repaired meanwhile: still the same failure for 60 seconds.
    std::filesystem::copy_file(vector_path, path);
    offset = std::chrono::seconds(59);
    auto again = mbtiles::open_source(path);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), first.error());
    // A clock five seconds before the failure doesn't end the wait either.
    offset = -std::chrono::seconds(5);
    EXPECT_FALSE(mbtiles::open_source(path).has_value());
    // At exactly 60 seconds the path is tried again and the copied file is found.
    offset = std::chrono::seconds(60);
    again = mbtiles::open_source(path);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ((*again)->name, "V");
    // Ready: the same shared description.
    EXPECT_EQ(*mbtiles::open_source(path), *again);

    // Reloading forgets a failure at once.
    const std::string other = dir.at("other.mbtiles");
    ASSERT_FALSE(mbtiles::open_source(other).has_value());
    std::filesystem::copy_file(vector_path, other);
    install_sources();
    // The clock hasn't moved since the failure, so it is the reload that makes the next call read
    // the file again.
    cache::reload_all();
    EXPECT_TRUE(mbtiles::open_source(other).has_value());
}

TEST_F(MbtilesSources, SixtyFifthFileEmptiesTheCache) {
    // Failures take a place in the cache too: none of these 64 files exists.
    for (int i = 0; i < 64; ++i) mbtiles::open_source(dir.at("f" + std::to_string(i) + ".mbtiles"));
    EXPECT_EQ(mbtiles::source_cache_size(), 64u);
    mbtiles::open_source(dir.at("f0.mbtiles"));
    EXPECT_EQ(mbtiles::source_cache_size(), 64u);
    // The 65th path clears the 64 entries and is then stored itself, which leaves one.
    mbtiles::open_source(vector_path);
    EXPECT_EQ(mbtiles::source_cache_size(), 1u);
}

// File tiles go to the fetcher queue and are read there through the web
// fetch, which the installed reader serves from the file.
TEST_F(MbtilesSources, FileTilesThroughTheFetchers) {
    install_sources();
    struct Case {
        std::string tile;
        std::optional<fetch::Bytes> bytes;
        bool failed;
    };
    // A tile missing from an archive gives empty bytes, a missing archive an error.
    for (const auto& c : std::vector<Case>{
             {"mbtiles:1/1/1@" + vector_path, fetch::Bytes{0x0A, 0x0B, 0x0C}, false},
             {"mbtiles:1/1/1@file://" + vector_path, fetch::Bytes{0x0A, 0x0B, 0x0C}, false},
             {"mbtiles:1/0/0@" + vector_path, fetch::Bytes{}, false},
             {"mbtiles:1/1/1@" + dir.at("absent.mbtiles"), std::nullopt, true},
         }) {
        // Shared with the reply, which may still come after a failed wait.
        struct Waiting {
            std::mutex mu;
            std::condition_variable cv;
            std::optional<fetch::FetchReply> got;
        };
        auto waiting = std::make_shared<Waiting>();
        mbtiles::fetch_tile(c.tile, [waiting](fetch::FetchReply r) {
            std::lock_guard l(waiting->mu);
            waiting->got = std::move(r);
            waiting->cv.notify_all();
        });
        // A reply that came before this line isn't lost, since wait_for tests the condition before
        // it sleeps. The lock stays held to the end of the round, so got can't change while it is
        // read.
        std::unique_lock l(waiting->mu);
        // A lost reply fails this case instead of hanging the program.
        ASSERT_TRUE(waiting->cv.wait_for(l, std::chrono::seconds(30), [&] {
            return waiting->got.has_value();
        })) << c.tile;
        const std::optional<fetch::FetchReply>& got = waiting->got;
        if (c.failed) {
            EXPECT_TRUE(std::holds_alternative<std::string>(*got)) << c.tile;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<fetch::Bytes>(*got))
            << c.tile << ": " << std::get<std::string>(*got);
        EXPECT_EQ(std::get<fetch::Bytes>(*got), *c.bytes) << c.tile;
    }
    // The blocking web fetch reads an upload's tile too.
    const std::string address = upload("web.mbtiles");
    const auto out =
        fetch::fetch_url(fetch::FetchClient(fetch::ClientSettings{}), "mbtiles:0/0/0@" + address);
    ASSERT_TRUE(out.ok()) << out.error.message;
    EXPECT_EQ(*out.body, (fetch::Bytes{0x1A, 0x00}));
}

}  // namespace mbtiles_source_test_h4
}  // namespace orvella::tiles
