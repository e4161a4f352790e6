/*
 * Checks how one file of a Zarr store is loaded into the list of key and content pairs. A readable
 * file within the size limit is appended, one byte more is an error that leaves the list
 * unchanged, and a path that is absent or not a regular file counts as success with nothing added.
 */
#include "data/zarr/store_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../../temp_dir.hpp"

namespace orvella::data::zarr {
namespace store_file_test_h {

namespace fs = std::filesystem;

// A sparse file of `size` bytes (no disk blocks behind the zeros).
fs::path sized_file(const tests::TempDir& dir, const std::string& name, std::uint64_t size) {
    // The file gets one real byte before it is extended, so the limit test can tell that content
    // was read.
    const fs::path p = dir.put(name, "{");
    fs::resize_file(p, size);
    return p;
}

TEST(ZarrStoreFile, ReadsUpToTheLimitAndRefusesLarger) {
    tests::TempDir dir;
    StoreFiles files;
    ASSERT_TRUE(read_store_file(files, ".zarray", dir.put(".zarray", R"({"zarr_format":2})")));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first, ".zarray");
    EXPECT_EQ(files[0].second, R"({"zarr_format":2})");

    const fs::path at_limit = sized_file(dir, "limit.json", kMaxStoreFileBytes);
    ASSERT_TRUE(read_store_file(files, "limit", at_limit));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].first, "limit");
    EXPECT_EQ(files[1].second.size(), kMaxStoreFileBytes);
    EXPECT_EQ(files[1].second[0], '{');

    const fs::path over = sized_file(dir, "over.json", kMaxStoreFileBytes + 1);
    auto r = read_store_file(files, "over", over);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), over.string() + " is too large");
    // The refused file leaves no partial entry behind.
    EXPECT_EQ(files.size(), 2u);
}

TEST(ZarrStoreFile, UnreadableFilesAreMissingNotErrors) {
    tests::TempDir dir;
    StoreFiles files;
    EXPECT_TRUE(read_store_file(files, "none", dir.dir / "absent" / ".zattrs"));
    fs::create_directory(dir.dir / "folder");
    EXPECT_TRUE(read_store_file(files, "folder", dir.dir / "folder"));
    // A pipe never blocks the store reading.
    ASSERT_EQ(::mkfifo((dir.dir / "pipe").c_str(), 0600), 0);
    EXPECT_TRUE(read_store_file(files, "pipe", dir.dir / "pipe"));
    EXPECT_TRUE(files.empty());
    // An empty file exists, so unlike the paths above it gets an entry.
    ASSERT_TRUE(read_store_file(files, "empty", dir.put("empty", "")));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].second.empty());
}

}  // namespace store_file_test_h
}  // namespace orvella::data::zarr
