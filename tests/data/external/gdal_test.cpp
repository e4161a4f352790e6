// What the two GDAL bridges share: routing by extension, the cache folder,
// key texts and entry names, expiry, the source check and the summary of a
// failed run.
#include "data/external/gdal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/io/paths.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::data {
namespace gdal_shared_test {

namespace fs = std::filesystem;
using tests::TempDir;

using tests::ScopedEnv;

// Moves the write time 24 * 31 = 744 hours into the past, which the expiry tests count on being
// beyond the age limit. The file has to exist first, since last_write_time throws on a missing
// path.
void make_old(const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
}

// Routing goes by the last ending of the last path component, in either case, and needs a name
// before the dot: "archive.tar.nc4" counts as nc4, while ".jp2" and "jp2" have no ending to go by.
TEST(GdalRouting, ExtensionTables) {
    struct Case {
        const char* path;
        bool raster;
        bool vector;
    };
    // In "dir.nc/file" the ending belongs to a folder above and must not count. A .gdb source is
    // itself a folder, so trailing separators of both kinds are dropped first: "roads.gdb//\\" is
    // still gdb. Endings with bytes that are not UTF-8 match nothing rather than failing.
    const Case cases[] = {
        {"Scene.JP2", true, false},     {"archive.tar.nc4", true, false},
        {"/data/dem.HGT", true, false}, {"x.dt2", true, false},
        {"c.NITF", true, false},        {".jp2", false, false},
        {"name.", false, false},        {"x.tif", false, false},
        {"jp2", false, false},          {"x.jp2\xff", false, false},
        {"x.\xff\xfe", false, false},   {"..", false, false},
        {"dir.nc/file", false, false},  {"roads.gdb\\", false, true},
        {"roads.gdb/", false, true},    {"roads.gdb//\\", false, true},
        {"x.GeoJSONL", false, true},    {"x.geojsons", false, true},
        {"x.geojson", false, false},    {".gdb", false, false},
        {"x.shp", false, false},
    };
    for (const auto& c : cases) {
        // Both questions are put to each path, so a row would also fail if the second bridge
        // claimed a path that belongs to the first.
        EXPECT_EQ(is_gdal_raster_path(c.path), c.raster) << c.path;
        EXPECT_EQ(is_gdal_vector_path(c.path), c.vector) << c.path;
    }
    // Every entry of both tables is routed.
    for (const char* ext :
         {"jp2",  "j2k",  "img", "hgt", "dem",  "dt0", "dt1", "dt2",  "nc",  "nc4",
          "hdf",  "hdf5", "h5",  "he5", "bil",  "bsq", "bip", "envi", "grd", "rst",
          "sdat", "kea",  "ers", "ntf", "nitf", "ecw", "sid", "gsb",  "bt",  "rsw"}) {
        EXPECT_TRUE(is_gdal_raster_path(std::string("f.") + ext)) << ext;
    }
    for (const char* ext : {"geojsonl", "geojsons", "dwg", "gdb", "tab", "osm", "gmt"})
        EXPECT_TRUE(is_gdal_vector_path(std::string("f.") + ext)) << ext;
}

// The folder is looked for in order: ORVELLA_GDAL_CACHE taken as it stands, then the user cache
// folder with "gdal" below it, then an error that the caller has to handle.
TEST(GdalCache, FolderFromVariableOrUserCache) {
    TempDir tmp;
    {
        ScopedEnv cache("ORVELLA_GDAL_CACHE", tmp.at("mine"));
        auto dir = gdal::cache_dir();
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, fs::path(tmp.at("mine")));
    }
    {
        // An empty value counts as no value. Taken literally it would give an empty path, and
        // entries would land in the current folder.
        ScopedEnv cache("ORVELLA_GDAL_CACHE", std::string());
        ScopedEnv user("ORVELLA_CACHE_DIR", tmp.at("user"));
        auto dir = gdal::cache_dir();
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, fs::path(tmp.at("user")) / "gdal");
    }
    {
        // The four variables have to be hidden together, because one left over from the outer
        // environment could still yield a folder and the error would not appear.
        ScopedEnv cache("ORVELLA_GDAL_CACHE", std::nullopt);
        ScopedEnv user("ORVELLA_CACHE_DIR", std::nullopt);
        ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        auto dir = gdal::cache_dir();
        ASSERT_FALSE(dir);
        EXPECT_EQ(dir.error().to_text(), "no cache folder for GDAL conversions");
    }
}

