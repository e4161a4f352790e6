// FlatGeobuf read by web address: the remote index search against the local
// read of the same bytes, the sampling and thinning plans, the index checks,
// and the bytes a query fetches. Byte ranges are served from memory by a
// fetch hook.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "data/fgb/remote_internal.hpp"
#include "data/fgb/source.hpp"
#include "data/fgb/write.hpp"
#include "data/io/sources.hpp"
#include "data/remote/file_fetcher.hpp"
#include "data/remote/remote_testing.hpp"
#include "fgb/feature_generated.h"
#include "fgb/header_generated.h"

namespace fgb_remote_test {

namespace od = orvella::data;
namespace fgb = orvella::data::fgb;
namespace geom = orvella::geom;
using Bytes = std::vector<std::uint8_t>;
using Source = std::shared_ptr<fgb::FlatGeobufSource>;

// `n` points spread over (0..100, 0..50) by a fixed seed, each with its
// number and a label.
Bytes points_file(int n, unsigned seed = 3) {
    od::Dataset d("pts", geom::GeometryType::Point,
                  {{"n", od::FieldType::Integer, std::nullopt},
                   {"label", od::FieldType::Text, std::nullopt}});
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0, 100), uy(0, 50);
    std::vector<od::Feature> fs;
    fs.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        fs.push_back(
            od::Feature{std::uint64_t(i + 1),
                        geom::Geometry::point(ux(rng), uy(rng)),
                        {od::Value::integer(i), od::Value::text("p" + std::to_string(i))}});
    d.set_features(std::move(fs));
    auto r = fgb::write_dataset(d, od::Crs::lonlat());
    EXPECT_EQ(r.index(), 0u);
    return r.index() == 0 ? std::get<0>(std::move(r)) : Bytes{};
}

// A fetch hook over the bytes, installed for the test's lifetime, and the
// remote file of a fresh address.
struct Served {
    orvella::tests::FileFetcher fetcher;
    orvella::tests::FetcherScope scope;
    std::string address;
    std::shared_ptr<od::RemoteFile> file;
    explicit Served(Bytes bytes)
        : fetcher(std::move(bytes)),
          scope(fetcher.fetcher()),
          address(next_address()),
          file(od::remote::file(address)) {}
    ~Served() {
        fetcher.join();
        od::remote::unregister(address);
    }
    static std::string next_address() {
        static std::atomic<int> n{0};
        return "https://data.example/fgb-remote-" + std::to_string(n++) + ".fgb";
    }
};

std::variant<Source, od::DataError> open_remote(const std::shared_ptr<od::RemoteFile>& file) {
    auto r = orvella::tests::run_remote_read<Source>(file, [file]() -> od::RemoteResult<Source> {
        auto opened = fgb::FlatGeobufSource::open_remote(file, "layer");
        if (auto* e = std::get_if<od::DataError>(&opened)) return std::move(*e);
        return std::make_shared<fgb::FlatGeobufSource>(std::get<0>(std::move(opened)));
    });
    if (auto* e = std::get_if<od::DataError>(&r)) return std::move(*e);
    return std::get<0>(std::move(r));
}

Source open_remote_ok(const std::shared_ptr<od::RemoteFile>& file) {
    auto r = open_remote(file);
    if (auto* e = std::get_if<od::DataError>(&r)) {
        ADD_FAILURE() << e->to_text();
        return nullptr;
    }
    return std::get<0>(std::move(r));
}

std::variant<od::FeatureQueryResult, od::DataError> remote_query(const Source& src,
                                                                 std::optional<geom::Extent> box,
                                                                 std::uint64_t limit) {
    return od::provider::query_with_remote_wait(src, od::FeatureQuery{box, limit});
}

od::FeatureQueryResult ok(std::variant<od::FeatureQueryResult, od::DataError> r) {
    if (auto* e = std::get_if<od::DataError>(&r)) {
        ADD_FAILURE() << e->to_text();
        return {};
    }
    return std::get<0>(std::move(r));
}

