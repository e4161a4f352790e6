/*
 * Tests the in-memory zip reader, the archive writer and the name filters. Most reader tests build
 * an archive with the writer, overwrite header fields at fixed offsets and compare the exact error
 * text, so the offset helpers depend on the writer adding no extra fields or comments. Writer
 * tests look at the raw header bytes, read the archive back, or hand it to the unzip tool. Random
 * data has fixed seeds, and repeated text is used where a deflated member is needed, because
 * several patches make sense only for one compression method.
 */
#include "data/zip/zip.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "testing.hpp"

namespace {

using orvella::data::zip::is_data_member;
using orvella::data::zip::is_kml_member;
using orvella::data::zip::is_workbook_part;
using orvella::data::zip::read_members;
using orvella::data::zip::write_archive;
using orvella::data::zip::ZipMember;
using Bytes = std::vector<std::uint8_t>;

// Budget for tests that are not about size; it equals the ceiling that the reader sets itself.
constexpr std::uint64_t kGiB = 1073741824ULL;
constexpr std::uint64_t kMiB = 1048576ULL;

using orvella::tests::bytes_of;

ZipMember member(std::string name, std::string_view content) {
    return ZipMember{std::move(name), bytes_of(content)};
}

std::uint32_t get32(const Bytes& b, std::size_t at) {
    // Zip fields are little-endian. The top byte is widened to unsigned before the shift, since
    // shifting it as an int could reach the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void set16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

Bytes archive_of(const std::vector<ZipMember>& members) {
    auto out = write_archive(members);
    EXPECT_TRUE(out.has_value());
    // A failed write is reported above and gives an empty archive here instead of reading a
    // missing value.
    return out.value_or(Bytes{});
}

// Position of the i-th central directory header of an archive this writer made
// (no extra fields or comments).
std::size_t central_header(const Bytes& zip, int index) {
    // The end record is the last 22 bytes and holds the directory's start at offset 16. A header
    // takes 46 bytes plus its name, whose length is at offset 28, so one for "d.csv" is 51 bytes
    // long.
    std::size_t h = get32(zip, zip.size() - 22 + 16);
    for (int i = 0; i < index; ++i) h += 46 + get16(zip, h + 28);
    return h;
}

bool take_all(std::string_view) {
    return true;
}

std::string read_error(const Bytes& zip, std::uint64_t budget = kGiB) {
    auto r = read_members(zip, budget, take_all);
    // Success becomes a marker string, so a read that wrongly passes shows up as a readable
    // mismatch.
    return r.has_value() ? std::string("<ok>") : r.error();
}

// Repeats an 18-byte line and cuts the excess: for 4000 bytes, 223 lines make 4014, which are then
// trimmed. Such text shrinks well, so the writer deflates it.
std::string repetitive(std::size_t n) {
    std::string s;
    while (s.size() < n) s += "name,value,amount\n";
    s.resize(n);
    return s;
}

TEST(ZipCrc, KnownCheckValues) {
    // This is the standard check value of CRC-32 for these nine digits.
    EXPECT_EQ(orvella::data::zip::crc32(bytes_of("123456789")), 0xCBF43926u);
    EXPECT_EQ(orvella::data::zip::crc32(Bytes{}), 0u);
}

TEST(ZipRead, NotAnArchive) {
    // One byte less than the smallest possible archive, a bare end record of 22 bytes.
    EXPECT_EQ(read_error(Bytes(21, 0)), "not a zip archive (or a damaged one)");
    EXPECT_EQ(read_error(bytes_of(std::string(300, 'x'))), "not a zip archive (or a damaged one)");
    // A signature farther from the end than the longest comment allows is not looked for.
    Bytes far = archive_of({});
    // The comment length is a 16-bit field, so 65,536 trailing bytes are one more than a comment
    // can have.
    far.resize(far.size() + 65536, 0);
    EXPECT_EQ(read_error(far), "not a zip archive (or a damaged one)");
}

TEST(ZipRead, BareEndRecordIsEmpty) {
    Bytes end = archive_of({});
    ASSERT_EQ(end.size(), 22u);
    auto r = read_members(end, kGiB, take_all);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->empty());
}

TEST(ZipRead, EndRecordFoundBeforeLongestComment) {
    Bytes zip = archive_of({member("a.csv", "x,y\n1,2\n")});
    // The last two bytes of the end record declare the comment's length, so they are set before
    // the comment is appended.
    set16(zip, zip.size() - 2, 65535);
    zip.resize(zip.size() + 65535, ' ');
    auto r = read_members(zip, kGiB, take_all);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].name, "a.csv");

    // A record-shaped run inside the comment, nearer the end, wins: it lists no members.
    Bytes fake = archive_of({});
    // The copied record declares no comment although 78 bytes follow it, and it is still accepted.
    // The search thus runs backwards from the end and does not ask that the record close the file.
    std::copy(fake.begin(), fake.end(), zip.end() - 100);
    auto r2 = read_members(zip, kGiB, take_all);
    ASSERT_TRUE(r2.has_value()) << r2.error();
    EXPECT_TRUE(r2->empty());
}

