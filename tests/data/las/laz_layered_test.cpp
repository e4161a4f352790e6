// Layered LAZ chunks (point formats 6 to 10): synthetic point sets encoded
// by the test encoder decode back to exactly the records encoded, both by
// our chunk decoder and by the LAZ decoders bundled with @loaders.gl/las;
// damaged chunks give errors or fewer points, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "data/las/laz.hpp"
#include "data/las/laz_layered_encoder.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace laz_layered_test {

using namespace orvella::data::las;
using Bytes = std::vector<std::uint8_t>;

struct Shape {
    std::uint8_t format;
    std::uint16_t extra;
    std::size_t count;
    std::uint32_t seed;
    bool channels;      // points switch scanner channels
    bool wild_returns;  // return counts up to 15 and out-of-order returns
    bool gps_jumps;     // GPS times jump between far sequences
    bool constant;      // most fields never change (empty layers)
};

void set32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void set16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void set64(std::uint8_t* p, std::uint64_t v) {
    set32(p, static_cast<std::uint32_t>(v));
    set32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Records of a flight over a surface: pulses of several returns sharing a
// GPS time, smooth coordinates and colours with noise.
Bytes make_records(const Shape& s) {
    const std::uint16_t len = lazenc::layered_record_length(s.format, s.extra);
    Bytes out(s.count * len, 0);
    std::mt19937 rng(s.seed);
    std::int32_t x = 100000, y = -50000, z = 1200;
    double gps = 345678.125;
    std::uint32_t n = 1, r = 1, channel = 0;
    std::uint16_t red = 30000, green = 20000, blue = 10000, nir = 5000;
    std::uint16_t source = 7;
    std::int16_t angle = -1200;
    std::uint8_t cls = 2, user = 0, flags = 0;
    std::uint64_t wave_offset = 4096;
    std::uint32_t wave_size = 64;
    for (std::size_t i = 0; i < s.count; ++i) {
        std::uint8_t* p = out.data() + i * len;
        if (r >= n) {
            // A new pulse.
            n = s.wild_returns ? 1 + rng() % 15 : 1 + rng() % 4;
            r = 1;
            gps += 0.00001 * (1 + rng() % 3);
            if (s.gps_jumps && rng() % 60 == 0) gps += (rng() % 2 ? 1.0e7 : -5.0e6);
            if (s.channels && rng() % 25 == 0) channel = rng() % 4;
            if (rng() % 200 == 0) source = static_cast<std::uint16_t>(rng());
            angle = static_cast<std::int16_t>(angle + static_cast<std::int16_t>(rng() % 7) - 3);
        } else {
            r = s.wild_returns && rng() % 5 == 0 ? rng() % 16 : r + 1;
        }
        // Coordinates wrap around as the stored 32-bit integers do.
        const auto step = [](std::int32_t& v, std::int64_t by) {
            v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) +
                                          static_cast<std::uint32_t>(by));
        };
        step(x, std::int64_t(rng() % 200) - 80);
        step(y, std::int64_t(rng() % 150) - 75);
        step(z, std::int64_t(rng() % 41) - 20);
        if (rng() % 500 == 0) step(x, std::int64_t{1} << 28);
        if (rng() % 7 == 0)
            cls = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 256 : 1 + rng() % 6);
        if (rng() % 11 == 0) user = static_cast<std::uint8_t>(rng());
        if (rng() % 13 == 0) flags = static_cast<std::uint8_t>(rng() & 0xCF);
        red = static_cast<std::uint16_t>(red + (rng() % 512) - 256);
        if (rng() % 3) green = static_cast<std::uint16_t>(green + (rng() % 300) - 150);
        blue = rng() % 4 ? green : static_cast<std::uint16_t>(rng());
        nir = static_cast<std::uint16_t>(nir + (rng() % 64) - 32);

        set32(p, static_cast<std::uint32_t>(x));
        set32(p + 4, static_cast<std::uint32_t>(y));
        set32(p + 8, static_cast<std::uint32_t>(s.constant ? 1200 : z));
        set16(p + 12, s.constant ? 40 : static_cast<std::uint32_t>(rng() % 4096));
        p[14] = static_cast<std::uint8_t>((r & 15) | (n << 4));
        p[15] = static_cast<std::uint8_t>((s.constant ? 0 : flags & 0xCF) | (channel << 4));
        p[16] = s.constant ? 2 : cls;
        p[17] = s.constant ? 0 : user;
        set16(p + 18, static_cast<std::uint16_t>(s.constant ? 0 : angle));
        set16(p + 20, s.constant ? 7 : source);
        double g = s.constant ? 1000.5 : gps;
        std::uint64_t gbits;
        std::memcpy(&gbits, &g, 8);
        set64(p + 22, gbits);
        std::size_t at = 30;
        if (s.format == 7 || s.format == 8 || s.format == 10) {
            set16(p + at, s.constant ? 1 : red);
            set16(p + at + 2, s.constant ? 1 : green);
            set16(p + at + 4, s.constant ? 1 : blue);
            at += 6;
            if (s.format != 7) {
                set16(p + at, s.constant ? 9 : nir);
                at += 2;
            }
        }
        if (s.format == 9 || s.format == 10) {
            // A wave packet: descriptor index, offset (same, next, near or
            // far), size, return point and steps.
            p[at] = static_cast<std::uint8_t>(1 + rng() % 3);
            const std::uint32_t pick = rng() % 4;
            wave_offset = pick == 0   ? wave_offset
                          : pick == 1 ? wave_offset + wave_size
                          : pick == 2 ? wave_offset + rng() % 100000
                                      : wave_offset + (std::uint64_t{1} << 33) + rng();
            wave_size = s.constant ? 64 : 64 + rng() % 4;
            set64(p + at + 1, wave_offset);
            set32(p + at + 9, wave_size);
            for (int k = 0; k < 4; ++k) {
                const float f = static_cast<float>(rng() % 1000) * 0.25f - 100.0f;
                std::uint32_t bits;
                std::memcpy(&bits, &f, 4);
                set32(p + at + 13 + 4 * k, bits);
            }
            at += 29;
        }
        for (std::uint16_t e = 0; e < s.extra; ++e)
            p[at + e] = static_cast<std::uint8_t>(e == 0 ? i : (e == 1 ? 77 : rng() % (e * 3 + 1)));
    }
    return out;
}

