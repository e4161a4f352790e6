// The kept byte ranges of a remote GeoTIFF: the part-file loader, the
// never-blocking reader and copy-on-write insertion.
#include "data/raster/kept_parts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kept_parts_test {

namespace gt = orvella::data::geotiff;

// Writes the low byte first, whatever the host's byte order: 100 becomes 0x64 and then seven zero
// bytes. The head fields and both fields of a part go through here.
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One entry of a hand-built part file: `bytes` belong at offset `start` of the remote file.
struct Part {
    std::uint64_t start;
    std::vector<std::uint8_t> bytes;
    std::uint64_t stated_length = ~0ull;  // the length field, when it must lie
};

// As a total length, all ones tells the loader that the file's length is unknown, so no range can
// end past it.
constexpr std::uint64_t kUnknown = ~0ull;

// Lays out the magic, the total length and the part count, then start, length and bytes for each
// part. `count` is written as given and not compared with `parts`, which lets a case state more
// parts than it holds.
std::vector<std::uint8_t> part_file(std::uint64_t total, std::uint64_t count,
                                    const std::vector<Part>& parts) {
    std::vector<std::uint8_t> out(gt::kPartFileMagic.begin(), gt::kPartFileMagic.end());
    put64(out, total);
    put64(out, count);
    for (const Part& p : parts) {
        put64(out, p.start);
        // All ones stands for "use the true size", so that one value can't itself be written as a
        // false length.
        put64(out, p.stated_length != ~0ull ? p.stated_length : p.bytes.size());
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    }
    return out;
}

// Each byte tells its own position, so a read from the wrong offset shows up in a comparison.
// Values wrap after 255.
std::vector<std::uint8_t> run(std::uint8_t first, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
    return v;
}

gt::KeptBytes shared(std::vector<std::uint8_t> v) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(v));
}

// Each damaged row departs from a sound file in one respect. Only acceptance is compared, not the
// error text.
TEST(KeptPartsFile, SoundAndDamagedFiles) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool sound;
    };
    // The counted part is whole here, so the extra byte alone must cause the refusal.
    auto with_trailing = part_file(kUnknown, 1, {{0, run(1, 4)}});
    with_trailing.push_back(0);
    auto short_head = part_file(kUnknown, 0, {});
    short_head.resize(31);
    auto magic15 =
        std::vector<std::uint8_t>(gt::kPartFileMagic.begin(), gt::kPartFileMagic.begin() + 15);
    auto bad_magic = part_file(kUnknown, 0, {});
    bad_magic[14] = '2';
    // Range ends are exclusive: 90 + 10 = 100 just fits a total of 100, while 91 + 10 = 101
    // doesn't. Near the top of 64 bits, (~0 - 10) + 10 still fits, but (~0 - 5) + 10 would wrap
    // round to 4 and look like a small, valid end.
    const std::vector<Case> cases = {
        {"empty store, unknown length", part_file(kUnknown, 0, {}), true},
        {"range ends at the total length", part_file(100, 1, {{90, run(0, 10)}}), true},
        {"range one byte past the total length", part_file(100, 1, {{91, run(0, 10)}}), false},
        {"unknown length takes any range", part_file(kUnknown, 1, {{~0ull - 10, run(0, 10)}}),
         true},
        {"range overflows 64 bits", part_file(kUnknown, 1, {{~0ull - 5, run(0, 10)}}), false},
        {"one byte after the last part", with_trailing, false},
        {"fewer parts than counted", part_file(kUnknown, 2, {{0, run(0, 3)}}), false},
        {"part longer than the file", part_file(kUnknown, 1, {{0, run(0, 3), 4}}), false},
        {"part head cut short",
         [] {
             // An empty part ends with its eight-byte length field, so dropping three bytes leaves
             // five bytes of that field.
             auto v = part_file(kUnknown, 1, {{0, {}}});
             v.resize(v.size() - 3);
             return v;
         }(),
         false},
        {"header shorter than 32 bytes", short_head, false},
        {"15 bytes of the magic", magic15, false},
        {"wrong magic", bad_magic, false},
        {"count over the limit", part_file(kUnknown, gt::kMaxPartFileParts + 1, {}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gt::read_part_file(c.bytes).has_value(), c.sound) << c.what;
}

// The limit is inclusive: this count loads, and one more is refused in the table above.
TEST(KeptPartsFile, CountAtTheLimitIsAccepted) {
    std::vector<Part> parts(gt::kMaxPartFileParts, Part{0, {}});
    // The starts must differ, because parts with equal starts replace each other and the size
    // check below would then fail.
    for (std::size_t i = 0; i < parts.size(); ++i) parts[i].start = i;
    auto reader = gt::read_part_file(part_file(kUnknown, gt::kMaxPartFileParts, parts));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->kept().parts.size(), gt::kMaxPartFileParts);
}