std::vector<std::uint64_t> ids_of(const od::FeatureQueryResult& r) {
    std::vector<std::uint64_t> out;
    for (const auto& f : r.features) out.push_back(f.id);
    return out;
}

TEST(FlatGeobufRemote, AgreesWithTheLocalRead) {
    const Bytes bytes = points_file(5000);
    Served served(bytes);
    const Source remote = open_remote_ok(served.file);
    ASSERT_TRUE(remote);
    auto local_opened =
        fgb::FlatGeobufSource::open_bytes(std::make_shared<const Bytes>(bytes), "layer");
    ASSERT_EQ(local_opened.index(), 0u);
    const auto& local = std::get<0>(local_opened);
    EXPECT_EQ(remote->info().name, local.info().name);
    EXPECT_EQ(remote->info().fields, local.info().fields);
    EXPECT_EQ(remote->info().feature_count, local.info().feature_count);
    EXPECT_EQ(remote->info().extent, local.info().extent);
    EXPECT_EQ(remote->info().geometry_type, local.info().geometry_type);
    EXPECT_EQ(remote->info().crs, local.info().crs);
    EXPECT_TRUE(remote->info().has_index);
    EXPECT_EQ(remote->remote_file(), served.file);
    EXPECT_EQ(local.remote_file(), nullptr);

    std::mt19937 rng(9);
    std::uniform_real_distribution<double> ux(-5, 100), uy(-5, 50), us(0, 30);
    for (int t = 0; t < 25; ++t) {
        const double x = ux(rng), y = uy(rng);
        const geom::Extent box{x, y, x + us(rng), y + us(rng) / 2};
        const auto theirs = ok(local.query(od::FeatureQuery{box, 1000000}));
        const auto ours = ok(remote_query(remote, box, 1000000));
        EXPECT_EQ(ours.features, theirs.features) << t;
        EXPECT_EQ(ours.estimated_total, theirs.estimated_total) << t;
        EXPECT_TRUE(ours.complete);
    }
    // Without a box every feature, in file order.
    const auto all = ok(remote_query(remote, std::nullopt, 1000000));
    ASSERT_EQ(all.features.size(), 5000u);
    EXPECT_EQ(all.features, ok(local.query(od::FeatureQuery{std::nullopt, 1000000})).features);
}

TEST(FlatGeobufRemote, LimitZeroAndBoxesMeetingNothing) {
    Served served(points_file(3000));
    const Source src = open_remote_ok(served.file);
    ASSERT_TRUE(src);
    const geom::Extent box{10, 10, 60, 40};
    const auto full = ok(remote_query(src, box, 1000000));
    ASSERT_GT(full.features.size(), 100u);
    const auto one = ok(remote_query(src, box, 0));
    ASSERT_EQ(one.features.size(), 1u);
    EXPECT_EQ(one.features[0].id, full.features[0].id);
    EXPECT_FALSE(one.complete);
    EXPECT_EQ(one.estimated_total, full.features.size());

    const auto none = ok(remote_query(src, geom::Extent{120, 60, 130, 70}, 100));
    EXPECT_TRUE(none.features.empty());
    EXPECT_EQ(none.estimated_total, 0u);
    EXPECT_TRUE(none.complete);

    // A small limit: evenly spread groups, the estimate still the hit count.
    const auto few = ok(remote_query(src, box, 10));
    EXPECT_LE(few.features.size(), 10u);
    EXPECT_FALSE(few.complete);
    EXPECT_EQ(few.estimated_total, full.features.size());
}

