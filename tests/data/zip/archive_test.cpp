// The streaming zip reader: entries as stored, member checks before any data,
// reads in bounded pieces through a cap, CRC-32 and size verified at the end.
#include "data/zip/archive.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "data/zip/zip_patch.hpp"

namespace orvella::data::zip::archive_test {

using namespace tests::zip_patch;

// What one read delivered: the joined bytes, the size of each piece in order, and the result,
// which holds the byte count or the error.
struct Read {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> pieces;
    base::Result<std::uint64_t> result = 0;
};

// Collects a member through a sink that accepts every piece, so an error in the result comes from
// the archive and not from the sink.
Read read_all(const Archive& a, std::size_t index, std::uint64_t cap) {
    Read r;
    r.result = a.read(index, cap, [&r](std::span<const std::uint8_t> piece) {
        r.pieces.push_back(piece.size());
        r.bytes.insert(r.bytes.end(), piece.begin(), piece.end());
        return base::Result<void>{};
    });
    return r;
}

// The fixed seed gives the same bytes on each run. Random bytes do not shrink under deflate, so
// the writer stores such a member, which the tests rely on.
std::string noise(std::size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

TEST(ZipArchive, ListsEntriesAsStoredFoldersIncluded) {
    Bytes zip = archive({member("dir/", ""), member("dir/a.txt", "alpha"),
                         member("Plugin.json", "{}"), member("link", "dir/a.txt")});
    // The writer makes ordinary members, so the link is made by patching the directory header of
    // the fourth one.
    make_link(zip, 3);
    auto a = Archive::open(zip);
    ASSERT_TRUE(a) << a.error();
    ASSERT_EQ(a->size(), 4u);
    EXPECT_EQ(a->entry(0).name, "dir/");
    EXPECT_EQ(a->entry(1).name, "dir/a.txt");
    EXPECT_EQ(a->entry(1).size, 5u);
    EXPECT_FALSE(a->entry(1).is_link);
    EXPECT_TRUE(a->entry(3).is_link);
    EXPECT_EQ(a->find("dir/a.txt"), 1u);
    // Names are compared byte for byte.
    EXPECT_FALSE(a->find("plugin.json"));
    // A backslash is not taken for a slash either.
    EXPECT_FALSE(a->find("dir\\a.txt"));
    // Reading a link gives its stored content, the target path, and does not follow it to the
    // member of that name.
    auto r = read_all(*a, 3, 100);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "dir/a.txt");
}

TEST(ZipArchive, StoredAndDeflatedComeInPiecesOfAtMost64KiB) {
    // At 65,536 bytes a piece, 200,000 bytes need at least four pieces and 300,000 at least five,
    // so the check for more than two pieces holds only if the data is really streamed.
    const std::string stored = noise(200'000);
    const std::string packed(300'000, 'z');
    const Bytes zip = archive({member("s", stored), member("d", packed)});
    auto a = Archive::open(zip);
    ASSERT_TRUE(a) << a.error();
    // The two methods, 0 for stored and 8 for deflate, are confirmed first so that the loop covers
    // both paths.
    EXPECT_EQ(a->entry(0).method, 0);
    EXPECT_EQ(a->entry(1).method, 8);
    for (std::size_t i : {0u, 1u}) {
        auto r = read_all(*a, i, 1'000'000);
        ASSERT_TRUE(r.result) << r.result.error();
        EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), i == 0 ? stored : packed);
        EXPECT_EQ(*r.result, r.bytes.size());
        for (std::size_t n : r.pieces) EXPECT_LE(n, 65536u);
        EXPECT_GT(r.pieces.size(), 2u);
    }
}

TEST(ZipArchive, CapStopsTheStreamAndSkipsTheCheck) {
    Bytes zip = archive({member("s", noise(1000)), member("d", std::string(5000, 'q'))});
    // A wrong checksum is not seen by a read that stops before the end.
    flip_crc(zip, 0);
    flip_crc(zip, 1);
    auto a = Archive::open(zip);
    ASSERT_TRUE(a) << a.error();
    for (std::size_t i : {0u, 1u}) {
        // Reaching the cap is a success: the result counts the ten bytes delivered, not the
        // member's size.
        auto r = read_all(*a, i, 10);
        ASSERT_TRUE(r.result) << r.result.error();
        EXPECT_EQ(*r.result, 10u);
        EXPECT_EQ(r.bytes.size(), 10u);
        // Read to its end, even at a cap equal to the size, it is refused.
        const std::uint64_t size = a->entry(i).size;
        // With the cap equal to the size the cap does not cut anything off, so the end is reached
        // and the checksum is compared. A cap one byte larger must act the same.
        for (std::uint64_t cap : {size, size + 1}) {
            auto whole = read_all(*a, i, cap);
            ASSERT_FALSE(whole.result);
            EXPECT_EQ(whole.result.error(), "i/o error: invalid checksum");
        }
    }
}

TEST(ZipArchive, MemberChecksComeBeforeData) {
    Bytes zip = archive({member("locked", "secret"), member("odd", "x"), member("ok", "fine"),
                         member("moved", "y"), member("unsigned", "z")});
    make_encrypted(zip, 0);
    // This breaks the signature of the local header while the directory stays intact, so opening
    // succeeds and the damage shows when the member is checked.
    zip[local(zip, 4)] = 'Q';
    set16(zip, central(zip, 1) + 10, 12);  // bzip2
    auto a = Archive::open(zip);
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->entry(0).encrypted);
    // The archive has five members, so index 9 stands for one that does not exist.
    const std::pair<std::size_t, std::string> cases[] = {
        {0, "unsupported Zip archive: Password required to decrypt file"},
        {1, "unsupported Zip archive: compression method 12"},
        {4, "invalid Zip archive: damaged local file header"},
        {9, "specified file not found in archive"},
    };
    for (const auto& [index, text] : cases) {
        auto check = a->check_member(index);
        ASSERT_FALSE(check) << index;
        EXPECT_EQ(check.error(), text);
        // The read must fail with the same text as the check, and before the sink has received
        // anything.
        bool called = false;
        auto r = a->read(index, 100, [&called](std::span<const std::uint8_t>) {
            called = true;
            return base::Result<void>{};
        });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
        EXPECT_FALSE(called);
    }
    // Damage to its neighbours does not affect an intact member.
    EXPECT_TRUE(a->check_member(2));
}