// The second list replaces the first whole, even though it is shorter: bytes 12 and 13 of the
// first part are gone, not merged in.
TEST(KeptPartsFile, LaterPartWithTheSameStartWins) {
    auto reader = gt::read_part_file(part_file(50, 2, {{10, run(1, 4)}, {10, run(100, 2)}}));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->length(), std::optional<std::uint64_t>(50));
    ASSERT_EQ(reader->kept().parts.size(), 1u);
    EXPECT_EQ(*reader->kept().parts.at(10), run(100, 2));
    EXPECT_EQ(reader->position(), 0u);
    // Loading counts as no read, so a new reader has position 0 and no recorded miss.
    EXPECT_FALSE(reader->miss()->get());
}

// A read of bytes that aren't kept fails at once and leaves the wanted range, end exclusive, in
// `miss()`: 8 bytes at position 0 give {0, 8}.
TEST(KeptPartsReader, EmptyStoreRecordsEveryRead) {
    auto reader = gt::read_part_file(part_file(kUnknown, 0, {}));
    ASSERT_TRUE(reader);
    std::vector<std::uint8_t> buf(8);
    auto got = reader->read(buf);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "orvella: bytes not read yet");
    EXPECT_EQ(reader->miss()->get(), (std::pair<std::uint64_t, std::uint64_t>{0, 8}));
}

// The two parts touch at 10, yet a read isn't joined across them. From 6 with room for 16 it gives
// 4 bytes, and the next read gives the 10 of the second part, so a short count doesn't mean the
// end of the file.
TEST(KeptPartsReader, ReadsStayInsideOnePart) {
    gt::KeptPartsReader r(std::nullopt, nullptr, nullptr);
    r = gt::KeptParts::insert(std::move(r), 0, shared(run(0, 10)));
    r = gt::KeptParts::insert(std::move(r), 10, shared(run(10, 10)));
    std::vector<std::uint8_t> buf(16);
    ASSERT_TRUE(r.seek(gt::SeekFrom::Start, 6));
    auto got = r.read(buf);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 4u);  // up to the end of the first part only
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + 4), run(6, 4));
    got = r.read(buf);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 10u);
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(r.position(), 20u);
    // Position 20 lies past both parts, so the miss runs from there for the size of the buffer: 20
    // + 16 = 36.
    EXPECT_FALSE(r.read(buf));
    EXPECT_EQ(r.miss()->get(), (std::pair<std::uint64_t, std::uint64_t>{20, 36}));
    // Only the first miss is kept.
    ASSERT_TRUE(r.seek(gt::SeekFrom::Start, 100));
    EXPECT_FALSE(r.read(buf));
    EXPECT_EQ(r.miss()->get(), (std::pair<std::uint64_t, std::uint64_t>{20, 36}));
}

