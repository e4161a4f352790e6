/*
 * Checks how an item's text is read from command parameters or out of a zip package. Archives are
 * built in memory with the zip writer, then passed as Base64, as a file in a temporary folder or
 * directly as bytes. Each result is flattened to one string starting "text:" or "error:", so a
 * table row states success and failure in the same column. Damaged entries and symbolic links are
 * made by patching bytes in the central directory of a finished archive, which is what the offset
 * helper is for.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "data/zip/zip.hpp"
#include "engine/items.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;
namespace zip = data::zip;
using ItemBytes = std::vector<std::uint8_t>;

// Members are handed to the writer in the given order, which both the order cases and the header
// index used for patching rely on. A failed write marks the test as failed but doesn't stop it:
// the caller goes on with an empty byte vector.
ItemBytes item_files_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<zip::ZipMember> members;
    for (const auto& [name, content] : entries) members.push_back({name, tests::bytes_of(content)});
    auto out = zip::write_archive(members);
    EXPECT_TRUE(out) << out.error();
    return out.value_or(ItemBytes{});
}

std::string item_files_b64(const ItemBytes& bytes) {
    return base::base64_encode(bytes);
}
std::string item_files_b64(std::string_view text) {
    return base::base64_encode(text);
}

// The text or the error, for tables.
std::string item_files_outcome(const base::Result<std::string>& r) {
    // The prefix keeps a text that happens to read like an error message from matching an expected
    // error.
    return r ? "text:" + *r : "error:" + r.error();
}

// Offset of the i-th central header of an archive the writer made.
std::size_t item_files_central(const ItemBytes& z, int index) {
    // Zip stores its numbers with the lowest byte first.
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(z[at] | (z[at + 1] << 8) | (z[at + 2] << 16) |
                                          (z[at + 3] << 24));
    };
    // The end record is the last 22 bytes when the archive has no comment, and its field at offset
    // 16 holds where the central directory starts. A trailing comment would shift both.
    std::size_t h = u32(z.size() - 22 + 16);
    // A central header is 46 fixed bytes plus the name, whose length is at offset 28. Extra fields
    // and entry comments aren't counted, so this holds only for headers without them. With
    // "a.ovra" first (6 bytes), the second header starts 52 bytes after the first.
    for (int i = 0; i < index; ++i) h += 46 + (z[h + 28] | (z[h + 29] << 8));
    return h;
}

TEST(ItemsReadFileParam, SourcesAndTheirPrecedence) {
    tests::TempDir dir;
    const std::string on_disk = dir.put("layer.ovralyr", "{\"from\":\"path\"}").string();
    // The byte 0xFF can't occur anywhere in UTF-8, so the content is invalid from its first byte.
    const std::string not_utf8 = dir.put("bad.ovralyr", "\xFF\xFE{}").string();
    const std::string zipped = dir.put("p.ovrapkg", "").string();
    {
        const ItemBytes pkg =
            item_files_archive({{"World.ovramap", "{\"from\":\"package file\"}"}});
        std::filesystem::resize_file(zipped, 0);
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // out before the table reads the file. Binary mode keeps line-end bytes from being
        // translated.
        std::ofstream(zipped, std::ios::binary)
            .write(reinterpret_cast<const char*>(pkg.data()),
                   static_cast<std::streamsize>(pkg.size()));
    }
    const std::string missing = (dir.dir / "nowhere.ovralyr").string();
    // Each source holds a different "from" value, so the text that comes back tells which one was
    // read.
    const ItemBytes package =
        item_files_archive({{"README.txt", "x"}, {"maps/World.OVRA", "{\"from\":\"package\"}"}});

    struct Case {
        const char* what;
        json params;
        std::string expected;
    };
    // The order is data, then text, then path, and a value of the wrong type counts as absent
    // instead of failing. "ok" encodes to "b2s=", so "b2s" lacks its padding and "b2s g" has a
    // blank inside, while blanks at the ends are trimmed. Decoded data beginning "PK" is taken as
    // a package; the same letters in "text" are not.
    const std::vector<Case> cases = {
        {"not an object", json::array({"path"}), "error:path or text is required"},
        {"nothing usable", json{{"path", 3}, {"text", nullptr}}, "error:path or text is required"},
        {"data wins over path",
         json{{"data", item_files_b64("{\"from\":\"data\"}")}, {"path", on_disk}},
         "text:{\"from\":\"data\"}"},
        {"text wins over path", json{{"text", "T"}, {"path", on_disk}}, "text:T"},
        {"data that is no string is ignored", json{{"data", 12}, {"text", "T"}}, "text:T"},
        {"data that is no string, path used", json{{"data", 12}, {"path", on_disk}},
         "text:{\"from\":\"path\"}"},
        {"white space and line breaks at the ends",
         json{{"data", " \r\n" + item_files_b64("ok") + "\n\t"}}, "text:ok"},
        {"white space inside", json{{"data", "b2s g"}}, "error:data must be base64"},
        {"padding missing", json{{"data", "b2s"}}, "error:data must be base64"},
        {"bytes that are not UTF-8", json{{"data", item_files_b64("\xC3\x28")}},
         "error:not an Orvella file"},
        {"data holding a package", json{{"data", item_files_b64(package)}},
         "text:{\"from\":\"package\"}"},
        {"data starting PK but no zip", json{{"data", item_files_b64("PK not a zip")}},
         "error:not a zip archive (or a damaged one)"},
        {"data of one P is text", json{{"data", item_files_b64("P")}}, "text:P"},
        {"text starting PK stays text", json{{"text", "PK{}"}}, "text:PK{}"},
        {"path", json{{"path", on_disk}}, "text:{\"from\":\"path\"}"},
        {"path holding a package", json{{"path", zipped}}, "text:{\"from\":\"package file\"}"},
        {"path not UTF-8", json{{"path", not_utf8}},
         "error:" + not_utf8 + " isn't an Orvella file"},
        {"path missing", json{{"path", missing}},
         "error:" + missing + ": No such file or directory"},
        {"path a folder", json{{"path", dir.dir.string()}},
         "error:" + dir.dir.string() + " is not a regular file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(item_files_outcome(items::read_file_param(c.params)), c.expected) << c.what;
}

TEST(ItemsReadFileParam, FileSizeLimit) {
    tests::TempDir dir;
    // A sparse file one byte over the limit is refused by its size, unread.
    const auto big = dir.put("big.ovramap", "");
    // The size comes from the constant, so the test follows a changed limit.
    std::filesystem::resize_file(big, items::kMaxItemFileBytes + 1);
    EXPECT_EQ(item_files_outcome(items::read_file_param(json{{"path", big.string()}})),
              "error:the file is too large");
}

TEST(ItemsReadPackage, CandidatesAndOrder) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string expected;
    };
    // The first usable entry in archive order wins, be it project or map. The project extensions
    // match in any case, the map extension only in lower case. Names that reach outside don't fail
    // the package, the next candidate is taken, and ".." counts only as a whole path segment. The
    // one-letter contents show which entry was picked.
    const std::vector<Case> cases = {
        {"empty archive", {}, "error:the package holds no project or map"},
        {"only a read-me", {{"README.txt", "hi"}}, "error:the package holds no project or map"},
        {"project in a folder, upper case", {{"maps/World.OVRA", "P"}}, "text:P"},
        {"older project extension", {{"World.OvRaX", "X"}}, "text:X"},
        {"map document", {{"World.ovramap", "M"}}, "text:M"},
        {"map extension in capitals is no map",
         {{"World.OVRAMAP", "M"}, {"b.ovra", "P"}},
         "text:P"},
        {"folder named like a project", {{"World.ovra/", ""}, {"x.ovramap", "M"}}, "text:M"},
        {"map first, project second", {{"a.ovramap", "M"}, {"b.ovra", "P"}}, "text:M"},
        {"document not UTF-8", {{"a.ovra", "\xFF"}}, "error:the package's project is damaged"},
        // Names that reach outside the package are passed over.
        {"parent segment", {{"../up.ovra", "U"}, {"ok.ovra", "P"}}, "text:P"},
        {"inner parent segment", {{"a/../up.ovra", "U"}, {"ok.ovra", "P"}}, "text:P"},
        {"backslash parent segment", {{"a\\..\\up.ovra", "U"}, {"ok.ovra", "P"}}, "text:P"},
        {"absolute", {{"/etc/up.ovra", "U"}, {"ok.ovra", "P"}}, "text:P"},
        {"absolute with backslash", {{"\\up.ovra", "U"}, {"ok.ovra", "P"}}, "text:P"},
        {"drive letter", {{"C:up.ovra", "U"}, {"ok.ovra", "P"}}, "text:P"},
        {"dots inside a name are fine", {{"a..b.ovra", "D"}}, "text:D"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(item_files_outcome(items::read_package(item_files_archive(c.entries))),
                  c.expected)
            << c.what;
    }
}

TEST(ItemsReadPackage, EveryCandidateIsVerifiedAndLinksArePassedOver) {
    // A damaged second project fails the package, though the first would do.
    ItemBytes z = item_files_archive({{"a.ovra", "first"}, {"b.ovra", "second"}});
    // Offset 16 of a central header is the stored CRC-32. Flipping one bit makes it disagree with
    // the content while all sizes and offsets stay valid, so only the checksum test can fail.
    z[item_files_central(z, 1) + 16] ^= 1;
    EXPECT_EQ(item_files_outcome(items::read_package(z)),
              "error:b.ovra is damaged (checksum mismatch)");

    // A damaged entry nobody asked for does no harm.
    ItemBytes other = item_files_archive({{"notes.txt", "n"}, {"a.ovra", "P"}});
    other[item_files_central(other, 0) + 16] ^= 1;
    EXPECT_EQ(item_files_outcome(items::read_package(other)), "text:P");

    // A symbolic link stored by a Unix archiver is never read.
    ItemBytes link =
        item_files_archive({{"a.ovra", "/home/someone/private.ovra"}, {"b.ovra", "P"}});
    const std::size_t h = item_files_central(link, 0);
    // The high byte of "version made by" names the system whose attribute layout applies. The
    // external attributes start at offset 38, lowest byte first, so their high half is bytes 40
    // and 41, and 0xA1ED there is octal 120755, a symbolic link.
    link[h + 5] = 3;          // made by Unix
    link[h + 38 + 3] = 0xA1;  // mode 0120755 in the high half
    link[h + 38 + 2] = 0xED;
    EXPECT_EQ(item_files_outcome(items::read_package(link)), "text:P");
}

}  // namespace
}  // namespace orvella::engine