TEST(ZipRead, EntryCountAndDirectoryOffset) {
    Bytes zip = archive_of({member("a.csv", "1")});
    Bytes many = zip;
    // Offset 10 of the end record is the total entry count. The archive has a single header, so
    // the refusal rests on the declared number.
    set16(many, many.size() - 22 + 10, 65535);
    EXPECT_EQ(read_error(many), "the archive holds 65535 entries; at most 10000 can be read");
    Bytes past = zip;
    // Puts the start of the directory ten bytes past the end of the data.
    set32(past, past.size() - 22 + 16, static_cast<std::uint32_t>(past.size() + 10));
    EXPECT_EQ(read_error(past), "not a zip archive (or a damaged one)");
    // A name running past the end of the data.
    Bytes name_past = zip;
    set16(name_past, central_header(name_past, 0) + 28, 60000);
    EXPECT_EQ(read_error(name_past), "not a zip archive (or a damaged one)");
}

// One way to damage an archive: the patch gets the bytes and the position of the member's
// directory header, and the error is the full text expected.
struct DamageCase {
    const char* what;
    std::function<void(Bytes&, std::size_t /*central*/)> patch;
    const char* error;
};

TEST(ZipRead, DamageTable) {
    const std::string text = repetitive(4000);
    // The patches change directory fields: method at 10, checksum at 16, compressed size at 20,
    // uncompressed size at 24 and local header position at 42. The two size cases differ in their
    // message: declared as 3999 bytes, the 4000-byte text overruns its limit and is plain damage,
    // while declared as 4001 it ends early and is reported as a wrong size.
    const std::vector<DamageCase> cases = {
        {"zip64 marker size", [](Bytes& z, std::size_t h) { set32(z, h + 24, 0xFFFFFFFFu); },
         "d.csv is too large"},
        {"method 12", [](Bytes& z, std::size_t h) { set16(z, h + 10, 12); },
         "d.csv uses an unsupported compression (12)"},
        {"aes method 99", [](Bytes& z, std::size_t h) { set16(z, h + 10, 99); },
         "d.csv uses an unsupported compression (99)"},
        {"inflates one byte past",
         [](Bytes& z, std::size_t h) { set32(z, h + 24, get32(z, h + 24) - 1); },
         "d.csv is damaged"},
        {"inflates one byte short",
         [](Bytes& z, std::size_t h) { set32(z, h + 24, get32(z, h + 24) + 1); },
         "d.csv is damaged (wrong size)"},
        {"checksum", [](Bytes& z, std::size_t h) { set32(z, h + 16, get32(z, h + 16) ^ 1u); },
         "d.csv is damaged (checksum mismatch)"},
        {"stored read as deflate",
         [](Bytes& z, std::size_t h) {
             // Garbage where a deflate stream should be: block type 3 is invalid.
             const std::size_t local = get32(z, h + 42);
             // The data begins after the 30-byte local header and the five bytes of "d.csv".
             z[local + 30 + 5] = 0xFF;
         },
         "d.csv is damaged"},
        {"truncated stream",
         [](Bytes& z, std::size_t h) { set32(z, h + 20, get32(z, h + 20) / 2); },
         "d.csv is damaged"},
        {"local header past end",
         [](Bytes& z, std::size_t h) {
             // Fewer than the 30 bytes of a local header are left at this position.
             set32(z, h + 42, static_cast<std::uint32_t>(z.size() - 10));
         },
         "not a zip archive (or a damaged one)"},
        {"data past end",
         [](Bytes& z, std::size_t h) { set32(z, h + 20, static_cast<std::uint32_t>(z.size())); },
         "not a zip archive (or a damaged one)"},
    };
    for (const auto& c : cases) {
        // A fresh archive for each case keeps the damage from adding up.
        Bytes zip = archive_of({member("d.csv", text)});
        const std::size_t h = central_header(zip, 0);
        ASSERT_EQ(get16(zip, h + 10), 8) << "fixture must be deflated";
        c.patch(zip, h);
        EXPECT_EQ(read_error(zip), c.error) << c.what;
    }
}