// The key is a list of lines without a final newline: a tag, the path, the variable, the crs and
// the two fingerprint numbers. Entry names come from a hash of this text, so changing one
// character of the layout turns existing entries into misses.
TEST(GdalCache, RasterKeyText) {
    // The second number is above 2^53, so a detour through a double would round its last digits.
    // The expected text wants them exact.
    const SourceFingerprint fp{1234, 1700000000123456789};
    EXPECT_EQ(gdal::raster_key_text("/data/x.nc", std::nullopt, std::nullopt, fp),
              "raster 2\n/data/x.nc\nNone\nNone\n1234\n1700000000123456789");
    // The variable name is trimmed, so "  tas " gives Some("tas") and stray spaces do not lead to
    // a second conversion of the same data.
    EXPECT_EQ(
        gdal::raster_key_text("/data/x.nc", std::string("  tas "), std::string("EPSG:4326"), fp),
        "raster 2\n/data/x.nc\nSome(\"tas\")\nSome(\"EPSG:4326\")\n1234\n1700000000123456789");
    // A blank request is none; the crs is written as given, escaped.
    EXPECT_EQ(gdal::raster_key_text("/d/x.nc", std::string(" \t"), std::string(" a\"b\\c\n"), fp),
              "raster 2\n/d/x.nc\nNone\nSome(\" a\\\"b\\\\c\\n\")\n1234\n1700000000123456789");
}

// This key has no tag line and holds the layer, the family name, the crs and the geometry type
// asked of ogr2ogr. A split layer therefore gets one entry per family.
TEST(GdalCache, VectorKeyText) {
    const SourceFingerprint fp{7, 9};
    EXPECT_EQ(gdal::vector_key_text("/d/a.gdb", "roads", std::string("lines"), std::nullopt,
                                    "MULTILINESTRING", fp),
              "/d/a.gdb\nroads\nSome(\"lines\")\nNone\nMULTILINESTRING\n7\n9");
    // Unlike the raster variable, the layer name keeps its spaces: "x" and " x " can be two layers
    // of one source and must not share an entry.
    EXPECT_EQ(gdal::vector_key_text("/d/a.tab", " x ", std::nullopt, std::string("EPSG:3857"),
                                    "PROMOTE_TO_MULTI", fp),
              "/d/a.tab\n x \nNone\nSome(\"EPSG:3857\")\nPROMOTE_TO_MULTI\n7\n9");
}

// Both directions matter: an unchanged source has to give the same key again or nothing would be
// found in the cache, and a touched source has to give another one or stale data would be served.
TEST(GdalCache, KeysOfChangedSourcesDiffer) {
    TempDir tmp;
    const fs::path src = tmp.put("a.nc", "abc");
    auto first = source_fingerprint(src);
    ASSERT_TRUE(first);
    const std::string key = gdal::raster_key_text(src, std::nullopt, std::nullopt, *first);
    auto again = source_fingerprint(src);
    ASSERT_TRUE(again);
    EXPECT_EQ(fnv1a_hex(gdal::raster_key_text(src, std::nullopt, std::nullopt, *again)),
              fnv1a_hex(key));
    // Sixteen hex digits is the length the expiry filters demand. A longer or shorter hash would
    // leave entries that are not recognised as the cache's own.
    EXPECT_EQ(fnv1a_hex(key).size(), 16u);
    // The content and its size of three bytes stay the same, so the write time alone has to change
    // the key. Five seconds is more than the step of file systems with coarse time stamps.
    fs::last_write_time(src, fs::last_write_time(src) + std::chrono::seconds(5));
    auto changed = source_fingerprint(src);
    ASSERT_TRUE(changed);
    EXPECT_NE(fnv1a_hex(gdal::raster_key_text(src, std::nullopt, std::nullopt, *changed)),
              fnv1a_hex(key));
}