struct Decoded {
    std::uint64_t count = 0;
    Bytes records;
    std::vector<std::uint64_t> positions;
    std::string error;
};

Decoded decode(const LazInfo& info, const Bytes& chunk, std::uint64_t first, std::uint64_t points,
               std::uint16_t len, std::uint64_t stride = 1) {
    Decoded d;
    auto r =
        detail::decode_layered_chunk(info, chunk, first, points, len, stride,
                                     [&](std::uint64_t pos, std::span<const std::uint8_t> rec) {
                                         d.positions.push_back(pos);
                                         d.records.insert(d.records.end(), rec.begin(), rec.end());
                                     });
    if (const auto* e = std::get_if<std::string>(&r))
        d.error = *e;
    else
        d.count = std::get<std::uint64_t>(r);
    return d;
}

LazInfo info_of(std::uint8_t format, std::uint16_t extra) {
    LazInfo info;
    info.compressor = 3;
    info.chunk_size = 50000;
    info.items = lazenc::layered_items(format, extra);
    return info;
}

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {6, 0, 3000, 1, false, false, false, false},  {6, 0, 3000, 2, true, true, true, false},
        {7, 0, 2500, 3, true, false, true, false},    {8, 0, 2500, 4, true, true, false, false},
        {8, 3, 2000, 5, true, true, true, false},     {6, 2, 1500, 6, false, false, false, true},
        {8, 1, 1500, 7, true, false, false, true},    {7, 5, 2, 8, false, false, false, false},
        {6, 0, 1, 9, false, false, false, false},     {9, 0, 1500, 14, true, false, true, false},
        {10, 2, 1500, 15, false, true, false, false},
    };
    return all;
}

std::string describe(const Shape& s) {
    return "format " + std::to_string(s.format) + " extra " + std::to_string(s.extra) + " seed " +
           std::to_string(s.seed);
}