TEST(ZipRead, StoredMemberWithDifferingSizes) {
    Bytes zip = archive_of({member("s.csv", "")});
    // An empty member is stored, not deflated, so its two sizes must agree. Declaring one byte
    // over no data breaks that rule.
    const std::size_t h = central_header(zip, 0);
    ASSERT_EQ(get16(zip, h + 10), 0);
    set32(zip, h + 24, 1);
    EXPECT_EQ(read_error(zip), "s.csv is damaged (wrong size)");
}

TEST(ZipRead, BudgetCountsDeclaredSizes) {
    Bytes big(200 * kMiB, 0);
    Bytes zip = archive_of({ZipMember{"one.csv", big}, member("two.csv", "small")});
    // The second member really holds five bytes but now declares 200 MiB. Together with the first
    // that makes 400 MiB against a budget of 256, so the declared sizes are added up across
    // members, and the error names the one that goes over.
    const std::size_t h2 = central_header(zip, 1);
    set32(zip, h2 + 24, static_cast<std::uint32_t>(200 * kMiB));
    EXPECT_EQ(read_error(zip, 256 * kMiB), "two.csv is too large");
    // The budget is capped at 1 GiB whatever the caller passes.
    Bytes one = archive_of({member("x.csv", "abc")});
    // The member declares one byte more than 1 GiB, so the largest possible budget does not help.
    set32(one, central_header(one, 0) + 24, static_cast<std::uint32_t>(kGiB + 1));
    EXPECT_EQ(read_error(one, ~0ULL), "x.csv is too large");
    // The budget applies to a single small member too: four bytes do not fit into three.
    EXPECT_EQ(read_error(archive_of({member("y.csv", "abcd")}), 3), "y.csv is too large");
}

TEST(ZipRead, FoldersAndFilteredMembersAreSkipped) {
    Bytes zip = archive_of({member("data/", ""), member("data/a.shp", "shape"),
                            member("notes.md", "n"), member("data/a.dbf", "table")});
    // Damage the refused member's local header: it is never looked at.
    set32(zip, central_header(zip, 2) + 42, 0xFFFFFF00u);
    // A wrong local signature of a kept member does not matter either.
    zip[get32(zip, central_header(zip, 3) + 42)] = 'Q';
    // This filter also accepts "data/", yet two members come back, so folder records are dropped
    // whatever the filter says.
    auto r = read_members(zip, kGiB, [](std::string_view n) { return n.starts_with("data"); });
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], member("data/a.shp", "shape"));
    EXPECT_EQ((*r)[1], member("data/a.dbf", "table"));
}

TEST(ZipRead, DuplicatesAndLegacyNames) {
    // The byte 0xE9 alone is not valid UTF-8, so the name comes back with U+FFFD, the bytes EF BF
    // BD, in its place. Members with the same name are both kept, in archive order.
    Bytes zip = archive_of({member("same.csv", "1"), member(std::string("caf\xE9.csv"), "2"),
                            member("same.csv", "3")});
    auto r = read_members(zip, kGiB, take_all);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[1].name, "caf\xEF\xBF\xBD.csv");
    EXPECT_EQ((*r)[0].name, "same.csv");
    EXPECT_EQ((*r)[2].bytes, bytes_of("3"));
}

// A file that cannot be opened gives an empty result, which the caller must check.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An archive made by Info-ZIP's zip: extra fields, a folder record, macOS
// resource files, a note and an archive comment.
TEST(ZipRead, ForeignArchiveWithDataFilter) {
    const Bytes zip = read_file(std::string(ORVELLA_TEST_DATA) + "/zip/parcels.zip");
    ASSERT_FALSE(zip.empty());
    // The filter keeps the table and its projection file. The unfiltered read further down gives
    // four members, and the folder record is not among them.
    auto r = read_members(zip, kGiB, is_data_member);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].name, "parcels.csv");
    EXPECT_EQ((*r)[0].bytes.size(), 3906u);
    EXPECT_EQ(std::string((*r)[0].bytes.begin(), (*r)[0].bytes.begin() + 15), "0,parcel 0,0.0\n");
    EXPECT_EQ((*r)[1], member("parcels.prj", "GEOGCS[\"WGS 84\"]"));
    auto all = read_members(zip, kGiB, take_all);
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_EQ(all->size(), 4u);
}

