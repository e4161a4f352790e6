#include "data/read/forward_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace orvella::data::io {
namespace {

constexpr std::uint64_t kForwardFileSize = 3 * 1'048'576;

std::uint8_t forward_file_byte(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 2654435761u) >> 13);
}

// A 3 MiB file whose bytes are a function of their offset, opened as a
// cursor with an 8 KiB buffer.
struct ForwardFileFixture {
    tests::TempDir dir;
    std::string path;
    ForwardFileFixture() {
        std::string bytes(kForwardFileSize, '\0');
        for (std::uint64_t i = 0; i < kForwardFileSize; ++i)
            bytes[i] = static_cast<char>(forward_file_byte(i));
        path = dir.put("records.bin", bytes).string();
    }
    ForwardFile open() const { return ForwardFile(::open(path.c_str(), O_RDONLY), 8192); }
};

// Reads and checks the bytes against the file's pattern.
void expect_record(ForwardFile& f, std::uint64_t offset, std::size_t length) {
    std::vector<std::uint8_t> got(length);
    const auto e = f.seek_to(offset, got);
    ASSERT_FALSE(e) << e.message();
    for (std::size_t i = 0; i < length; ++i) {
        ASSERT_EQ(got[i], forward_file_byte(offset + i)) << "offset " << offset + i;
    }
}

TEST(ForwardFile, ReadingOnNeedsNoSeek) {
    ForwardFileFixture fx;
    auto f = fx.open();
    expect_record(f, 0, 100);
    EXPECT_EQ(f.moves().from_start, 1u);
    expect_record(f, 100, 100);
    expect_record(f, 500, 100);  // inside the buffered bytes
    EXPECT_EQ(f.moves().from_start, 1u);
    EXPECT_EQ(f.moves().relative, 0u);
}

TEST(ForwardFile, NearJumpsMoveRelativelyAndFarOnesFromTheStart) {
    ForwardFileFixture fx;
    auto f = fx.open();
    expect_record(f, 0, 100);
    // One byte short of 1 MiB past the last record's end.
    expect_record(f, 100 + 1'048'575, 100);
    EXPECT_EQ(f.moves().relative, 1u);
    EXPECT_EQ(f.moves().from_start, 1u);
    // Exactly 1 MiB further on.
    const std::uint64_t pos = 100 + 1'048'575 + 100;
    expect_record(f, pos + 1'048'576, 100);
    EXPECT_EQ(f.moves().relative, 1u);
    EXPECT_EQ(f.moves().from_start, 2u);
}

TEST(ForwardFile, BackwardsSeeksFromTheStart) {
    ForwardFileFixture fx;
    auto f = fx.open();
    expect_record(f, 5000, 10);
    expect_record(f, 4000, 10);
    EXPECT_EQ(f.moves().from_start, 2u);
    // Large records bypass the buffer and stay exact.
    expect_record(f, 4010, 100'000);
    expect_record(f, 104'010, 20);
    EXPECT_EQ(f.moves().from_start, 2u);
}

TEST(ForwardFile, AfterAShortReadTheNextSeeksFromTheStart) {
    ForwardFileFixture fx;
    auto f = fx.open();
    std::vector<std::uint8_t> tail(200);
    const auto e = f.seek_to(kForwardFileSize - 100, tail);
    ASSERT_TRUE(e);
    EXPECT_EQ(e, make_error_code(ForwardFileError::cut_short));
    // The file grows past where the short read stopped: a near jump forward
    // would be a relative move if the cursor trusted its position, but after
    // a short read it must seek from the start.
    {
        std::string more(1000, '\0');
        for (std::uint64_t i = 0; i < more.size(); ++i)
            more[i] = static_cast<char>(forward_file_byte(kForwardFileSize + i));
        std::FILE* out = std::fopen(fx.path.c_str(), "ab");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(more.data(), 1, more.size(), out), more.size());
        ASSERT_EQ(std::fclose(out), 0);
    }
    const auto before = f.moves().from_start;
    const auto relative_before = f.moves().relative;
    expect_record(f, kForwardFileSize + 150, 10);
    EXPECT_EQ(f.moves().from_start, before + 1);
    EXPECT_EQ(f.moves().relative, relative_before);
    EXPECT_EQ(f.moves().relative, 0u);
}

TEST(ForwardFile, TheLastOffsetIsRefusedWhenThePositionIsUnknown) {
    ForwardFileFixture fx;
    auto f = fx.open();
    // A fresh cursor knows no position; the largest offset is beyond any file
    // and must not read from wherever the descriptor happens to stand.
    std::vector<std::uint8_t> got(4);
    const auto e = f.seek_to(~std::uint64_t{0}, got);
    ASSERT_TRUE(e);
    EXPECT_EQ(e, std::errc::invalid_argument);
    expect_record(f, 0, 10);
}

TEST(ForwardFile, SystemErrorsComeBack) {
    ForwardFile f(-1, 64, false);
    std::vector<std::uint8_t> got(4);
    const auto e = f.seek_to(0, got);
    ASSERT_TRUE(e);
    EXPECT_EQ(e, std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace orvella::data::io