TEST(LazLayered, DecodesWhatTheEncoderWrote) {
    for (const Shape& s : shapes()) {
        const Bytes records = make_records(s);
        const std::uint16_t len = lazenc::layered_record_length(s.format, s.extra);
        const LazInfo info = info_of(s.format, s.extra);
        const Bytes chunk = lazenc::encode_layered_chunk(info.items, records, s.count);
        const Decoded d = decode(info, chunk, 0, s.count, len);
        ASSERT_EQ(d.error, "") << describe(s);
        ASSERT_EQ(d.count, s.count) << describe(s);
        ASSERT_EQ(d.records.size(), records.size()) << describe(s);
        for (std::size_t i = 0; i < s.count; ++i) {
            ASSERT_EQ(0, std::memcmp(d.records.data() + i * len, records.data() + i * len, len))
                << describe(s) << " point " << i;
        }
        if (s.count > 100 && !s.constant) {
            EXPECT_LT(chunk.size(), records.size() / 2) << describe(s);
        }
    }
}

// Decoding only the shown fields passes over the other layers and gives the
// same positions, returns, intensities, classes and colours as the whole
// decode, in every format, with channel switches, extra bytes and wave packets.
TEST(LazLayered, ShownFieldsMatchTheWholeDecode) {
    for (const Shape& s : shapes()) {
        const Bytes records = make_records(s);
        const std::uint16_t len = lazenc::layered_record_length(s.format, s.extra);
        const LazInfo info = info_of(s.format, s.extra);
        const Bytes chunk = lazenc::encode_layered_chunk(info.items, records, s.count);
        for (std::uint64_t stride : {1u, 7u}) {
            Decoded shown;
            auto r = detail::decode_layered_chunk(
                info, chunk, 0, s.count, len, stride,
                [&](std::uint64_t pos, std::span<const std::uint8_t> rec) {
                    shown.positions.push_back(pos);
                    shown.records.insert(shown.records.end(), rec.begin(), rec.end());
                },
                LazFields::Shown);
            ASSERT_EQ(r.index(), 0u) << describe(s) << ": " << std::get<std::string>(r);
            EXPECT_EQ(std::get<std::uint64_t>(r), s.count) << describe(s);
            ASSERT_EQ(shown.positions.size(), (s.count + stride - 1) / stride) << describe(s);
            const bool colour = s.format == 7 || s.format == 8 || s.format == 10;
            for (std::size_t k = 0; k < shown.positions.size(); ++k) {
                const std::uint8_t* got = shown.records.data() + k * len;
                const std::uint8_t* want = records.data() + shown.positions[k] * len;
                // X, Y, Z, intensity, the returns byte, the classification.
                ASSERT_EQ(0, std::memcmp(got, want, 15))
                    << describe(s) << " point " << shown.positions[k];
                ASSERT_EQ(got[16], want[16]) << describe(s) << " point " << shown.positions[k];
                if (colour) {
                    ASSERT_EQ(0, std::memcmp(got + 30, want + 30, 6))
                        << describe(s) << " point " << k;
                }
            }
        }
    }
}

TEST(LazLayered, ConstantFieldsLeaveTheirLayersEmpty) {
    const Shape s{8, 2, 500, 11, false, false, false, true};
    const Bytes records = make_records(s);
    const LazInfo info = info_of(8, 2);
    const Bytes chunk = lazenc::encode_layered_chunk(info.items, records, s.count);
    // After the raw point and the count: the layer sizes (9 point layers,
    // RGB, NIR, two extra bytes).
    const std::size_t at = 38 + 2 + 4;
    std::vector<std::uint32_t> sizes;
    for (int i = 0; i < 13; ++i)
        sizes.push_back(chunk[at + 4 * i] | (chunk[at + 4 * i + 1] << 8) |
                        (chunk[at + 4 * i + 2] << 16) |
                        (static_cast<std::uint32_t>(chunk[at + 4 * i + 3]) << 24));
    EXPECT_GT(sizes[0], 0u);
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}) EXPECT_EQ(sizes[i], 0u) << "layer " << i;
    EXPECT_GT(sizes[11], 0u);  // the first extra byte counts the points
}

TEST(LazLayered, KeepsEveryStrideOfTheFilePositions) {
    const Shape s{7, 1, 1000, 12, true, false, false, false};
    const Bytes records = make_records(s);
    const std::uint16_t len = lazenc::layered_record_length(7, 1);
    const LazInfo info = info_of(7, 1);
    const Bytes chunk = lazenc::encode_layered_chunk(info.items, records, s.count);
    // The chunk starts at file position 5003: positions 5005, 5012, ... kept.
    const Decoded d = decode(info, chunk, 5003, s.count, len, 7);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.count, s.count);
    ASSERT_EQ(d.positions.size(), 143u);
    for (std::size_t k = 0; k < d.positions.size(); ++k) {
        EXPECT_EQ(d.positions[k] % 7, 0u);
        const std::size_t i = d.positions[k] - 5003;
        ASSERT_EQ(0, std::memcmp(d.records.data() + k * len, records.data() + i * len, len)) << i;
    }
}