// Info-ZIP's unzip must accept what the writer makes.
TEST(ZipWrite, PeerUnzipTestsTheArchive) {
    // The exit status of the shell lookup tells whether the tool exists; without it there is
    // nothing to compare with.
    if (std::system("command -v unzip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unzip is not installed";
    std::mt19937 rng(3);
    Bytes noise(2000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    // The four members cover deflated and stored data, an empty file and a name outside ASCII.
    const Bytes zip =
        archive_of({member("a/roads.csv", repetitive(10000)), ZipMember{"noise.bin", noise},
                    member("empty.txt", ""), member("caf\xC3\xA9.kml", "<kml/>")});
    // The process id in the name keeps test processes running at the same time from writing the
    // same file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("zip_peer_" + std::to_string(::getpid()) + ".zip");
    {
        // The enclosing block closes the stream, so the data is flushed before unzip opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(zip.data()),
                  static_cast<std::streamsize>(zip.size()));
    }
    // The -t option makes unzip check the stored checksums without extracting. The file is removed
    // before the result is judged, so a failure leaves nothing behind.
    const int rc = std::system(("unzip -tqq '" + path.string() + "' >/dev/null 2>&1").c_str());
    std::filesystem::remove(path);
    EXPECT_EQ(rc, 0);
}

TEST(ZipFilters, DataMembers) {
    // The last path component decides, after either kind of slash, and the extension is matched
    // without regard to case. A plain .pbf is refused while .osm.pbf is taken, and a bare ".shp"
    // has no stem and does not count. Files under __MACOSX or starting with "._" are refused even
    // with a known extension, and the dot in "dir.v2" belongs to the folder.
    const std::vector<std::pair<const char*, bool>> table = {
        {"Roads.SHP", true},
        {"a/b/parcels.GeoJSON", true},
        {"Berlin.osm.pbf", true},
        {"x.shx", true},
        {"x.DBF", true},
        {"x.prj", true},
        {"x.cpg", true},
        {"x.mid", true},
        {"x.mif", true},
        {"book.xlsx", true},
        {"w\\y.topojson", true},
        {"cloud.LAZ", true},
        {"__MACOSX/x.shp", false},
        {"maps/._x.shp", false},
        {"inner.zip", false},
        {"readme.txt", false},
        {"tiles.pbf", false},
        {"LICENSE", false},
        {".shp", false},
        {"dir/..", false},
        {"a.", false},
        {"photo.jpg", false},
        {"a/__MACOSX", false},
        {"dir.v2\\noext", false},
    };
    for (const auto& [name, want] : table) EXPECT_EQ(is_data_member(name), want) << name;
}

TEST(ZipFilters, KmlAndWorkbook) {
    EXPECT_TRUE(is_kml_member("Doc.KML"));
    EXPECT_TRUE(is_kml_member("files/doc.kml"));
    EXPECT_FALSE(is_kml_member("doc.kmz"));
    EXPECT_TRUE(is_workbook_part("xl/workbook.xml"));
    EXPECT_TRUE(is_workbook_part("xl/worksheets/sheet1.bin"));
    // Unlike the KML filter, this one respects letter case.
    EXPECT_FALSE(is_workbook_part("sheet1.XML"));
    EXPECT_FALSE(is_workbook_part("XL/WORKBOOK.XML"));
    // The final extension counts, so ".xml" in the middle of a name is not enough.
    EXPECT_FALSE(is_workbook_part("[Content_Types].xml.rels"));
}

TEST(ZipWrite, EmptyListIsEndRecordOnly) {
    Bytes zip = archive_of({});
    // The four signature bytes are followed by 18 zeros: no entries, an empty directory at offset
    // 0 and no comment.
    const Bytes want = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(zip, want);
}

TEST(ZipWrite, HeaderLayout) {
    Bytes zip = archive_of({member("empty", ""), member("rep.txt", repetitive(3000))});
    // The empty member is stored with zero sizes and CRC.
    EXPECT_EQ(get32(zip, 0), 0x04034B50u);
    // Version 2.0 of the format, written as 20, is what deflate needs.
    EXPECT_EQ(get16(zip, 4), 20);
    // Bit 11 of the flags says that names are in UTF-8.
    EXPECT_EQ(get16(zip, 6), 0x0800);
    EXPECT_EQ(get16(zip, 8), 0);
    EXPECT_EQ(get16(zip, 10), 0);
    // The date field packs year since 1980, month and day: 0x0021 is 1 times 32 plus 1, which is 1
    // January 1980. A fixed date keeps the output the same from run to run.
    EXPECT_EQ(get16(zip, 12), 0x0021);
    EXPECT_EQ(get32(zip, 14), 0u);
    EXPECT_EQ(get32(zip, 18), 0u);
    EXPECT_EQ(get32(zip, 22), 0u);
    EXPECT_EQ(get16(zip, 26), 5);
    // There is no extra field, and with no data either the next header starts at 30 + 5 = 35.
    EXPECT_EQ(get16(zip, 28), 0);
    // The second follows right after the first's name and is deflated.
    const std::size_t second = 30 + 5;
    EXPECT_EQ(get32(zip, second), 0x04034B50u);
    EXPECT_EQ(get16(zip, second + 8), 8);
    // The compressed size must be below the 3000 bytes of text, which offset 22 still declares.
    EXPECT_LT(get32(zip, second + 18), 3000u);
    EXPECT_EQ(get32(zip, second + 22), 3000u);
    // Central directory and end record.
    const std::size_t end = zip.size() - 22;
    const std::size_t dir = get32(zip, end + 16);
    EXPECT_EQ(get16(zip, end + 8), 2);
    EXPECT_EQ(get16(zip, end + 10), 2);
    // The directory runs right up to the end record, with nothing between them.
    EXPECT_EQ(get32(zip, end + 12), end - dir);
    const std::size_t h1 = central_header(zip, 1);
    EXPECT_EQ(get32(zip, h1), 0x02014B50u);
    // The high byte of this field names the host system; it is zero here, so the mode bits that
    // mark Unix links do not apply to archives from this writer.
    EXPECT_EQ(get16(zip, h1 + 4), 20);
    EXPECT_EQ(get16(zip, h1 + 8), 0x0800);
    EXPECT_EQ(get16(zip, h1 + 10), 8);
    // The checksum and the position in the directory must agree with the local header they
    // describe.
    EXPECT_EQ(get32(zip, h1 + 16), get32(zip, second + 14));
    EXPECT_EQ(get32(zip, h1 + 42), second);
}

TEST(ZipWrite, RandomStoredRepetitiveDeflatedDeterministic) {
    std::mt19937 rng(7);
    Bytes noise(5000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    const std::vector<ZipMember> members = {ZipMember{"noise.bin", noise},
                                            member("text.csv", repetitive(5000))};
    Bytes a = archive_of(members);
    // Deflate would not make the random bytes smaller, so they are stored, while the text is
    // deflated.
    EXPECT_EQ(get16(a, 8), 0);
    EXPECT_EQ(get16(a, central_header(a, 1) + 10), 8);
    // Writing the same members again must give identical bytes.
    EXPECT_EQ(a, archive_of(members));
}

TEST(ZipWrite, MemberCountLimit) {
    // The count field has 16 bits, so 65,535 entries are the most it can hold. Equal names do not
    // matter to the writer.
    std::vector<ZipMember> members(65535, ZipMember{"m", {}});
    auto ok = write_archive(members);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(get16(*ok, ok->size() - 22 + 10), 65535);
    members.push_back(ZipMember{"m", {}});
    auto too_many = write_archive(members);
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error(), "the archive is too large for a zip file");
    // The name length is a 16-bit field too, and 65,536 is one too many.
    auto long_name = write_archive({ZipMember{std::string(65536, 'n'), {}}});
    ASSERT_FALSE(long_name.has_value());
    EXPECT_EQ(long_name.error(), "the archive is too large for a zip file");
}

TEST(ZipWrite, RoundTripThroughReader) {
    std::mt19937 rng(11);
    std::vector<ZipMember> members;
    for (int i = 0; i < 300; ++i) {
        // Sizes run from 0 to 2999, so the set can include empty members.
        Bytes b(rng() % 3000);
        // Every third member is random and the others repeat "abcab", which mixes stored and
        // deflated data in one archive.
        const bool noisy = i % 3 == 0;
        for (std::size_t k = 0; k < b.size(); ++k)
            b[k] = static_cast<std::uint8_t>(noisy ? rng() : "abcab"[k % 5]);
        // The number wraps at 250, so the last 50 of the 300 members reuse the names m0 to m49.
        members.push_back(
            ZipMember{"dir/m" + std::to_string(i % 250) + "\xC3\xA9.dat", std::move(b)});
    }
    Bytes zip = archive_of(members);
    auto back = read_members(zip, kGiB, take_all);
    ASSERT_TRUE(back.has_value()) << back.error();
    // Compares names, bytes and order, duplicates included.
    EXPECT_EQ(*back, members);
}

// Marks the i-th central header as written by a Unix archiver with the mode
// `mode` (type and permission bits).
void set_unix_mode(Bytes& zip, int index, std::uint32_t mode) {
    const std::size_t h = central_header(zip, index);
    // The high byte 3 stands for Unix and the low byte 20 is the format version.
    set16(zip, h + 4, static_cast<std::uint16_t>((3u << 8) | 20u));
    // Unix archivers keep the mode in the upper 16 bits of the external attributes.
    set32(zip, h + 38, mode << 16);
}

TEST(ZipEntries, FilterSeesLinksStoredByUnixArchivers) {
    struct Case {
        const char* what;
        std::uint16_t made_by;
        std::uint32_t mode;
        bool is_link;
    };
    // A link needs both the Unix host byte and the exact file type. The type is the part under the
    // mask 0170000: 0120777 gives 0120000, a link, while 0140777 gives 0140000, a socket.
    const std::vector<Case> cases = {
        {"unix symbolic link", (3u << 8) | 20u, 0120777, true},
        {"unix regular file", (3u << 8) | 20u, 0100644, false},
        {"unix folder bits", (3u << 8) | 20u, 0040755, false},
        // The same bits from an MS-DOS host mean nothing.
        {"link bits from MS-DOS", 20u, 0120777, false},
        // Socket bits share the link's top bits but are another type.
        {"unix socket", (3u << 8) | 20u, 0140777, false},
    };
    for (const auto& c : cases) {
        Bytes zip = archive_of({member("a.txt", "target/elsewhere")});
        const std::size_t h = central_header(zip, 0);
        set16(zip, h + 4, c.made_by);
        set32(zip, h + 38, c.mode << 16);
        std::vector<std::pair<std::string, bool>> seen;
        // The filter records what it is shown before it refuses links, so the test can tell an
        // entry that was offered and declined from one that was not offered.
        auto r = orvella::data::zip::read_entries(
            zip, kGiB, [&](const orvella::data::zip::EntryInfo& e) {
                seen.emplace_back(std::string(e.name), e.is_link);
                return !e.is_link;
            });
        ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"a.txt", c.is_link}}))
            << c.what;
        EXPECT_EQ(r->size(), c.is_link ? 0u : 1u) << c.what;
    }
}