TEST(FlatGeobufRemote, FetchesOnlyWhatTheQueryNeeds) {
    const Bytes bytes = points_file(60000);
    Served served(bytes);
    const Source src = open_remote_ok(served.file);
    ASSERT_TRUE(src);
    served.fetcher.reset_counts();
    const auto small = ok(remote_query(src, geom::Extent{40, 20, 42, 21}, 100000));
    EXPECT_GT(small.features.size(), 0u);
    EXPECT_TRUE(small.complete);
    // A few nodes per level and a few feature ranges, each rounded to 64 KiB.
    EXPECT_LT(served.fetcher.served_bytes(), bytes.size() / 8)
        << served.fetcher.request_count() << " requests";
    EXPECT_LE(served.fetcher.request_count(), 16u);
    // Asked again, everything is at hand: nothing more is fetched.
    served.fetcher.reset_counts();
    EXPECT_EQ(ok(remote_query(src, geom::Extent{40, 20, 42, 21}, 100000)).features, small.features);
    EXPECT_EQ(served.fetcher.request_count(), 0u);
}

TEST(FlatGeobufRemote, WideLevelsAreSampledInRuns) {
    // 250,000 features: 15,625 nodes above the leaves, all met by a query
    // without a box, so the leaf level keeps every other run of 32 entries.
    constexpr std::uint64_t kCount = 250000;
    Served served(points_file(kCount));
    const Source src = open_remote_ok(served.file);
    ASSERT_TRUE(src);
    const auto r = ok(remote_query(src, std::nullopt, 2000000));
    // 244 whole runs of 32 entries and the last 9 entries, 16 leaves each.
    const std::uint64_t hits = (244 * 32 + 9) * 16;
    ASSERT_EQ(r.features.size(), hits);
    EXPECT_EQ(r.estimated_total, hits * 2);
    EXPECT_FALSE(r.complete);
    for (const auto& f : r.features) {
        const std::uint64_t item = f.id - 1;
        ASSERT_EQ((item / 16 / 32) % 2, 0u) << f.id;
    }
}

TEST(FlatGeobufRemote, SamplingAndThinningPlans) {
    // A level of 20,000 entries: f = 2, every other run of 32 kept.
    std::vector<std::uint64_t> entries(20000);
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = i * 16;
    std::uint64_t factor = 0;
    const auto kept = fgb::detail::sample_entries(entries, factor);
    EXPECT_EQ(factor, 2u);
    ASSERT_EQ(kept.size(), 10016u);  // 312 runs of 32, and the first 16 of run 624
    EXPECT_EQ(kept[31], entries[31]);
    EXPECT_EQ(kept[32], entries[64]);
    std::uint64_t small_factor = 0;
    EXPECT_EQ(fgb::detail::sample_entries(std::span(entries).first(13107), small_factor).size(),
              13107u);
    EXPECT_EQ(small_factor, 1u);

    // 100,000 adjacent 1 KiB features with a limit of 2,000,000: groups of
    // 512, stride doubled from 1 to 8, 12,800 selected.
    std::vector<fgb::detail::Hit> hits;
    for (std::uint64_t i = 0; i < 100000; ++i) hits.push_back({i * 1024, i});
    const auto plan = fgb::detail::plan_thinning(hits, 2000000, false);
    EXPECT_EQ(plan.group, 512u);
    EXPECT_EQ(plan.stride, 8u);
    std::uint64_t selected = 0;
    for (std::uint64_t i = 0; i < hits.size(); ++i) selected += plan.selected(i);
    EXPECT_EQ(selected, 12800u);
    EXPECT_EQ(plan.estimates.back(), 16384u);

    // Items 5, 6, 9: the first is estimated by the next offset, the others at 16 KiB.
    const std::vector<fgb::detail::Hit> gaps{{5000, 5}, {5300, 6}, {9000, 9}};
    EXPECT_EQ(fgb::detail::plan_thinning(gaps, 100, false).estimates,
              (std::vector<std::uint64_t>{300, 16384, 16384}));
    // A limit of 0: only the first group (of one).
    const auto zero = fgb::detail::plan_thinning(gaps, 0, true);
    EXPECT_TRUE(zero.selected(0));
    EXPECT_FALSE(zero.selected(1));
    EXPECT_FALSE(zero.selected(2));
}

