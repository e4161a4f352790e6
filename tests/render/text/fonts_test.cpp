/*
 * Checks font discovery, parsing and selection against font data built byte by byte in memory.
 * Small encoders produce big-endian fields, which are assembled into name and OS/2 tables, then
 * into single faces or collections. Parser tests pass those bytes straight in or through a
 * temporary file, while folder, catalog and cache tests lay out whole directory trees first. Where
 * real font data is required, the built-in font is padded with zeros, so the byte count of a
 * loaded font reveals which file was chosen. Nearly all state is local to a test; the exception is
 * the process-wide sets and catalog, which depend on an environment variable being set before they
 * are used.
 */
#include "render/text/fonts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "render/text/fonts_internal.hpp"
#include "temp_dir.hpp"

namespace orvella::render::fonts {
namespace fonts_test_ {

namespace fs = std::filesystem;

// Writes the high byte first, as font tables store numbers: 0x0409 becomes the bytes 04 09.
// Anything above 16 bits is cut off, so callers must keep counts, lengths and offsets at or below
// 65535.
std::string be16(int v) {
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
// Splits the value into two 16-bit halves, high half first, so 0x00010000 becomes 00 01 00 00.
std::string be32(std::uint32_t v) {
    return be16(static_cast<int>(v >> 16)) + be16(static_cast<int>(v & 0xFFFF));
}

// Encodes one code unit at a time without checking surrogates. A valid pair comes out as four
// bytes, and a lone surrogate passes through unchanged, which the cleaning test relies on.
std::string utf16(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) out += be16(c);
    return out;
}

// One entry of a name table before layout. The numbers are written as 16-bit fields; the length
// and offset are not kept here, because name_table derives them from the bytes.
struct NameRecord {
    int platform, encoding, language, id;
    std::string bytes;  // already encoded
};

// Platform 3 with encoding 1 means Windows with UTF-16 text, and 0x0409 is US English, the
// language the ranking test places highest among Windows names.
NameRecord win(int id, std::u16string_view text, int language = 0x0409) {
    return {3, 1, language, id, utf16(text)};
}
// Platform 1 with language 0 is Macintosh English, one byte per character. The text is stored
// without conversion, so a test can put in a raw high byte such as 0xE9.
NameRecord mac(int id, std::string text, int language = 0) {
    return {1, 0, language, id, std::move(text)};
}

// Lays out a 6-byte header, then 12 bytes for each record, then the strings. With two records the
// header gives 6 + 24 = 30 as the start of the strings.
std::string name_table(const std::vector<NameRecord>& records) {
    std::string head = be16(0) + be16(static_cast<int>(records.size())) +
                       be16(static_cast<int>(6 + 12 * records.size()));
    std::string storage;
    // String offsets count from the start of the string storage, not of the table, so the offset
    // must be taken before the record's own bytes are appended. The first record gets offset 0 and
    // the second gets the length of the first string.
    for (const NameRecord& r : records) {
        head += be16(r.platform) + be16(r.encoding) + be16(r.language) + be16(r.id) +
                be16(static_cast<int>(r.bytes.size())) + be16(static_cast<int>(storage.size()));
        storage += r.bytes;
    }
    return head + storage;
}

// An OS/2 table of `length` bytes with the weight at byte 4 and fsSelection at
// byte 62 (when long enough).
std::string os2_table(int weight, int fs_selection, std::size_t length = 78) {
    // The buffer is never shorter than 64 bytes, so both replacements land inside it; the cut to
    // the wanted length comes last. A length of 5 therefore keeps just the first byte of the
    // weight, and 63 keeps just the first byte of fsSelection.
    std::string t(std::max<std::size_t>(length, 64), '\0');
    t.replace(4, 2, be16(weight));
    t.replace(62, 2, be16(fs_selection));
    return t.substr(0, length);
}

using Tables = std::vector<std::pair<std::string, std::string>>;

// A face's table directory and tables, placed at `base` in its file.
std::string sfnt(const Tables& tables, std::uint32_t base = 0) {
    // The header takes 12 bytes and each directory entry 16. Tags must be exactly four characters
    // to keep the entries aligned. Checksums are written as zero, tables stay in the given order,
    // and no padding is added between them.
    std::string out =
        be32(0x00010000) + be16(static_cast<int>(tables.size())) + be16(0) + be16(0) + be16(0);
    // Table offsets count from the start of the file even when the face sits further in, hence the
    // base. Two tables at base 100 put the first table at 100 + 12 + 32 = 144.
    std::uint32_t at = base + 12 + 16 * static_cast<std::uint32_t>(tables.size());
    std::string data;
    for (const auto& [tag, bytes] : tables) {
        out += tag + be32(0) + be32(at + static_cast<std::uint32_t>(data.size())) +
               be32(static_cast<std::uint32_t>(bytes.size()));
        data += bytes;
    }
    return out + data;
}

// A face with family (ID 1), optional typographic family (ID 16) and
// subfamily (ID 2), and an OS/2 table.
Tables face_tables(std::u16string_view family, int weight, bool italic,
                   std::u16string_view typographic = u"",
                   std::u16string_view subfamily = u"Regular") {
    // IDs 1 and 2 are written every time. ID 16 is left out when no typographic name is given, so
    // the face truly lacks that record instead of having an empty one.
    std::vector<NameRecord> names{win(1, family), win(2, subfamily)};
    if (!typographic.empty()) names.push_back(win(16, typographic));
    return {{"name", name_table(names)}, {"OS/2", os2_table(weight, italic ? 1 : 0)}};
}

// A collection declaring `declared` faces, holding the given ones.
std::string collection(const std::vector<Tables>& faces, std::uint32_t declared) {
    // The declared count goes into the header alone, while the offset list has one entry for each
    // face really given. Passing a larger count yields a collection that promises more faces than
    // it holds.
    std::string out = "ttcf" + be32(0x00010000) + be32(declared);
    // Faces begin after the 12-byte header and 4 bytes for each offset: 100 faces put the first
    // one at 412. The same position is passed to sfnt as its base, so the table offsets inside the
    // face agree with the collection's list.
    std::uint32_t at = 12 + 4 * static_cast<std::uint32_t>(faces.size());
    std::string body;
    for (const Tables& t : faces) {
        out += be32(at + static_cast<std::uint32_t>(body.size()));
        body += sfnt(t, at + static_cast<std::uint32_t>(body.size()));
    }
    return out + body;
}

// Copies the bytes into a string so that they can be padded and written like the hand-made fonts.
std::string builtin_text() {
    const FontBytes b = builtin_font();
    return std::string(b->begin(), b->end());
}

// The built-in font with `pad` zero bytes after it: a valid font whose size
// tells the copies apart.
std::string font_variant(std::size_t pad) {
    return builtin_text() + std::string(pad, '\0');
}

// Creates missing parent folders and replaces any earlier content. The stream is a temporary, so
// the file is flushed and closed before the function returns and can be opened again at once.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A valid font followed by zeros up to `size` bytes, sparse on the disk.
void write_sparse_font(const fs::path& path, std::uint64_t size) {
    write_file(path, builtin_text());
    // Growing a file with truncate adds a hole that reads as zeros, so files of tens of megabytes
    // take little disk space. A failed assertion here leaves this helper, not the calling test.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// Keeps the catalog's own order, so comparing the result also checks how the families are sorted.
std::vector<std::string> family_names(const SystemFontCatalog& c) {
    std::vector<std::string> out;
    for (const auto& f : c.families) out.push_back(f.name);
    return out;
}

// Matches the exact spelling, unlike find_in_catalog, so a test also proves which spelling was
// kept. The pointer refers into the catalog and is valid only while that catalog lives unchanged.
const FontFamilyEntry* family(const SystemFontCatalog& c, std::string_view name) {
    for (const auto& f : c.families) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// read_face_info works on an open descriptor and an offset, so the bytes have to go through a real
// file. The result is held in a local variable so that the descriptor can be closed before
// returning.
std::optional<FaceInfo> info_of(const std::string& bytes, std::uint64_t offset = 0) {
    orvella::tests::TempDir dir;
    const fs::path p = dir.put("face.ttf", bytes);
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto info = read_face_info(fd, offset);
    ::close(fd);
    return info;
}

std::optional<std::string> name_of(const std::vector<NameRecord>& records, int id) {
    // The table must stay in a named variable, because name_string is handed a view of its bytes
    // and not a copy.
    const std::string t = name_table(records);
    return name_string({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()},
                       static_cast<std::uint16_t>(id));
}

// ---------------------------------------------------------------------------

TEST(FontsFamily, TextForms) {
    // Five spellings are accepted and matched exactly. Neither other capitals, as in "SERIF" or
    // "Sans-serif", nor a leading space is forgiven.
    const struct {
        const char* text;
        std::optional<FontFamily> expected;
    } cases[] = {
        {"Sans", FontFamily::Sans},       {"sans", FontFamily::Sans},
        {"sans-serif", FontFamily::Sans}, {"Serif", FontFamily::Serif},
        {"serif", FontFamily::Serif},     {"SERIF", std::nullopt},
        {" Sans", std::nullopt},          {"", std::nullopt},
        {"Sans-serif", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parse_font_family(c.text);
        // Must be a fatal check: if just one side held a value, the lines below would read a value
        // or an error that is not there.
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if (r) {
            EXPECT_EQ(*r, *c.expected);
        } else {
            // The message repeats the rejected text unchanged between backquotes, so the empty
            // input gives an empty pair of them.
            EXPECT_EQ(r.error(),
                      "unknown variant `" + std::string(c.text) +
                          "`, expected one of `Sans`, `sans`, `sans-serif`, `Serif`, `serif`");
        }
    }
}

// The expected ranking is Windows US English level with the Unicode platform, then Macintosh
// English, then other Windows languages, then other Macintosh languages. Position in the table
// decides only between equals: the Japanese name 0x0411 beats the German 0x0407 because it comes
// first.
TEST(FontsNames, PriorityOfPlatformsAndLanguages) {
    const NameRecord win_german = win(1, u"Windows Deutsch", 0x0407);
    const NameRecord mac_french = mac(1, "Mac Francais", 2);
    const NameRecord mac_english = mac(1, "Mac English", 0);
    const NameRecord win_us = win(1, u"Windows US", 0x0409);
    const NameRecord unicode = {0, 3, 0, 1, utf16(u"Unicode")};
    // The winning record is often placed last, so that a reader which simply took the first match
    // would fail. The last three cases show that a record of another platform or name ID, or one
    // that is blank after trimming, drops out and leaves a low-ranked name to win.
    const struct {
        const char* what;
        std::vector<NameRecord> records;
        const char* expected;
    } cases[] = {
        {"windows german beats mac french", {mac_french, win_german}, "Windows Deutsch"},
        {"mac english beats both", {win_german, mac_french, mac_english}, "Mac English"},
        {"windows us beats all three", {mac_english, win_german, mac_french, win_us}, "Windows US"},
        {"unicode platform ranks with windows us; first wins", {unicode, win_us}, "Unicode"},
        {"first of equal priority", {win(1, u"First", 0x0411), win(1, u"Second", 0x0407)}, "First"},
        {"other platforms do not count", {{2, 0, 0, 1, "ISO"}, mac_french}, "Mac Francais"},
        {"other name IDs do not count", {win(4, u"Full"), mac_french}, "Mac Francais"},
        {"an empty string does not count", {win(1, u"  \t "), mac_french}, "Mac Francais"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(name_of(c.records, 1), c.expected);
    }
}

TEST(FontsNames, Cleaning) {
    // Longer than the 128-character limit even after a control character is removed. In the case
    // that puts one in front, counting before the removal would leave 127 letters instead of 128.
    const std::u16string long_name(200, u'x');
    // Trimming covers the no-break space U+00A0 and the ideographic space U+3000, not just ASCII
    // blanks. The surrogate literal is split in two because a hex escape takes in every hex digit
    // that follows, so the letter b would otherwise become part of the number.
    const struct {
        const char* what;
        NameRecord record;
        std::optional<std::string> expected;
    } cases[] = {
        {"control characters dropped", win(1, u"A\u0001b\u007Fc\u0085d"), "Abcd"},
        {"trimmed", win(1, u"\u00A0 Noto Sans \u3000"), "Noto Sans"},
        {"at most 128 characters", win(1, long_name), std::string(128, 'x')},
        {"128 counted after controls go", win(1, u"\u0001" + long_name), std::string(128, 'x')},
        {"mac high bytes", mac(1, "Caf\xE9"), "Caf?"},
        {"unpaired surrogates",
         win(1,
             u"a\xD800"
             u"b\xDC00"),
         "a\uFFFDb\uFFFD"},
        {"surrogate pair", win(1, u"\U0001F600"), "\U0001F600"},
        {"odd last byte ignored", {3, 1, 0x0409, 1, utf16(u"Ab") + "C"}, "Ab"},
        {"only blanks", win(1, u"   "), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(name_of({c.record}, 1), c.expected);
    }
}

TEST(FontsNames, RecordsOutsideTheTableAreSkipped) {
    // The Windows name would outrank the Macintosh one if it were readable. Bytes 16 and 17 of the
    // table are the first record's string offset: 6 for the header plus 10 within the record.
    std::string t = name_table({win(1, u"Outside"), mac(1, "Inside")});
    // The first record's string offset points past the end of the table.
    t.replace(6 + 10, 2, be16(0x4000));
    auto get = [&](const std::string& table) {
        return name_string({reinterpret_cast<const std::uint8_t*>(table.data()), table.size()}, 1);
    };
    // One unreadable record costs only itself; the search carries on with the next.
    EXPECT_EQ(get(t), "Inside");
    // A count larger than the records present reads only whole records.
    std::string over = name_table({mac(1, "Only")});
    // The count says 500, but after the single record only the four bytes of "Only" remain, too
    // few for another 12-byte record.
    over.replace(2, 2, be16(500));
    EXPECT_EQ(get(over), "Only");
    // Five bytes are one short of the table header, so nothing can be read, just as with the empty
    // table below.
    EXPECT_EQ(get(t.substr(0, 5)), std::nullopt);
    EXPECT_EQ(get(""), std::nullopt);
}

TEST(FontsNames, RecordsSharingOneLongStringAreBoundedInWork) {
    // Many records point at one long string of spaces (empty once trimmed, so
    // each would be decoded again); past the decoding budget the rest of the
    // table, a good name included, is not considered.
    const std::size_t records = 2000;
    const std::string spaces(60000, ' ');
    std::string head = be16(0) + be16(static_cast<int>(records + 1)) +
                       be16(static_cast<int>(6 + 12 * (records + 1)));
    for (std::size_t i = 0; i < records; ++i)
        head += be16(1) + be16(0) + be16(3) + be16(1) + be16(60000) + be16(0);
    // The good name is Windows US English, so it would win if it were reached. Its 8 bytes begin
    // at offset 60000, directly after the spaces.
    head += be16(3) + be16(1) + be16(0x0409) + be16(1) + be16(8) + be16(60000);
    const std::string table = head + spaces + utf16(u"Real");
    EXPECT_EQ(name_string({reinterpret_cast<const std::uint8_t*>(table.data()), table.size()}, 1),
              std::nullopt);
    // A table within the budget finds the good name after the blank ones.
    std::string small_head = be16(0) + be16(3) + be16(6 + 12 * 3);
    for (int i = 0; i < 2; ++i)
        small_head += be16(1) + be16(0) + be16(3) + be16(1) + be16(100) + be16(0);
    // Same layout on a small scale: the two blank records cost 200 bytes of decoding, and "Real"
    // starts at offset 100.
    small_head += be16(3) + be16(1) + be16(0x0409) + be16(1) + be16(8) + be16(100);
    const std::string small = small_head + std::string(100, ' ') + utf16(u"Real");
    EXPECT_EQ(name_string({reinterpret_cast<const std::uint8_t*>(small.data()), small.size()}, 1),
              "Real");
}

TEST(FontsFaceInfo, WeightItalicAndNames) {
    // The typographic name (ID 16) precedes ID 1 in the family list and is kept alone when the two
    // differ only in case. Without ID 1 the face is refused even if ID 16 exists. Weights are held
    // to 1 through 1000, and 400 stands in when the table is absent or too short.
    const struct {
        const char* what;
        Tables tables;
        // The last field is true when fsSelection has bit 0 or bit 9 (0x0200) set, or when the
        // subfamily text contains italic or oblique in any case. ID 17 is consulted before ID 2,
        // so "Regular" there overrules "Italic". The subfamily text does not alter the weight:
        // "Bold ITALIC" stays at 400.
        std::optional<FaceInfo> expected;
    } cases[] = {
        {"plain", face_tables(u"Alpha", 400, false), FaceInfo{{"Alpha"}, 400, false}},
        {"typographic first", face_tables(u"Alpha Light", 300, false, u"Alpha"),
         FaceInfo{{"Alpha", "Alpha Light"}, 300, false}},
        {"typographic equal ignoring case", face_tables(u"ALPHA", 400, false, u"Alpha"),
         FaceInfo{{"Alpha"}, 400, false}},
        {"weight 0 becomes 1", face_tables(u"A", 0, false), FaceInfo{{"A"}, 1, false}},
        {"weight above 1000", face_tables(u"A", 1200, false), FaceInfo{{"A"}, 1000, false}},
        {"italic bit", face_tables(u"A", 400, true), FaceInfo{{"A"}, 400, true}},
        {"oblique bit",
         {{"name", name_table({win(1, u"A")})}, {"OS/2", os2_table(500, 0x0200)}},
         FaceInfo{{"A"}, 500, true}},
        {"no OS/2", {{"name", name_table({win(1, u"A")})}}, FaceInfo{{"A"}, 400, false}},
        {"OS/2 of 5 bytes",
         {{"name", name_table({win(1, u"A")})}, {"OS/2", os2_table(700, 1, 5)}},
         FaceInfo{{"A"}, 400, false}},
        {"short OS/2: weight but no fsSelection",
         {{"name", name_table({win(1, u"A")})}, {"OS/2", os2_table(700, 1, 63)}},
         FaceInfo{{"A"}, 700, false}},
        {"subfamily says italic", face_tables(u"A", 400, false, u"", u"Bold ITALIC"),
         FaceInfo{{"A"}, 400, true}},
        {"subfamily says oblique", face_tables(u"A", 400, false, u"", u"Oblique"),
         FaceInfo{{"A"}, 400, true}},
        {"typographic subfamily first",
         {{"name", name_table({win(1, u"A"), win(2, u"Italic"), win(17, u"Regular")})}},
         FaceInfo{{"A"}, 400, false}},
        {"no family name", {{"name", name_table({win(16, u"Typo")})}}, std::nullopt},
        {"no name table", {{"OS/2", os2_table(400, 0)}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(info_of(sfnt(c.tables)), c.expected);
    }
}

TEST(FontsFaceInfo, OffsetsAndShortFiles) {
    // Built for position 100 and preceded by 100 filler bytes, so it parses only if the directory
    // is read at the given offset while table offsets are taken from the start of the file.
    const std::string face = sfnt(face_tables(u"Alpha", 400, false), 100);
    EXPECT_EQ(info_of(std::string(100, '\0') + face, 100), (FaceInfo{{"Alpha"}, 400, false}));
    // This offset plus the 12 header bytes is exactly 2 to the power 32, which would wrap to 0 in
    // 32-bit arithmetic. The face has to come out as absent.
    EXPECT_EQ(info_of(face, 0xFFFFFFF4u), std::nullopt);
    // Cut inside the table directory, inside the name table.
    const std::string whole = sfnt(face_tables(u"Alpha", 400, false));
    // Eleven bytes are one short of the header; the 28 bytes on the next line hold the header and
    // just one of the two directory entries.
    EXPECT_EQ(info_of(whole.substr(0, 11)), std::nullopt);
    EXPECT_EQ(info_of(whole.substr(0, 12 + 16)), std::nullopt);
    const std::string name_first =
        sfnt({{"name", name_table({win(1, u"Alpha")})}, {"OS/2", os2_table(400, 0)}});
    // Removing the 78-byte OS/2 table and 2 more bytes cuts off the last letter of "Alpha". A
    // table that runs past the end of the file rejects the face; no shortened name is returned.
    EXPECT_EQ(info_of(name_first.substr(0, name_first.size() - 78 - 2)), std::nullopt);
}

TEST(FontsWalk, Extensions) {
    // Case is ignored, and the dot needs at least one character before it: ".ttf" is refused,
    // while "..ttf" passes because its stem is a single dot.
    const struct {
        const char* name;
        bool font;
    } cases[] = {
        {"a.ttf", true}, {"b.OTF", true},      {"c.TtC", true},   {"d.otc", true},
        {".ttf", false}, {"..ttf", true},      {"a.ttfx", false}, {"a.tt", false},
        {"ttf", false},  {"a.ttf.bak", false}, {"a.woff", false}, {"a.", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_font_extension(c.name), c.font) << c.name;
}

TEST(FontsWalk, FolderReachedTwiceIsWalkedOnceAndLinkedFoldersAreNotFollowed) {
    orvella::tests::TempDir dir;
    const fs::path fonts = dir.dir / "fonts";
    write_file(fonts / "a.ttf", "x");
    write_file(fonts / "sub" / "b.otf", "x");
    write_file(fonts / "notes.txt", "x");
    write_file(dir.dir / "elsewhere" / "c.ttf", "x");
    // The folder link must not lead to c.ttf, yet the link to the file itself counts and is
    // reported under the link's own path.
    fs::create_directory_symlink(dir.dir / "elsewhere", fonts / "linked");
    fs::create_symlink(dir.dir / "elsewhere" / "c.ttf", fonts / "file-link.ttf");
    fs::create_directory_symlink(fonts, dir.dir / "again");

    std::vector<std::string> files;
    // Shared by all the calls below. This is what stops the second root, a link to the first, from
    // reporting the same files again.
    std::unordered_set<std::string> visited;
    scan_font_folder(fonts.string(), 0, files, visited);
    scan_font_folder((dir.dir / "again").string(), 0, files, visited);
    scan_font_folder((dir.dir / "missing").string(), 0, files, visited);
    // Directory order is not specified, so the paths are sorted before they are compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{(fonts / "a.ttf").string(),
                                               (fonts / "file-link.ttf").string(),
                                               (fonts / "sub" / "b.otf").string()}));
}

TEST(FontsWalk, DepthLimit) {
    orvella::tests::TempDir dir;
    fs::path p = dir.dir;
    // Creates ten nested levels with one file in each, depth0.ttf in the starting folder and
    // depth9.ttf in the deepest.
    for (int depth = 0; depth <= 9; ++depth) {
        write_file(p / ("depth" + std::to_string(depth) + ".ttf"), "x");
        p /= "d";
    }
    std::vector<std::string> files;
    std::unordered_set<std::string> visited;
    scan_font_folder(dir.dir.string(), 0, files, visited);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(fs::path(f).filename().string());
    std::sort(names.begin(), names.end());
    // The starting folder is depth 0 and levels up to 8 are read, which makes nine files; the one
    // at depth 9 is left out. Single digits keep the alphabetical order equal to the depth order.
    EXPECT_EQ(names.size(), 9u);
    EXPECT_EQ(names.back(), "depth8.ttf");
}

TEST(FontsCatalog, GroupsSortsAndKeepsTheFirstFace) {
    orvella::tests::TempDir dir;
    const fs::path root = dir.dir / "fonts";
    write_file(root / "b-regular.ttf", sfnt(face_tables(u"Beta", 400, false)));
    // Same family, weight and slant as b-regular.ttf, but its path sorts first.
    write_file(root / "a-regular.ttf", sfnt(face_tables(u"BETA", 400, false)));
    // Carries two names, so this face belongs to both "Beta" and "Beta Light".
    write_file(root / "c-light.ttf", sfnt(face_tables(u"Beta Light", 300, false, u"Beta")));
    write_file(root / "d-italic.otf", sfnt(face_tables(u"Beta", 400, true)));
    write_file(root / "e.ttf", sfnt(face_tables(u"\u00C9cole", 400, false)));
    write_file(root / "f.ttf", sfnt(face_tables(u"alpha", 700, false)));
    // This file and the next two give no face: one is not a font, one is empty and one has no name
    // table. They must not disturb the rest of the scan, nor may the missing folder passed below.
    write_file(root / "broken.ttf", "not a font at all");
    write_file(root / "empty.ttf", "");
    write_file(root / "nameless.ttf", sfnt({{"OS/2", os2_table(400, 0)}}));

    const SystemFontCatalog c = build_catalog({root.string(), (dir.dir / "missing").string()});
    // The family is spelled "BETA" because a-regular.ttf comes first by path. Sorting ignores
    // case, and the accented letter goes after plain letters.
    EXPECT_EQ(family_names(c),
              (std::vector<std::string>{"alpha", "BETA", "Beta Light", "\u00C9cole"}));
    const FontFamilyEntry* beta = family(c, "BETA");
    ASSERT_NE(beta, nullptr);
    EXPECT_TRUE(beta->listed);
    // Four files name this family but three faces remain: b-regular.ttf repeats weight 400
    // upright, so the earlier path is kept. Faces stand in path order, not weight order.
    EXPECT_EQ(beta->faces,
              (std::vector<SystemFace>{{(root / "a-regular.ttf").string(), 0, 400, false},
                                       {(root / "c-light.ttf").string(), 0, 300, false},
                                       {(root / "d-italic.otf").string(), 0, 400, true}}));
    const FontFamilyEntry* light = family(c, "Beta Light");
    ASSERT_NE(light, nullptr);
    EXPECT_FALSE(light->listed);  // only ever a second name
    EXPECT_EQ(light->faces.size(), 1u);
}

TEST(FontsCatalog, CollectionContributesAtMost64Faces) {
    orvella::tests::TempDir dir;
    std::vector<Tables> faces;
    // Weights run from 10 to 1000 without repeats, so no face is dropped as a duplicate and the
    // count of 64 can come only from the limit. The last one kept has index 63 and weight 640.
    for (int i = 0; i < 100; ++i) faces.push_back(face_tables(u"Many", 10 * (i + 1), false));
    write_file(dir.dir / "many.ttc", collection(faces, 100));
    // A collection whose offset list is cut short has no faces.
    std::string cut = collection({face_tables(u"Cut", 400, false)}, 3);
    write_file(dir.dir / "cut.ttc", cut.substr(0, 12 + 8));

    const SystemFontCatalog c = build_catalog({dir.dir.string()});
    ASSERT_EQ(family_names(c), std::vector<std::string>{"Many"});
    const auto& many = c.families[0].faces;
    ASSERT_EQ(many.size(), 64u);
    EXPECT_EQ(many.front().face_index, 0u);
    EXPECT_EQ(many.back().face_index, 63u);
    EXPECT_EQ(many.back().weight, 640);
}

TEST(FontsCatalog, FindByNameIgnoringCaseAndBlanks) {
    orvella::tests::TempDir dir;
    write_file(dir.dir / "arial.ttf", sfnt(face_tables(u"Arial", 400, false)));
    write_file(dir.dir / "arialbd.ttf", sfnt(face_tables(u"Arial Black", 900, false)));
    write_file(dir.dir / "cafe.ttf", sfnt(face_tables(u"\u00C9COLE \u03A3", 400, false)));
    const SystemFontCatalog c = build_catalog({dir.dir.string()});
    ASSERT_EQ(family_names(c),
              (std::vector<std::string>{"Arial", "Arial Black", "\u00C9COLE \u03A3"}));
    // The expected number is the position in the sorted families checked above. Case is ignored
    // for accented and Greek letters too, and outer blanks are trimmed, including a tab or a
    // no-break space. Blanks inside the name count, so a doubled one finds nothing, and a partial
    // name is no match.
    const struct {
        const char* name;
        std::optional<std::uint16_t> expected;
    } cases[] = {
        {"Arial", 0},
        {"arial", 0},
        {" Arial ", 0},
        {"\tARIAL\u00A0", 0},
        {"arial black", 1},
        {"Arial  Black", std::nullopt},
        {"Aria", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\u00E9cole \u03C3", 2},
        {"Arial Blacker", std::nullopt},
    };
    for (const auto& cs : cases) EXPECT_EQ(find_in_catalog(c, cs.name), cs.expected) << cs.name;
    EXPECT_EQ(find_in_catalog(SystemFontCatalog{}, "Arial"), std::nullopt);
}

// The result is three-way: zero for names that differ only in case, and a name that is the
// beginning of another sorts before it. A dictionary order treating é as e would put école ahead
// of Zeta; here code points decide.
TEST(FontsCatalog, CharacterWiseLowerCaseOrder) {
    EXPECT_EQ(compare_family_names("abc", "ABC"), 0);
    EXPECT_LT(compare_family_names("Zeta", "\u00E9cole"), 0);  // 'z' < 'é'
    EXPECT_GT(compare_family_names("b", "A"), 0);
    EXPECT_LT(compare_family_names("A", "AB"), 0);
}

TEST(FontsChoice, NearestWeightAndSlant) {
    // Each face gets its position as its path, so "/f1" in a result means that the second face was
    // chosen.
    auto fam = [](std::vector<std::pair<int, bool>> faces) {
        FontFamilyEntry f{"F", {}, true};
        for (std::size_t i = 0; i < faces.size(); ++i) {
            f.faces.push_back({"/f" + std::to_string(i), 0,
                               static_cast<std::uint16_t>(faces[i].first), faces[i].second});
        }
        return f;
    };
    // Slant is decided before weight, so an italic request takes italic 700 over upright 400. On
    // equal distance, bold takes the heavier face, 800 over 600 around 700, and regular takes the
    // lighter, 300 over 500 around 400; the order of the faces does not matter. Synthesis is asked
    // for only when italic is wanted and the family has none.
    const struct {
        const char* what;
        FontFamilyEntry family;
        bool bold, italic;
        std::optional<std::string> path;
        bool synthesize;
    } cases[] = {
        {"all italic asked upright", fam({{400, true}, {700, true}}), false, false, "/f0", false},
        {"upright only asked italic", fam({{400, false}, {700, false}}), false, true, "/f0", true},
        {"upright only asked bold italic", fam({{400, false}, {700, false}}), true, true, "/f1",
         true},
        {"bold between 600 and 800", fam({{600, false}, {800, false}}), true, false, "/f1", false},
        {"bold between 800 and 600", fam({{800, false}, {600, false}}), true, false, "/f0", false},
        {"regular between 300 and 500", fam({{300, false}, {500, false}}), false, false, "/f0",
         false},
        {"regular between 500 and 300", fam({{500, false}, {300, false}}), false, false, "/f1",
         false},
        {"nearest wins over side", fam({{100, false}, {900, false}}), true, false, "/f1", false},
        {"slant before weight", fam({{400, false}, {700, true}}), false, true, "/f1", false},
        {"mixed family asked upright bold", fam({{700, true}, {400, false}}), true, false, "/f1",
         false},
        {"no faces", fam({}), false, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto choice = choose_face(c.family, c.bold, c.italic);
        ASSERT_EQ(choice.has_value(), c.path.has_value());
        // When both sides are empty, as for a family without faces, there is nothing left to
        // compare.
        if (!choice) continue;
        EXPECT_EQ(choice->face.path, *c.path);
        EXPECT_EQ(choice->synthesize_italic, c.synthesize);
    }
}

TEST(FontsFiles, SizeLimitsOfFixedSetsAndCatalogFiles) {
    orvella::tests::TempDir dir;
    const fs::path f40 = dir.dir / "forty.ttf";
    const fs::path f60 = dir.dir / "sixty.ttf";
    const fs::path f32 = dir.dir / "thirty-two.ttf";
    // The three sizes straddle two limits: a direct read accepts exactly 32 MiB and refuses 40,
    // while the cache accepts 40 and refuses 60.
    write_sparse_font(f40, 40u << 20);
    write_sparse_font(f60, 60u << 20);
    write_sparse_font(f32, 32u << 20);
    EXPECT_EQ(read_font_file(f40.string()), nullptr);
    EXPECT_EQ(read_font_file(f60.string()), nullptr);
    const FontBytes at_limit = read_font_file(f32.string());
    ASSERT_NE(at_limit, nullptr);
    EXPECT_EQ(at_limit->size(), 32u << 20);

    FontFileCache cache;
    const FontBytes forty = cache.load({f40.string(), 0, 400, false});
    ASSERT_NE(forty, nullptr);
    EXPECT_EQ(forty->size(), 40u << 20);
    EXPECT_EQ(cache.load({f60.string(), 0, 400, false}), nullptr);
    // Only the loaded file is counted; the refused one adds nothing.
    EXPECT_EQ(cache.cached_bytes(), 40u << 20);
}

TEST(FontsFiles, ReadFontFileRefusals) {
    orvella::tests::TempDir dir;
    write_file(dir.dir / "ok.ttf", builtin_text());
    write_file(dir.dir / "junk.ttf", "junk");
    fs::create_directory(dir.dir / "folder.ttf");
    // Opening a pipe that has no writer would normally block, so this also checks that the call
    // returns at all.
    ASSERT_EQ(::mkfifo((dir.dir / "pipe.ttf").c_str(), 0600), 0);
    const FontBytes ok = read_font_file((dir.dir / "ok.ttf").string());
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(*ok, *builtin_font());
    for (const char* name : {"junk.ttf", "folder.ttf", "pipe.ttf", "missing.ttf"}) {
        EXPECT_EQ(read_font_file((dir.dir / name).string()), nullptr) << name;
    }
}

TEST(FontsFiles, CacheBudgetThenUnusableForGood) {
    orvella::tests::TempDir dir;
    const std::size_t size = builtin_font()->size();
    for (const char* name : {"a.ttf", "b.ttf", "c.ttf"}) write_file(dir.dir / name, builtin_text());
    auto face = [&](const char* name, std::uint32_t index = 0) {
        return SystemFace{(dir.dir / name).string(), index, 400, false};
    };
    // Room for two and a half copies of the font: two files fit and a third does not.
    FontFileCache cache(2 * size + size / 2);
    const FontBytes a = cache.load(face("a.ttf"));
    ASSERT_NE(a, nullptr);
    // Compares the pointers, not the contents, so a second read of the same file would fail here.
    EXPECT_EQ(cache.load(face("a.ttf")), a);  // one shared copy
    ASSERT_NE(cache.load(face("b.ttf")), nullptr);
    EXPECT_EQ(cache.cached_bytes(), 2 * size);
    // No room for a third file: refused, and for good.
    EXPECT_EQ(cache.load(face("c.ttf")), nullptr);
    EXPECT_EQ(cache.load(face("c.ttf")), nullptr);
    EXPECT_EQ(cache.cached_bytes(), 2 * size);
    // The refused file pushes nothing out; what was loaded before is still served from the same
    // copy.
    EXPECT_EQ(cache.load(face("a.ttf")), a);
    // A face index the file does not have: the file is cached (face 0
    // parses) but gives nothing for that index, and still serves face 0.
    EXPECT_EQ(cache.load(face("b.ttf", 3)), nullptr);
    EXPECT_NE(cache.load(face("b.ttf", 0)), nullptr);
}

TEST(FontsFiles, RefusedFileStaysRefusedAfterItIsMended) {
    orvella::tests::TempDir dir;
    const fs::path p = dir.dir / "later.ttf";
    write_file(p, "not yet a font");
    FontFileCache cache;
    EXPECT_EQ(cache.load({p.string(), 0, 400, false}), nullptr);
    write_file(p, builtin_text());
    // The path is remembered as refused, so this cache instance does not notice that the file now
    // holds a valid font.
    EXPECT_EQ(cache.load({p.string(), 0, 400, false}), nullptr);
    EXPECT_EQ(cache.cached_bytes(), 0u);
    // A file over the per-file limit is refused without being read.
    FontFileCache small(kFontCacheBudget, 1000);
    // A new cache has no memory of the earlier refusal, so it is the 1000-byte limit for one file
    // that rejects the font here.
    EXPECT_EQ(small.load({p.string(), 0, 400, false}), nullptr);
}

TEST(FontsSets, BuiltinFontsOnlyWhateverTheValue) {
    // The test program sets ORVELLA_BUILTIN_FONTS to the empty text.
    ASSERT_TRUE(builtin_fonts_only());
    EXPECT_TRUE(system_catalog().families.empty());
    EXPECT_EQ(find_family("Ubuntu"), std::nullopt);
    EXPECT_EQ(find_family("DejaVu Sans"), std::nullopt);
    // The regular font must be the very same shared object, whereas the bold one need only have
    // equal contents.
    EXPECT_EQ(sans_set().regular, builtin_font());
    EXPECT_EQ(*sans_set().bold, *builtin_font());
    EXPECT_EQ(serif_set(), nullptr);
    EXPECT_EQ(serif_faces(), nullptr);
    ASSERT_NE(sans_regular_face(), nullptr);
    ASSERT_NE(sans_bold_face(), nullptr);
    EXPECT_EQ(sans_regular_face()->units_per_em(), 1000);
    // Two calls return the same pointer, so the face is not built anew for each caller.
    EXPECT_EQ(sans_regular_face(), sans_regular_face());
    // The built-in font: Ubuntu Light, weight 300.
    orvella::tests::TempDir dir;
    write_file(dir.dir / "builtin.ttf", builtin_text());
    const SystemFontCatalog c = build_catalog({dir.dir.string()});
    // Must hold before the families are indexed below. The one file yields two families because it
    // carries both a typographic name and a plain one.
    ASSERT_EQ(c.families.size(), 2u);
    EXPECT_EQ(family_names(c), (std::vector<std::string>{"Ubuntu", "Ubuntu Light"}));
    EXPECT_EQ(c.families[0].faces.at(0).weight, 300);
}

TEST(FontsSets, SansRows) {
    orvella::tests::TempDir dir;
    const std::string good = (dir.dir / "good.ttf").string();
    const std::string good_bold = (dir.dir / "good-bold.ttf").string();
    const std::string junk = (dir.dir / "junk.ttf").string();
    const std::string missing = (dir.dir / "missing.ttf").string();
    write_file(good, font_variant(1));
    write_file(good_bold, font_variant(2));
    write_file(junk, "junk");
    const std::size_t base = builtin_font()->size();

    // The rows hold plain pointers into the strings above, which must outlive them. A row is
    // passed over when its regular font cannot be loaded, even if its bold one can, so the search
    // reaches the fourth.
    const SansRow rows[] = {{"C:\\Windows\\Fonts\\segoeui.ttf", "C:\\Windows\\Fonts\\seguisb.ttf"},
                            {missing.c_str(), good_bold.c_str()},
                            {junk.c_str(), good_bold.c_str()},
                            {good.c_str(), good_bold.c_str()}};
    const SansFontSet set = build_sans_set(false, rows);
    EXPECT_EQ(set.regular->size(), base + 1);
    EXPECT_EQ(set.bold->size(), base + 2);

    // An unreadable bold font does not disqualify the row; the regular bytes take its place.
    const SansRow no_bold[] = {{good.c_str(), junk.c_str()}};
    const SansFontSet one = build_sans_set(false, no_bold);
    EXPECT_EQ(one.regular->size(), base + 1);
    EXPECT_EQ(*one.bold, *one.regular);

    const SansRow none[] = {{missing.c_str(), good.c_str()}};
    EXPECT_EQ(build_sans_set(false, none).regular, builtin_font());
    // With the flag set, the rows are ignored although one of them would work.
    EXPECT_EQ(build_sans_set(true, rows).regular, builtin_font());
    EXPECT_EQ(sans_rows().size(), 12u);
    EXPECT_EQ(serif_rows().size(), 12u);
    EXPECT_EQ(cjk_rows().size(), 21u);
}

TEST(FontsSets, SerifChoiceOrder) {
    orvella::tests::TempDir dir;
    // Writes a font with its own padding and returns the path, so a later size of base + pad
    // identifies the file.
    auto put = [&](const std::string& rel, std::size_t pad) {
        write_file(dir.dir / rel, font_variant(pad));
        return (dir.dir / rel).string();
    };
    const std::string early = put("early/regular.ttf", 1);
    const std::string early_bold = put("early/bold.ttf", 2);
    const std::string late = put("late/regular.ttf", 5);
    const std::string missing = (dir.dir / "missing.ttf").string();
    const std::string root = (dir.dir / "root").string();
    put("root/NotoSerif[wght].ttf", 20);  // directly in the root: not looked at
    write_file(dir.dir / "root/a/NotoSerif[wght].ttf", "junk");
    put("root/a/NotoSerif-Italic[wght].ttf", 21);  // the rest of a failed folder is not searched
    // Folder b is complete. For the regular font, "[wdth,wght]" with padding 10 sorts before "[z]"
    // with padding 12 and should be picked.
    put("root/b/NotoSerif-Italic[wght,ital].ttf", 11);
    put("root/b/NotoSerif[wdth,wght].ttf", 10);
    put("root/b/NotoSerif[z].ttf", 12);
    put("elsewhere/NotoSerif[wght].ttf", 30);
    // This name sorts ahead of folders a and b, so following the link would give the font with
    // padding 30 instead.
    fs::create_directory_symlink(dir.dir / "elsewhere", dir.dir / "root" / "0-link");
    const std::size_t base = builtin_font()->size();

    const char* m = missing.c_str();
    // Every row starts out pointing at a missing file, and a test step then fills in single rows.
    // Index 6 is row 7, the last one tried before the variable font search, and index 11 is row
    // 12.
    std::vector<SerifRow> rows(12, SerifRow{m, m, m, m});
    const std::vector<std::string> roots{(dir.dir / "no-root").string(), root};

    // Rows 1-7 first.
    rows[6] = {early.c_str(), early_bold.c_str(), m, m};
    rows[11] = {late.c_str(), m, m, m};
    auto set = build_serif_set(false, rows, roots);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->regular->size(), base + 1);
    EXPECT_EQ(set->bold->size(), base + 2);
    // Absent styles stay null here, unlike the sans set, where the regular bytes stand in for a
    // missing bold.
    EXPECT_EQ(set->italic, nullptr);
    EXPECT_EQ(set->bold_italic, nullptr);
    EXPECT_FALSE(set->variable);

    // Then the variable Noto Serif search.
    rows[6] = {m, m, m, m};
    // Row 12 is still valid at this point, so getting the variable font proves that the search
    // goes before it.
    set = build_serif_set(false, rows, roots);
    ASSERT_TRUE(set.has_value());
    EXPECT_TRUE(set->variable);
    // Folder a was tried first and dropped because its regular file is junk. The regular and the
    // italic font both come from folder b, with paddings 10 and 11.
    EXPECT_EQ(set->regular->size(), base + 10);
    ASSERT_NE(set->italic, nullptr);
    EXPECT_EQ(set->italic->size(), base + 11);
    EXPECT_EQ(set->bold, nullptr);

    // Then rows 8-12.
    set = build_serif_set(false, rows, std::vector<std::string>{(dir.dir / "early").string()});
    ASSERT_TRUE(set.has_value());
    EXPECT_FALSE(set->variable);
    EXPECT_EQ(set->regular->size(), base + 5);

    rows[11] = {m, m, m, m};
    // With nothing installed the result is empty; the built-in font does not fill in for a serif
    // set.
    EXPECT_FALSE(build_serif_set(false, rows, std::vector<std::string>{}).has_value());
    rows[0] = {early.c_str(), m, m, m};
    EXPECT_FALSE(build_serif_set(true, rows, roots).has_value());
    // The same first row loads when it is asked for directly, which shows that the refusal above
    // came from the flag and not from the row.
    EXPECT_EQ(first_installed_set(std::span(rows).first(1))->regular->size(), base + 1);
}

TEST(FontsSets, CjkRowsByScriptAndFaceIndex) {
    orvella::tests::TempDir dir;
    const std::string one = (dir.dir / "one.ttf").string();
    const std::string two = (dir.dir / "two.ttf").string();
    write_file(one, font_variant(1));
    write_file(two, font_variant(2));
    const std::string missing = (dir.dir / "missing.ttc").string();
    // For Chinese the first two files are absent, the third has no face 2 and the fourth is for
    // another script, so the fifth row wins. Japanese uses one.ttf at face 0, the same file that
    // failed for Chinese at face 2.
    const CjkRow rows[] = {
        {CjkScript::Chinese, "C:\\Windows\\Fonts\\msyh.ttc", 0},
        {CjkScript::Chinese, missing.c_str(), 0},
        {CjkScript::Chinese, one.c_str(), 2},  // no face 2
        {CjkScript::Japanese, one.c_str(), 0},
        {CjkScript::Chinese, two.c_str(), 0},
    };
    const std::size_t base = builtin_font()->size();
    const auto zh = find_cjk_font(rows, CjkScript::Chinese);
    ASSERT_TRUE(zh.has_value());
    EXPECT_EQ(zh->bytes->size(), base + 2);
    EXPECT_EQ(zh->face_index, 0u);
    const auto ja = find_cjk_font(rows, CjkScript::Japanese);
    ASSERT_TRUE(ja.has_value());
    EXPECT_EQ(ja->bytes->size(), base + 1);
    EXPECT_FALSE(find_cjk_font(rows, CjkScript::Korean).has_value());
}

TEST(FontsSets, FoldersFollowHome) {
    // Without a home directory only the two system folders are listed; with one, its two folders
    // are added after them in a fixed order.
    EXPECT_EQ(system_font_folders(nullptr),
              (std::vector<std::string>{"/usr/share/fonts", "/usr/local/share/fonts"}));
    EXPECT_EQ(system_font_folders("/home/u"),
              (std::vector<std::string>{"/usr/share/fonts", "/usr/local/share/fonts",
                                        "/home/u/.local/share/fonts", "/home/u/.fonts"}));
}

}  // namespace fonts_test_
}  // namespace orvella::render::fonts