TEST(ZipArchive, DamagedDataFailsAsInputErrors) {
    const std::string text(4000, 'w');
    Bytes zip = archive({member("d", text), member("s", "stored!")});
    // A deflate stream cut short, and a stored member whose declared size lies.
    set32(zip, central(zip, 0) + 20, 5);
    // Offset 24 is the uncompressed size: "stored!" has seven bytes but now declares six.
    set32(zip, central(zip, 1) + 24, 6);
    auto a = Archive::open(zip);
    ASSERT_TRUE(a) << a.error();
    auto cut = read_all(*a, 0, 1'000'000);
    ASSERT_FALSE(cut.result);
    EXPECT_EQ(cut.result.error(), "i/o error: the compressed data ends too early");
    auto lie = read_all(*a, 1, 1'000'000);
    ASSERT_FALSE(lie.result);
    EXPECT_EQ(lie.result.error(), "i/o error: the member's size does not match");

    Bytes bad = archive({member("d", text)});
    // The data starts after the 30-byte local header and the one-byte name. In binary 0x07 is 111:
    // the lowest bit marks the final block, and the next two give type 3.
    bad[local(bad, 0) + 30 + 1] = 0x07;  // after the name "d": a final block of the reserved type
    auto b = Archive::open(bad);
    ASSERT_TRUE(b) << b.error();
    auto corrupt = read_all(*b, 0, 1'000'000);
    ASSERT_FALSE(corrupt.result);
    EXPECT_EQ(corrupt.result.error(), "i/o error: corrupt deflate stream");
}

TEST(ZipArchive, SinkErrorsStopTheReadUnchanged) {
    const Bytes zip = archive({member("d", std::string(300'000, 'k'))});
    auto a = Archive::open(zip);
    ASSERT_TRUE(a) << a.error();
    int calls = 0;
    // The sink's error comes back without the "i/o error" prefix used for damaged data. One call
    // is counted although 300,000 bytes would need several pieces, so the read stops at the first
    // refusal.
    auto r = a->read(0, 1'000'000, [&calls](std::span<const std::uint8_t>) {
        ++calls;
        return base::Result<void>(base::fail("disk full"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "disk full");
    EXPECT_EQ(calls, 1);
}

TEST(ZipArchive, OpenRefusesWhatIsNoArchive) {
    Bytes good = archive({member("a", "1"), member("b", "2")});
    Bytes spanned = good;
    // Offset 4 of the end record is the number of this disk; a value other than zero means a
    // multi-disk archive.
    set16(spanned, end_record(spanned) + 4, 1);
    Bytes outside = good;
    // Offset 16 of the end record is where the directory starts, here moved to the very end of the
    // data.
    set32(outside, end_record(outside) + 16, static_cast<std::uint32_t>(good.size()));
    Bytes broken = good;
    // Damages the signature of the second directory header, so the walk must check more than the
    // first one.
    broken[central(broken, 1)] = 'X';
    // A member whose local header would lie in the directory.
    Bytes moved = good;
    // Offset 42 is the position of the local header; ten bytes before the end of the archive lies
    // beyond the member data.
    set32(moved, central(moved, 1) + 42, static_cast<std::uint32_t>(moved.size() - 10));
    const std::pair<Bytes, std::string> cases[] = {
        {Bytes{}, "invalid Zip archive: could not find the end of central directory"},
        {Bytes(100, 'x'), "invalid Zip archive: could not find the end of central directory"},
        {spanned, "unsupported Zip archive: archives spanning several disks"},
        {outside, "invalid Zip archive: the central directory lies outside the archive"},
        {broken, "invalid Zip archive: damaged central directory header"},
        {moved, "invalid Zip archive: members overlap"},
    };
    for (const auto& [bytes, text] : cases) {
        auto a = Archive::open(bytes);
        ASSERT_FALSE(a) << text;
        EXPECT_EQ(a.error(), text);
    }
    // Entries that share a member's bytes are refused; copies of it under
    // other names are read.
    auto shared = Archive::open(shared_data(good, 3));
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error(), "invalid Zip archive: members overlap");
    // The copies keep their local headers, which still say "a" and "b", while the directory says
    // "x", "y" and "z". The reads succeed all the same, and give "1", "1" and "2".
    const Bytes copied = redirect(good, {{0, "x"}, {0, "y"}, {1, "z"}});
    auto copies = Archive::open(copied);
    ASSERT_TRUE(copies) << copies.error();
    ASSERT_EQ(copies->size(), 3u);
    std::string read;
    for (std::size_t i = 0; i < 3; ++i) {
        auto r = copies->read(i, 10, [&read](std::span<const std::uint8_t> piece) {
            read.append(piece.begin(), piece.end());
            return base::Result<void>{};
        });
        ASSERT_TRUE(r) << r.error();
    }
    EXPECT_EQ(read, "112");
}

}  // namespace orvella::data::zip::archive_test