TEST(FlatGeobufRemote, BrokenIndexAndUnusableFiles) {
    // The root's first-child offset pointed past its level.
    Bytes bytes = points_file(500);
    const std::uint32_t header_length =
        bytes[8] | bytes[9] << 8 | bytes[10] << 16 | std::uint32_t(bytes[11]) << 24;
    const std::size_t root = 12 + header_length;
    for (int i = 0; i < 8; ++i) bytes[root + 32 + i] = i == 3 ? 0x7F : 0;
    {
        Served served(bytes);
        const Source src = open_remote_ok(served.file);
        ASSERT_TRUE(src);
        auto r = remote_query(src, std::nullopt, 100);
        ASSERT_EQ(r.index(), 1u);
        EXPECT_EQ(std::get<1>(r).to_text(), "FlatGeobuf: an index node points outside its level");
        // The source stays usable: a box meeting nothing is still answered.
        EXPECT_EQ(remote_query(src, geom::Extent{500, 500, 501, 501}, 10).index(), 0u);
    }
    // A file without an index is not read by address.
    {
        flatbuffers::FlatBufferBuilder b;
        b.FinishSizePrefixed(FlatGeobuf::CreateHeader(b, b.CreateString("n"), 0,
                                                      FlatGeobuf::GeometryType_Point, false, false,
                                                      false, false, 0, 1, 0));
        Bytes file{'f', 'g', 'b', 3, 'f', 'g', 'b', 0};
        file.insert(file.end(), b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
        flatbuffers::FlatBufferBuilder fb;
        const std::vector<double> xy{1, 2};
        fb.FinishSizePrefixed(
            FlatGeobuf::CreateFeature(fb, FlatGeobuf::CreateGeometry(fb, 0, fb.CreateVector(xy))));
        file.insert(file.end(), fb.GetBufferPointer(), fb.GetBufferPointer() + fb.GetSize());
        Served served(file);
        auto r = open_remote(served.file);
        ASSERT_EQ(r.index(), 1u);
        EXPECT_EQ(
            std::get<1>(r).to_text(),
            "unsupported file type: a FlatGeobuf without a spatial index can't be read in place");
        // The same bytes open from memory, without an index.
        auto local = fgb::FlatGeobufSource::open_bytes(std::make_shared<const Bytes>(file), "n");
        ASSERT_EQ(local.index(), 0u);
        EXPECT_FALSE(std::get<0>(local).info().has_index);
    }
    // Shorter than a signature and header length.
    {
        Served served(Bytes{'f', 'g', 'b', 3, 'f'});
        auto r = open_remote(served.file);
        ASSERT_EQ(r.index(), 1u);
        EXPECT_EQ(std::get<1>(r).to_text(),
                  "FlatGeobuf: Missing magic bytes. Is this an fgb file?");
    }
}

TEST(FlatGeobufRemote, HugeFeatureLengthIsRefusedNotFetched) {
    // The first feature's length prefix says 4 GiB: refused before any buffer
    // or fetch is sized from it.
    Bytes bytes = points_file(20);
    const std::uint32_t header_length =
        bytes[8] | bytes[9] << 8 | bytes[10] << 16 | std::uint32_t(bytes[11]) << 24;
    const std::size_t features =
        12 + header_length + (20 + 2 + 1) * 40;  // 20 leaves, 2 nodes, the root
    for (int i = 0; i < 4; ++i) bytes[features + i] = 0xFF;
    Served served(bytes);
    const Source src = open_remote_ok(served.file);
    ASSERT_TRUE(src);
    auto r = remote_query(src, std::nullopt, 100);
    ASSERT_EQ(r.index(), 1u);
    // Refused by size, or by the file's end once its length is known.
    const std::string text = std::get<1>(r).to_text();
    EXPECT_TRUE(text == "FlatGeobuf: a feature larger than 256 MiB" ||
                text == "FlatGeobuf: a feature runs past the end of the file")
        << text;
    EXPECT_LT(served.fetcher.served_bytes(), 1u << 20);
}

// A header of type Unknown (mixed points and multipoints) tells nothing of
// the kind: the open waits for the first features' bytes and finds it, as the
// local read does, instead of calling the layer a table.
TEST(FlatGeobufRemote, UnknownHeaderTypeOpensWithItsRealKind) {
    od::Dataset d("mixed", geom::GeometryType::Point,
                  {{"n", od::FieldType::Integer, std::nullopt}});
    std::vector<od::Feature> fs;
    // Enough features that the first ones lie beyond the bytes the header's
    // read brings.
    for (int i = 0; i < 5000; ++i) {
        geom::Geometry g = i % 2 == 0
                               ? geom::Geometry::point(i, i)
                               : geom::Geometry(geom::MultiPoint{{{double(i), 0}, {double(i), 1}}});
        fs.push_back(od::Feature{std::uint64_t(i + 1), g, {od::Value::integer(i)}});
    }
    d.set_features(std::move(fs));
    auto written = fgb::write_dataset(d, od::Crs::lonlat());
    ASSERT_EQ(written.index(), 0u);
    const Bytes bytes = std::get<0>(std::move(written));
    ASSERT_EQ(
        static_cast<int>(FlatGeobuf::GetSizePrefixedHeader(bytes.data() + 8)->geometry_type()), 0);

    Served served(bytes);
    const Source remote = open_remote_ok(served.file);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->info().geometry_type, geom::GeometryType::Point);
    const auto all = ok(remote_query(remote, std::nullopt, 10000));
    EXPECT_EQ(all.features.size(), 5000u);
}