TEST(ZipEntries, NameFiltersStillSeeLinksAsMembers) {
    // Callers with a name-only filter read what they read before.
    Bytes zip = archive_of({member("a.csv", "1"), member("b.csv", "2")});
    // The first member now looks like a Unix link, but a filter that gets just the name cannot
    // tell, and both members are read.
    set_unix_mode(zip, 0, 0120777);
    auto r = read_members(zip, kGiB, take_all);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->size(), 2u);
}

TEST(ZipEntries, CommentAndEntryCountLimitsAreExact) {
    // The longest comment is found; one byte of trailing data more and the
    // end record is out of the window.
    Bytes zip = archive_of({member("a.csv", "1")});
    set16(zip, zip.size() - 2, 65535);
    zip.resize(zip.size() + 65535, ' ');
    EXPECT_EQ(read_error(zip), "<ok>");
    zip.push_back(' ');
    EXPECT_EQ(read_error(zip), "not a zip archive (or a damaged one)");

    std::vector<ZipMember> many;
    // Empty members keep the archive small; it is the number of entries that matters here.
    for (int i = 0; i < 10000; ++i) many.push_back(member("m" + std::to_string(i) + ".txt", ""));
    Bytes full = archive_of(many);
    auto r = read_members(full, kGiB, take_all);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->size(), 10000u);
    // The writer still accepts this count, so the refusal comes from the reader's own limit.
    many.push_back(member("one-more.txt", ""));
    EXPECT_EQ(read_error(archive_of(many)),
              "the archive holds 10001 entries; at most 10000 can be read");
}

}  // namespace