// These filters decide which files may be deleted from a folder that can hold other things too. A
// name needs exactly sixteen hex digits and an ending of the right bridge, and a temporary name
// also needs a run of decimal digits in between.
TEST(GdalCache, ExpiryFilters) {
    struct Case {
        const char* name;
        bool raster;
        bool vector;
    };
    // Near misses make up the false rows: "0123456789abcdeg" has a letter that is not hex,
    // "0123456789abcde" has 15 digits, "0123456789abcdef0" has 17, and "12a4" is not a decimal
    // number.
    const Case cases[] = {
        {"0123456789abcdef.tif", true, false},
        {"0123456789ABCDEF.rkey", true, false},
        {"0123456789abcdef.123450007.tmp.tif", true, false},
        {"0123456789abcdef.tmp.tif", false, false},  // nothing between the dot and the ending
        {"0123456789abcdef.fgb", false, true},
        {"0123456789abcdef.key", false, true},
        {"0123456789abcdef.empty", false, true},
        {"0123456789abcdef.123450007.tmp.fgb", false, true},
        {"0123456789abcdef.12a4.tmp.fgb", false, false},
        {"0123456789abcdef.12a4.tmp.tif", false, false},  // not a process id and counter
        {"0123456789abcdef.x.1234.tmp.tif", false, false},
        {"0123456789abcdef.tmp.fgb", false, false},
        {"0123456789abcdef.png", false, false},
        {"0123456789abcdeg.tif", false, false},
        {"0123456789abcde.tif", false, false},
        {"0123456789abcdef0.tif", false, false},
        {"notes.txt", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gdal::is_raster_cache_file(c.name), c.raster) << c.name;
        EXPECT_EQ(gdal::is_vector_cache_file(c.name), c.vector) << c.name;
    }
}