TEST(LazLayered, DamagedChunksFailCleanly) {
    const Shape s{8, 2, 800, 13, true, true, true, false};
    const Bytes records = make_records(s);
    const std::uint16_t len = lazenc::layered_record_length(8, 2);
    const LazInfo info = info_of(8, 2);
    const Bytes chunk = lazenc::encode_layered_chunk(info.items, records, s.count);

    // Cut anywhere: an error or fewer points, and what came out is correct
    // until the cut reaches the layers.
    const std::size_t n = len;
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{10}, n, n + 3, n + 20, chunk.size() / 2, chunk.size() - 1}) {
        const Bytes part(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(cut));
        const Decoded d = decode(info, part, 0, s.count, len);
        EXPECT_TRUE(!d.error.empty() || d.count < s.count) << "cut " << cut;
    }
    // A layer size past the chunk's end.
    Bytes big = chunk;
    big[len + 4 + 4 * 3 + 3] = 0x7F;
    EXPECT_EQ(decode(info, big, 0, s.count, len).error, "a layer runs past the end of its chunk");
    // A count below the table's: only that many points.
    Bytes fewer = chunk;
    fewer[len] = 10;
    fewer[len + 1] = fewer[len + 2] = fewer[len + 3] = 0;
    const Decoded d10 = decode(info, fewer, 0, s.count, len);
    EXPECT_EQ(d10.count, 10u);
    EXPECT_EQ(0, std::memcmp(d10.records.data(), records.data(), 10 * len));
    // Items that don't describe a layered record.
    LazInfo bad = info;
    bad.items[1].size = 6;
    EXPECT_EQ(decode(bad, chunk, 0, s.count, len).error, "unsupported layered item 12");
    bad = info;
    bad.items[0].version = 2;
    EXPECT_EQ(decode(bad, chunk, 0, s.count, len).error, "unsupported layered item version 2");
    EXPECT_EQ(decode(info, chunk, 0, s.count, static_cast<std::uint16_t>(len + 1)).error,
              "the items don't fill the point record");
    // Flipped bytes inside the layers: any outcome but a crash.
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        Bytes noisy = chunk;
        for (int k = 0; k < 1 + round % 8; ++k) {
            const std::size_t at = len + 4 + 13 * 4 + rng() % (noisy.size() - len - 4 - 13 * 4);
            noisy[at] = static_cast<std::uint8_t>(rng());
        }
        const Decoded d = decode(info, noisy, 0, s.count, len);
        EXPECT_LE(d.count, s.count);
    }
}

TEST(LazLayered, BoundsTheModelsOfManyExtraBytes) {
    // A record of 5000 extra bytes, each with its own (tiny) coded layer:
    // refused before a model is made for each.
    const std::uint16_t extra = 5000;
    const LazInfo info = info_of(6, extra);
    const std::uint16_t len = lazenc::layered_record_length(6, extra);
    Bytes chunk(len, 0);
    chunk.insert(chunk.end(), {10, 0, 0, 0});  // count
    auto size = [&](std::uint32_t n) {
        chunk.insert(chunk.end(), {static_cast<std::uint8_t>(n), 0, 0, 0});
    };
    size(4);
    for (int i = 1; i < 9; ++i) size(0);
    for (int i = 0; i < extra; ++i) size(4);
    chunk.resize(chunk.size() + 4u * (1 + extra), 0);
    EXPECT_EQ(decode(info, chunk, 0, 10, len).error,
              "too many coded extra bytes in a point record");
}