// A known length cuts the recorded range: 1000 + 16384 = 17384 becomes 10000 when the file ends
// there.
TEST(KeptPartsReader, LimitedReaderStopsAtTheLength) {
    struct Case {
        std::optional<std::uint64_t> length;
        std::uint64_t at;
        std::size_t want;
        std::pair<std::uint64_t, std::uint64_t> miss;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, 1000, 16384, {1000, 17384}},
                                           {10000, 1000, 16384, {1000, 10000}}}) {
        gt::KeptPartsReader r(c.length, nullptr, nullptr);
        std::vector<std::uint8_t> buf(c.want);
        ASSERT_TRUE(r.seek(gt::SeekFrom::Start, static_cast<std::int64_t>(c.at)));
        EXPECT_FALSE(r.read(buf));
        EXPECT_EQ(r.miss()->get(), c.miss);
    }
    // The kept part reaches past the stated length, and the length wins: 6 of its 10 bytes are
    // given.
    gt::KeptPartsReader r(6, nullptr, nullptr);
    r = gt::KeptParts::insert(std::move(r), 0, shared(run(0, 10)));
    std::vector<std::uint8_t> buf(16);
    auto got = r.read(buf);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 6u);
    got = r.read(buf);  // at the length: the end, not a miss
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 0u);
    EXPECT_FALSE(r.miss()->get());
    EXPECT_EQ(*r.read(std::span<std::uint8_t>()), 0u);
}

// With no known length, `SeekFrom::End` counts from the end of the kept bytes. A refused seek
// leaves the position where it was.
TEST(KeptPartsReader, Seeks) {
    gt::KeptPartsReader r(std::nullopt, nullptr, nullptr);
    EXPECT_EQ(*r.seek(gt::SeekFrom::End, 25), 25u);  // nothing kept: the offset itself
    // 25 - 35 would be -10.
    auto before = r.seek(gt::SeekFrom::Current, -35);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "seek before the start");
    EXPECT_EQ(r.position(), 25u);
    // INT64_MIN has no positive counterpart in 64 signed bits, so this offset can't simply be
    // negated and subtracted.
    EXPECT_FALSE(r.seek(gt::SeekFrom::Current, INT64_MIN));
    r = gt::KeptParts::insert(std::move(r), 100, shared(run(0, 20)));
    // The kept part ends at 100 + 20 = 120, and five back from there is 115.
    EXPECT_EQ(*r.seek(gt::SeekFrom::End, -5), 115u);
    gt::KeptPartsReader limited(1000, nullptr, nullptr);
    EXPECT_EQ(*limited.seek(gt::SeekFrom::End, -1), 999u);
    // Start takes a signed offset, so the upper half of the range is reached in two steps: twice
    // INT64_MAX is 2^64 - 2, which fits, and 2 more would wrap to 0.
    ASSERT_TRUE(r.seek(gt::SeekFrom::Start, INT64_MAX));
    ASSERT_TRUE(r.seek(gt::SeekFrom::Current, INT64_MAX));
    EXPECT_FALSE(r.seek(gt::SeekFrom::Current, 2));  // past 64 bits
    EXPECT_EQ(r.position(), 2 * static_cast<std::uint64_t>(INT64_MAX));
}

// Insertion changes the map in place while one reader holds it, and copies it first once `fresh()`
// has made a second holder.
TEST(KeptPartsReader, InsertCopiesASharedMap) {
    gt::KeptPartsReader a(std::nullopt, nullptr, nullptr);
    a = gt::KeptParts::insert(std::move(a), 0, shared(run(0, 4)));
    // Kept only to compare addresses: an equal address after the next insertion shows that no new
    // map was made.
    const gt::KeptParts* before = &a.kept();
    a = gt::KeptParts::insert(std::move(a), 4, shared(run(4, 4)));
    EXPECT_EQ(&a.kept(), before);  // not shared: changed in place
    // `fresh()` shares the map but has a miss record of its own, so a miss in one reader doesn't
    // appear in the other.
    const gt::KeptPartsReader b = a.fresh();
    a = gt::KeptParts::insert(std::move(a), 8, shared(run(8, 4)));
    EXPECT_EQ(a.kept().parts.size(), 3u);
    EXPECT_EQ(b.kept().parts.size(), 2u);  // the sharer still sees the old map
    EXPECT_NE(a.miss(), b.miss());
    // The byte lists themselves are shared, not copied.
    EXPECT_EQ(a.kept().parts.at(0).get(), b.kept().parts.at(0).get());
}

}  // namespace kept_parts_test