TEST(GdalCache, ExpiresOldEntriesOfItsBridge) {
    TempDir tmp;
    const fs::path folder = tmp.dir / "deep" / "cache";
    fs::create_directories(folder);
    const std::vector<std::string> old_raster = {"0123456789abcdef.tif", "0123456789abcdef.rkey",
                                                 "0123456789abcdef.77770001.tmp.tif"};
    // Each of these stays for its own reason: two are not names of the cache, the .fgb belongs to
    // the vector bridge, and the last is a proper raster entry that is still recent.
    const std::vector<std::string> kept = {"notes.txt", "0123456789abcdef.png",
                                           "0123456789abcdef.fgb", "fedcba9876543210.tif"};
    for (const auto& n : old_raster) std::ofstream(folder / n) << "x";
    for (const auto& n : kept) std::ofstream(folder / n) << "x";
    // Ageing comes after the writing, because writing a file sets its time to now again.
    for (const auto& n : old_raster) make_old(folder / n);
    for (const auto& n : kept)
        if (n != "fedcba9876543210.tif") make_old(folder / n);  // a recent entry stays
    // The flag picks the filter: true removes raster names, false vector names. Both bridges can
    // then share one folder without deleting each other's entries.
    gdal::expire_entries(folder, true);
    for (const auto& n : old_raster) EXPECT_FALSE(fs::exists(folder / n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(folder / n)) << n;

    // The vector bridge expires its own names only.
    const fs::path other = tmp.dir / "vector";
    fs::create_directories(other);
    for (const char* n :
         {"0123456789abcdef.fgb", "0123456789abcdef.empty", "0123456789abcdef.tif"}) {
        std::ofstream(other / n) << "x";
        make_old(other / n);
    }
    gdal::expire_entries(other, false);
    EXPECT_FALSE(fs::exists(other / "0123456789abcdef.fgb"));
    EXPECT_FALSE(fs::exists(other / "0123456789abcdef.empty"));
    EXPECT_TRUE(fs::exists(other / "0123456789abcdef.tif"));
}

// The number in the middle is the process id followed by the counter, padded to four digits:
// process 1234 at step 42 gives "12340042". Two processes converting the same source thus write to
// different files.
TEST(GdalCache, TempNamesCarryProcessAndCounter) {
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(gdal::temp_name("0123456789abcdef", 0, ".tmp.tif"),
              "0123456789abcdef." + pid + "0000.tmp.tif");
    EXPECT_EQ(gdal::temp_name("0123456789abcdef", 42, ".tmp.fgb"),
              "0123456789abcdef." + pid + "0042.tmp.fgb");
    EXPECT_EQ(gdal::temp_name("0123456789abcdef", 9999, ".tmp.tif"),
              "0123456789abcdef." + pid + "9999.tmp.tif");
    // Four digits is the least width, not a limit. Step 10000 is written in full instead of
    // wrapping to 0000, which would reuse an earlier name.
    EXPECT_EQ(gdal::temp_name("0123456789abcdef", 10000, ".tmp.tif"),
              "0123456789abcdef." + pid + "10000.tmp.tif");
    // Names of the temporary files pass the expiry filters, so leftovers go.
    EXPECT_TRUE(gdal::is_raster_cache_file(gdal::temp_name("0123456789abcdef", 10000, ".tmp.tif")));
    EXPECT_TRUE(gdal::is_vector_cache_file(gdal::temp_name("0123456789abcdef", 3, ".tmp.fgb")));
    // Each bridge counts on its own, one step per conversion.
    const auto r = gdal::next_raster_counter();
    const auto v = gdal::next_vector_counter();
    // The counters last as long as the process and other tests may have moved them, so the check
    // is relative. With one counter for both bridges, the vector step taken in between would make
    // this r + 2.
    EXPECT_EQ(gdal::next_raster_counter(), r + 1);
    EXPECT_EQ(gdal::next_vector_counter(), v + 1);
}

// The check either gives back an absolute path or refuses, and the refusals differ in kind: a
// message for virtual paths and odd file types, an I/O error with the system's code for a missing
// file.
TEST(GdalSource, CheckedSource) {
    TempDir tmp;
    const fs::path file = tmp.put("a.img", "x");
    auto ok = gdal::checked_source(file);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, file);
    // Folders have to pass, since a .gdb source is one.
    auto folder = gdal::checked_source(tmp.dir);
    ASSERT_TRUE(folder);

    // A relative path is made absolute against the current folder.
    const fs::path cwd = fs::current_path();
    // The current folder belongs to the whole process. It is set back before the assertions,
    // because a failing ASSERT leaves the test at once and later tests would run in a folder that
    // is being removed.
    fs::current_path(tmp.dir);
    auto relative = gdal::checked_source("a.img");
    fs::current_path(cwd);
    ASSERT_TRUE(relative);
    EXPECT_EQ(*relative, tmp.dir / "a.img");

    auto vsi = gdal::checked_source("/vsicurl/http://example.com/x.tif");
    ASSERT_FALSE(vsi);
    EXPECT_EQ(vsi.error().to_text(),
              "/vsicurl/http://example.com/x.tif: GDAL virtual paths (/vsi…) aren't read");
    // The prefix is matched in either case, and before the file system is asked. Otherwise this
    // would come back as an I/O error for a missing file.
    auto vsi_case = gdal::checked_source("/VSIZIP/a.zip/x.tif");
    ASSERT_FALSE(vsi_case);
    EXPECT_EQ(vsi_case.error().kind(), DataError::Kind::Message);

    auto missing = gdal::checked_source(tmp.dir / "missing.img");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), DataError::Kind::Io);
    EXPECT_EQ(missing.error().code(), std::make_error_code(std::errc::no_such_file_or_directory));

    // A named pipe would keep a program waiting: refused.
    const fs::path fifo = tmp.dir / "pipe.img";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pipe = gdal::checked_source(fifo);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().to_text(), fifo.string() + " is not a regular file");
}

