// The file-name rules and their variants, each on the same awkward names: a
// parent folder, a hidden file, no full stop, trailing separators, a
// backslash and bytes that are not UTF-8.
#include "data/read/names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace names_test {

namespace od = orvella::data;
using Want = std::optional<std::string>;

// Turns an optional view or string into an owning Want, so results of different types compare with
// one table. No result and an empty string stay distinct.
template <class Got>
Want as_want(const Got& got) {
    if (!got) return std::nullopt;
    return std::string(*got);
}

struct Case {
    std::string_view path;
    Want want;
};

// The extension comes back in lower case. A leading full stop starts a hidden name rather than an
// extension, a full stop in a folder name does not count, and a closing one gives an empty
// extension, not none.
TEST(Names, NameExtension) {
    const Case cases[] = {
        {"a/b.SHP", "shp"},          {"..", std::nullopt},   {".hidden", std::nullopt},
        {"noext", std::nullopt},     {"dir/", std::nullopt}, {"a\\b.Tif", "tif"},
        {"x.\xff", std::nullopt},    {"a.b.c", "c"},         {"a.", ""},
        {"a.d/noext", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(od::name_extension(c.path), c.want) << c.path;
}

TEST(Names, FileNameAndFinalComponent) {
    struct Pair {
        std::string_view path;
        std::string_view file_name;  // after the last "/"
        std::string_view final;      // after the last "/" or "\\"
    };
    // The backslash row is where the two rules part: file_name_of keeps it as an ordinary
    // character, final_component splits there.
    const Pair cases[] = {
        {"a/b/c.txt", "c.txt", "c.txt"},
        {"a\\b.txt", "a\\b.txt", "b.txt"},
        {"dir/", "", ""},
        {"..", "..", ".."},
        {"noext", "noext", "noext"},
        {"x/\xff", "\xff", "\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(od::file_name_of(c.path), c.file_name) << c.path;
        EXPECT_EQ(od::final_component(c.path), c.final) << c.path;
    }
}

// The layer name always has a value and falls back to "layer" when the file name is empty or not
// UTF-8; the stem reports none instead.
TEST(Names, LayerNameAndStem) {
    struct Pair {
        std::string_view path;
        std::string_view layer;
        Want stem;
    };
    // For "a.\xff" the whole name is not UTF-8, so the layer falls back, yet the stem "a" is
    // readable by itself. Just the last extension goes: b.tar.gz leaves b.tar.
    const Pair cases[] = {
        {"a/roads.shp", "roads", "roads"},   {".hidden", ".hidden", ".hidden"},
        {"..", "..", std::nullopt},          {"dir/", "layer", std::nullopt},
        {"\xff.shp", "layer", std::nullopt}, {"a.\xff", "layer", "a"},
        {"a\\b.shp", "a\\b", "b"},           {"a/b.tar.gz", "b.tar", "b.tar"},
        {"noext", "noext", "noext"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(od::layer_name_of(c.path), c.layer) << c.path;
        EXPECT_EQ(od::file_stem(c.path), c.stem) << c.path;
    }
}

TEST(Names, LastPathComponent) {
    // Trailing separators and "." parts are skipped, so "a/./" gives "a", but a final ".." ends
    // the search with none.
    const Case cases[] = {
        {"a/b/", "b"},       {"a/b/.", "b"},       {"a/./", "a"},          {"/", std::nullopt},
        {".", std::nullopt}, {"..", std::nullopt}, {"a/..", std::nullopt}, {"", std::nullopt},
        {"a\\b", "a\\b"},    {"x/\xff", "\xff"},   {".hidden", ".hidden"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(as_want(od::last_path_component(c.path)), c.want) << c.path;
}

TEST(Names, ExtensionAsWritten) {
    // Case and odd bytes are kept here, unlike in name_extension. In ".." the last full stop has a
    // character before it, so the extension is empty rather than missing.
    const Case cases[] = {
        {"Roads.SHP", "SHP"},    {".shp", std::nullopt}, {"a.", ""},      {"..", ""},
        {"noext", std::nullopt}, {"a.\xff", "\xff"},     {"a\\b.c", "c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(as_want(od::extension_as_written(c.path)), c.want) << c.path;
}

TEST(Names, CompanionKey) {
    // Folder and stem are lowered and the extension dropped, so Roads.SHP and roads.dbf in one
    // folder share a key. An extension that is not UTF-8 stays in the key.
    const Case cases[] = {
        {"Dir/Roads.SHP", "dir/roads"}, {"a.\xff", "a.\xff"}, {"noext", "noext"},
        {".hidden", ".hidden"},         {"A\\B.Dbf", "a\\b"},
    };
    // Dereferencing want needs a value in every row of this table.
    for (const auto& c : cases) EXPECT_EQ(od::io::companion_key(c.path), *c.want) << c.path;
}

}  // namespace names_test
