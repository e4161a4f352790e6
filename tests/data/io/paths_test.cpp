/*
 * Checks the path helpers in two styles. The first two tests pass made-up names and compare the
 * answers, mostly through tables. The last builds a temporary folder and asks about the same paths
 * again as files are added, so the order of its steps matters.
 */
#include "data/io/paths.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace {

using namespace orvella;

TEST(AddPaths, ExtensionGroupsAndStems) {
    EXPECT_TRUE(data::is_raster_path("a/B.TIFF"));
    EXPECT_FALSE(data::is_raster_path("a/tif"));
    EXPECT_TRUE(data::is_gdal_raster_path("x.He5"));
    // A trailing slash or backslash is ignored, yet a name that is nothing but the extension,
    // ".gdb", is refused.
    EXPECT_TRUE(data::is_gdal_vector_path("c:\\data\\city.GDB\\"));
    EXPECT_TRUE(data::is_gdal_vector_path("city.gdb/"));
    EXPECT_FALSE(data::is_gdal_vector_path(".gdb"));
    EXPECT_TRUE(data::is_jpeg_name("x.JPEG"));
    EXPECT_TRUE(data::is_delimited_text_name("notes.TXT"));
    EXPECT_FALSE(data::is_delimited_text_name("csv"));
    // Only the last extension is cut, and a leading dot belongs to the name. There is no stem for
    // "..", for an empty final component, or for the byte 0xFF, which never occurs in valid UTF-8.
    const std::vector<std::pair<std::string, std::optional<std::string>>> stems{
        {"/d/roads.geo.json", "roads.geo"},
        {"/d/.hidden", ".hidden"},
        {"/d/plain", "plain"},
        {"/d/..", std::nullopt},
        {"/d/\xFF.csv", std::nullopt},
        {"/d/", std::nullopt},
    };
    for (const auto& [path, stem] : stems) EXPECT_EQ(data::file_stem(path), stem) << path;
}

TEST(AddPaths, GeodatabaseMembersAndDelimiters) {
    using Member = std::pair<std::string, std::optional<std::string>>;
    // The digits after the "a" must be hexadecimal, so the "g" in a0000000g rules that file out.
    // The folder comes back as the path spells it.
    const std::vector<Member> members{
        {"/d/p.GDB/a0000000F.gdbtable", "/d/p.GDB"}, {"/d/p.gdb/gdb", "/d/p.gdb"},
        {"/d/p.gdb/timestamps", "/d/p.gdb"},         {"/d/p.gdb/a0000000g.gdbtable", std::nullopt},
        {"/d/p.gdb/a00000001.txt", std::nullopt},    {"/d/p/a00000001.gdbtable", std::nullopt},
        {"a00000001.gdbtable", std::nullopt},
    };
    for (const auto& [path, folder] : members) EXPECT_EQ(data::gdb_folder_of(path), folder) << path;

    // The outer result says whether the option is valid, the inner optional whether one was given.
    EXPECT_EQ(*data::parse_delimiter_option(std::nullopt), std::nullopt);
    for (const char* tab : {"\t", "\\t", "tab"})
        EXPECT_EQ(*data::parse_delimiter_option(tab), '\t') << tab;
    EXPECT_EQ(*data::parse_delimiter_option(";"), ';');
    // The last entry is one character to a reader but two bytes in UTF-8.
    for (const char* bad : {"\"", "\n", "", "TAB", ";;", "\xC3\xA9"}) {
        auto r = data::parse_delimiter_option(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(),
                  "delimiter '" + std::string(bad) + "': give one character, such as ; or \\t");
    }
}

TEST(AddPaths, FoldersOnDisk) {
    tests::TempDir dir;
    std::filesystem::create_directories(dir.dir / "p.gdb");
    std::filesystem::create_directories(dir.dir / "z.zarr");
    EXPECT_FALSE(data::is_geodatabase((dir.dir / "p.gdb").string()));
    dir.put("p.gdb/a00000001.gdbtable", "x");
    EXPECT_TRUE(data::is_geodatabase((dir.dir / "p.gdb").string() + "/"));
    EXPECT_FALSE(data::is_zarr_store((dir.dir / "z.zarr").string()));
    dir.put("z.zarr/.zgroup", "{}");
    EXPECT_TRUE(data::is_zarr_store((dir.dir / "z.zarr").string()));
    dir.put("s.shp", "x");
    EXPECT_EQ(data::shx_record_count((dir.dir / "s.shp").string()), std::nullopt);
    // One byte short of the 100-byte header gives no count; the 124 bytes below give (124 - 100) /
    // 8 = 3 records.
    dir.put("s.shx", std::string(99, '\0'));
    EXPECT_EQ(data::shx_record_count((dir.dir / "s.shp").string()), std::nullopt);
    dir.put("s.shx", std::string(100 + 8 * 3, '\0'));
    EXPECT_EQ(data::shx_record_count((dir.dir / "s.shp").string()), 3u);
    // The index of a set named in other letter cases.
    dir.put("T.SHP", "x");
    dir.put("t.Shx", std::string(100 + 8 * 5, '\0'));
    EXPECT_EQ(data::shx_record_count((dir.dir / "T.SHP").string()), 5u);
}

}  // namespace