// Features longer than their estimate (lone hits, 16 KiB each) all have their
// remainders asked for in one round, not one round each.
TEST(FlatGeobufRemote, LargeLoneFeaturesNeedFewRounds) {
    // 40 by 40 polygons of 1,100 vertices (about 17 KiB each); a thin box
    // through one row meets 40 of them, many far apart in file order.
    od::Dataset d("parcels", geom::GeometryType::Polygon,
                  {{"n", od::FieldType::Integer, std::nullopt}});
    std::vector<od::Feature> fs;
    constexpr int kVertices = 1100;
    for (int i = 0; i < 1600; ++i) {
        const double cx = (i % 40) + 0.5, cy = (i / 40) + 0.5;
        std::vector<geom::Coord> ring;
        for (int k = 0; k < kVertices; ++k) {
            const double a = 2 * 3.141592653589793 * k / kVertices;
            ring.push_back({cx + 0.4 * std::cos(a), cy + 0.4 * std::sin(a)});
        }
        ring.push_back(ring.front());
        fs.push_back(od::Feature{std::uint64_t(i + 1),
                                 geom::Geometry(geom::MultiPolygon{{{ring}}}),
                                 {od::Value::integer(i)}});
    }
    d.set_features(std::move(fs));
    auto written = fgb::write_dataset(d, od::Crs::lonlat());
    ASSERT_EQ(written.index(), 0u);
    const Bytes bytes = std::get<0>(std::move(written));

    Served served(bytes);
    const Source remote = open_remote_ok(served.file);
    ASSERT_TRUE(remote);
    const geom::Extent box{0.2, 21.45, 39.8, 21.55};
    const od::FeatureQuery q{box, 1000};
    int rounds = 0;
    auto r = orvella::tests::run_remote_read<od::FeatureQueryResult>(
        served.file, [&]() -> od::RemoteResult<od::FeatureQueryResult> {
            ++rounds;
            return remote->query(q);
        });
    ASSERT_EQ(r.index(), 0u) << std::get<1>(r).to_text();
    const auto& got = std::get<0>(r);
    auto local_opened =
        fgb::FlatGeobufSource::open_bytes(std::make_shared<const Bytes>(bytes), "layer");
    ASSERT_EQ(local_opened.index(), 0u);
    const auto want = ok(std::get<0>(local_opened).query(q));
    ASSERT_EQ(want.features.size(), 40u);
    EXPECT_EQ(got.features, want.features);
    // Three index levels, the estimated feature ranges, and one round for
    // every remainder (one more when the lead bytes are read again).
    EXPECT_LE(rounds, 7) << "rounds " << rounds;
}

}  // namespace fgb_remote_test