// A chunk found unsound only after its raw first point was given counts no
// point at all: nothing is handed on beyond the points said to have passed.
TEST(LazLayered, AnUnsoundChunkHandsOnNothing) {
    const Shape s{6, 0, 2000, 21, false, false, false, false};
    const Bytes records = make_records(s);
    auto file = lazenc::write_laz14(s.format, s.extra, records, s.count, 1000);
    ASSERT_EQ(file.chunks.size(), 2u);
    const std::uint16_t len = lazenc::layered_record_length(s.format, s.extra);
    // The second chunk's first layer claims more bytes than the chunk has.
    set32(file.bytes.data() + file.chunks[1].offset + len + 4, 0xFFFFFFF0u);
    LazInput in;
    in.size = file.bytes.size();
    in.whole = file.bytes;
    const std::uint64_t data_at =
        std::uint64_t(file.bytes[96]) | (std::uint64_t(file.bytes[97]) << 8) |
        (std::uint64_t(file.bytes[98]) << 16) | (std::uint64_t(file.bytes[99]) << 24);
    ASSERT_EQ(data_at + 8, file.chunks[0].offset);
    std::vector<std::uint64_t> positions;
    auto r = decode_points(
        file.info, in, data_at, s.count, len, s.count, 1,
        [&](std::uint64_t p, std::span<const std::uint8_t>) { positions.push_back(p); });
    ASSERT_EQ(r.index(), 0u);
    EXPECT_EQ(std::get<std::uint64_t>(r), 1000u);
    ASSERT_EQ(positions.size(), 1000u);
    EXPECT_EQ(positions.back(), 999u);
}

// ---- the peers ----

bool have_node() {
    return orvella::tests::run_program("/bin/sh", {"-c", "command -v node"}).exited &&
           std::filesystem::exists("/opt/orvella-node/node_modules/@loaders.gl/las");
}

TEST(LazLayered, PeerDecodersReadOurFiles) {
    if (!have_node())
        GTEST_SKIP() << "node or the npm @loaders.gl/las package is missing (scripts/setup.sh)";
    orvella::tests::TempDir dir;
    const std::string script = std::string(ORVELLA_TEST_DATA) + "/las/laz_oracle.mjs";
    for (const Shape& base : shapes()) {
        Shape s = base;
        if (s.count > 1) s.count += 777;  // several chunks, the last one short
        // laz-rs disagrees with itself across scanner channels for the items
        // after the point (colours drift, extra bytes fail): channels are
        // compared on the point item alone. (Format 7 with channel 0 for
        // points 0-99 and channel 1 for 100-199: laz-rs first differs at
        // point 101, the second point on the new channel, with no switch in
        // between, which no per-channel context rule explains.) Returning
        // to a used channel in those items is checked by the round trip
        // alone (DecodesWhatTheEncoderWrote), not by a peer.
        if (s.format != 6 || s.extra != 0) s.channels = false;
        // Nor does it decode wave packets (it stops on them).
        if (s.format > 8) continue;
        const Bytes records = make_records(s);
        const auto file = lazenc::write_laz14(s.format, s.extra, records, s.count, 1000);
        const std::string in = dir.at("f" + std::to_string(s.seed) + ".laz");
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes.data()),
                   static_cast<std::streamsize>(file.bytes.size()));
        // The bundled laz-perf (of 2020) predates layered chunks: laz-rs only.
        for (const char* peer : {"laz-rs"}) {
            const std::string out = dir.at(std::string(peer) + std::to_string(s.seed) + ".bin");
            const auto run =
                orvella::tests::run_program("/usr/bin/env", {"node", script, peer, in, out});
            ASSERT_TRUE(run.exited) << peer << " " << describe(s) << ": " << run.output;
            const std::string got = orvella::tests::TempDir::read(out);
            ASSERT_EQ(got.size(), records.size()) << peer << " " << describe(s);
            const std::uint16_t len = lazenc::layered_record_length(s.format, s.extra);
            for (std::size_t i = 0; i < s.count; ++i)
                ASSERT_EQ(0, std::memcmp(got.data() + i * len, records.data() + i * len, len))
                    << peer << " " << describe(s) << " point " << i;
        }
        // And our decoder over the file's own chunks.
        const std::uint16_t len = lazenc::layered_record_length(s.format, s.extra);
        std::size_t done = 0;
        for (const LazChunk& c : file.chunks) {
            const Bytes chunk(file.bytes.begin() + static_cast<std::ptrdiff_t>(c.offset),
                              file.bytes.begin() + static_cast<std::ptrdiff_t>(c.offset + c.bytes));
            const Decoded d = decode(file.info, chunk, done, c.points, len);
            ASSERT_EQ(d.error, "");
            ASSERT_EQ(d.count, c.points);
            ASSERT_EQ(0,
                      std::memcmp(d.records.data(), records.data() + done * len, d.records.size()));
            done += c.points;
        }
        EXPECT_EQ(done, s.count);
    }
}

}  // namespace laz_layered_test