// Lines beginning with "ERROR" are collected up to three, without their carriage returns, and
// joined with a space, so "ERROR 7: d" is dropped as the fourth.
TEST(GdalFailure, ErrorLinesAndSummary) {
    const std::string out = "Warning 1: x\r\nERROR 1: a\r\nERROR 4: b\n\nERROR 6: c\nERROR 7: d\n";
    EXPECT_EQ(gdal::error_lines(out),
              (std::vector<std::string>{"ERROR 1: a", "ERROR 4: b", "ERROR 6: c"}));
    EXPECT_EQ(gdal::summary_lines(out), "ERROR 1: a ERROR 4: b ERROR 6: c");

    struct Case {
        std::string err;
        std::string summary;
    };
    // The summary falls back in steps: ERROR lines if there are some, else the first line that is
    // not blank with its spaces kept, else the given text. A byte that is not UTF-8 becomes
    // U+FFFD, so the message stays valid text.
    const Case cases[] = {
        {out, "ERROR 1: a ERROR 4: b ERROR 6: c"},
        {"error: lowercase", "error: lowercase"},
        {"\n   \n  first one  \nsecond\n", "  first one  "},
        {"warning\nERROR 3: last line without end", "ERROR 3: last line without end"},
        {"\n \t\n\r\n", "fallback"},
        {"", "fallback"},
        {"ERROR 1: bad \xff byte", "ERROR 1: bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gdal::failure_summary(base::text::as_bytes(c.err), "fallback"), c.summary)
            << c.err;
    }
    EXPECT_EQ(gdal::error_lines("error: lowercase"), std::vector<std::string>{});
    EXPECT_EQ(gdal::nonblank_lines("error: lowercase", 1),
              std::vector<std::string>{"error: lowercase"});
    // Blank lines do not use up the limit: with 2 allowed, "b" on the third line is still taken
    // and "c" is not.
    EXPECT_EQ(gdal::nonblank_lines("a\n\nb\nc", 2), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(gdal::summary_lines(" \n"), std::nullopt);
}

TEST(GdalFailure, ErrorTextsAreCapped) {
    const std::size_t cap = gdal::kMaxErrorText;
    // One huge error line: cut at the cap and marked.
    const std::string huge = "ERROR 1: " + std::string(10 * cap, 'x');
    const auto one = gdal::summary_lines(huge);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, huge.substr(0, cap) + "…");
    // A cut never splits a character: "é" across the cap goes whole.
    const std::string wide = "ERROR 1: " + std::string(cap - 10, 'a') + "éé";
    // "ERROR 1: " takes 9 bytes and the letters cap - 10, so the first "é" would fill bytes cap
    // and cap + 1. The cut steps back to cap - 1 bytes before the mark is added.
    const auto cut = gdal::summary_lines(wide);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), cap - 1 + std::string("…").size());
    EXPECT_TRUE(cut->ends_with("a…"));
    // Three long lines joined: the whole is capped, not each line.
    const std::string line(2000, 'e');
    const std::string three = "ERROR " + line + "\nERROR " + line + "\nERROR " + line + "\n";
    // Each line has 2006 bytes, so the join with two spaces has 3 * 2006 + 2 = 6020. The expected
    // size is one cap plus one mark, not three of each.
    const auto joined = gdal::summary_lines(three);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->size(), cap + std::string("…").size());
    // At the cap exactly nothing is cut.
    const std::string exact = "ERROR " + std::string(cap - 6, 'q');
    EXPECT_EQ(gdal::summary_lines(exact), exact);
    EXPECT_EQ(gdal::capped_error_text(exact), exact);
}

TEST(GdalPrograms, FoundInTheNamedFolderFirst) {
    TempDir tmp;
    const fs::path fake = tmp.dir / "ogrinfo";
    std::ofstream(fake) << "#!/bin/sh\nexit 0\n";
    fs::permissions(fake, fs::perms::owner_all);
    ScopedEnv bin("ORVELLA_GDAL_BIN", tmp.dir.string());
    // PATH names a folder that does not exist, so an installed GDAL cannot answer for the missing
    // ogr2ogr in the checks below.
    ScopedEnv path("PATH", tmp.at("nothing-here"));
    EXPECT_EQ(gdal::find("ogrinfo"), fake);
    EXPECT_FALSE(gdal::find("ogr2ogr"));
    // The vector bridge needs both programs, ogrinfo to list and ogr2ogr to convert, so one of
    // them alone does not count.
    EXPECT_FALSE(gdal::vector_programs_found());
    const fs::path other = tmp.dir / "ogr2ogr";
    std::ofstream(other) << "#!/bin/sh\nexit 0\n";
    fs::permissions(other, fs::perms::owner_all);
    // The same question now gets another answer, so the earlier "no" must not be remembered.
    EXPECT_TRUE(gdal::vector_programs_found());
}

}  // namespace gdal_shared_test
}  // namespace orvella::data
