// The group-code stream: decoding, line pairing, records and the warning of
// a line that is not a group code.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/dxf/drawing.hpp"

namespace dxf_records_test {

namespace dxf = orvella::data::dxf;
using dxf::DxfPair;
using Pairs = std::vector<DxfPair>;

// The kind is copied into an owned string, while the pair values still point into the text that
// was read, so that text must outlive every Rec made from it.
struct Rec {
    std::string kind;
    Pairs pairs;
};

// Every record of a text, read through the streaming reader, and its warning.
std::pair<std::vector<Rec>, std::optional<std::string>> read_all(std::string_view text) {
    // Both the reader and the records it fills refer to the caller's text, so nothing here may
    // hand it a temporary string.
    dxf::RecordReader reader(text);
    // One record serves the whole loop. Each call to next() refills it, so its kind and pairs are
    // copied into a Rec before the following call.
    dxf::DxfRecord record;
    std::vector<Rec> out;
    while (reader.next(record)) out.push_back(Rec{std::string(record.kind), record.pairs});
    // The loop stops on the first false; this extra call checks that asking again neither restarts
    // the stream nor yields a leftover record.
    EXPECT_FALSE(reader.next(record));  // stays at the end
    // The warning is taken after the loop because it is the line ending the stream that raises it;
    // asked for earlier, it could still be unset.
    return {out, reader.warning()};
}

// Views the characters as unsigned bytes without copying them. The string must stay alive as long
// as the span, and the test that valid UTF-8 is not copied relies on the address being the same.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(DxfRecords, PairsAndRecordsOfAText) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Rec> expected;
    };
    // A pair is two lines, a code and its value. Code 0 opens a record and its value is the kind;
    // other codes add pairs to the open record. In the first text "0, LINE" opens a record, "8, A"
    // and "10, 1" join it, "0, CIRCLE" closes it and opens the next, and "0, EOF" ends the stream
    // without giving a record.
    const Case cases[] = {
        {"LF",
         "0\nLINE\n8\nA\n10\n1\n0\nCIRCLE\n40\n2\n0\nEOF\n",
         {{"LINE", {{8, "A"}, {10, "1"}}}, {"CIRCLE", {{40, "2"}}}}},
        {"CR LF reads like LF",
         "0\r\nLINE\r\n8\r\nA\r\n10\r\n1\r\n0\r\nCIRCLE\r\n40\r\n2\r\n0\r\nEOF\r\n",
         {{"LINE", {{8, "A"}, {10, "1"}}}, {"CIRCLE", {{40, "2"}}}}},
        {"every carriage return at a value's end goes",
         "0\nTEXT\n1\nab\r\r\n1\n c\r\r\r",
         {{"TEXT", {{1, "ab"}, {1, " c"}}}}},
        {"leading blanks of a value stay",
         "0\nCIRCLE\n40\n  12.5\n",
         {{"CIRCLE", {{40, "  12.5"}}}}},
        {"a code line with blanks, a kind with a trailing blank",
         "  0\nLINE \n 8 \n0\n",
         {{"LINE", {{8, "0"}}}}},
        {"blank code lines are skipped",
         "\n0\nSECTION\n\n   \n\t\n2\nENTITIES\n\n",
         {{"SECTION", {{2, "ENTITIES"}}}}},
        {"the EOF record ends the stream", "0\nSECTION\n0\nEOF\n0\nLINE\n", {{"SECTION", {}}}},
        {"an EOF kind is trimmed", "0\nA\n0\n EOF \n0\nB\n", {{"A", {}}}},
        {"pairs before the first record are dropped",
         "999\ncomment\n8\nX\n0\nPOINT\n10\n1\n",
         {{"POINT", {{10, "1"}}}}},
        {"a kind without pairs at the end is kept",
         "0\nLINE\n0\nCIRCLE\n",
         {{"LINE", {}}, {"CIRCLE", {}}}},
        {"no line feed at the end", "0\nLINE\n8\nA", {{"LINE", {{8, "A"}}}}},
        {"a lone last code line is dropped", "0\nLINE\n8\nA\n10\n", {{"LINE", {{8, "A"}}}}},
        {"signed codes",
         "0\nX\n+5\na\n-3\nb\n00010\nc\n",
         {{"X", {{5, "a"}, {-3, "b"}, {10, "c"}}}}},
        {"32-bit range",
         "0\nX\n2147483647\na\n-2147483648\nb\n",
         {{"X", {{2147483647, "a"}, {-2147483648, "b"}}}}},
        {"-0 and +0 are code 0", "0\nA\n-0\nB\n+0\nC\n", {{"A", {}}, {"B", {}}, {"C", {}}}},
        {"an empty kind", "0\n\n8\nA\n", {{"", {{8, "A"}}}}},
        {"a lone carriage return line is blank", "\r\n0\nA\n", {{"A", {}}}},
        {"nothing", "", {}},
        {"only EOF", "0\nEOF\n", {}},
    };
    // Each text goes through both ways of reading, the streaming reader and read_records, against
    // the same expected list, so the two can't drift apart.
    for (const Case& c : cases) {
        auto [records, warning] = read_all(c.text);
        // This has to be an ASSERT: the loop below indexes both lists by the same i, and a shorter
        // expected list would be read past its end.
        ASSERT_EQ(records.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].kind, c.expected[i].kind) << c.name;
            EXPECT_EQ(records[i].pairs, c.expected[i].pairs) << c.name;
        }
        // Dropped pairs, blank code lines, a missing last line feed and a code without its value
        // are all tolerated silently; none of them may raise a warning.
        EXPECT_EQ(warning, std::nullopt) << c.name;
        // Everything at once gives the same.
        const dxf::RecordStream stream = dxf::read_records(c.text);
        // The loop below is bounded by the streamed record count, already known to equal the
        // expected count. This check extends that bound to stream.records.
        ASSERT_EQ(stream.records.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(stream.records[i].kind, c.expected[i].kind) << c.name;
            EXPECT_EQ(stream.records[i].pairs, c.expected[i].pairs) << c.name;
        }
        EXPECT_EQ(stream.warning, std::nullopt) << c.name;
    }
}

TEST(DxfRecords, ALineThatIsNotAGroupCodeEndsTheStreamWithAWarning) {
    // Lines 1 and 2 start a record; blank lines count in the numbering.
    std::string at_37 = "0\nLINE\n\n\n";
    for (int i = 0; i < 16; ++i) at_37 += "8\nL\n";
    // The blanks around 1x are trimmed in the quoted warning. The CIRCLE after it is well formed
    // but must not be read, so the expected count stays at 1.
    at_37 += " 1x \nvalue\n0\nCIRCLE\n";
    const std::string seventy(70, 'a');
    // 63 ASCII bytes then a two-byte character: the cut keeps it whole.
    const std::string split = std::string(63, 'b') + "\xC3\xA9" + "zz";
    struct Case {
        const char* name;
        std::string text;
        std::size_t records;
        std::string warning;
    };
    // The record open at the bad line is still delivered, even with no pairs: the text with A and
    // B gives 2 although B is empty. The quote is limited to 64 characters, not bytes: 63 letters
    // and one two-byte character make 65 bytes, hence substr(0, 65). An ellipsis is added only
    // where something was cut off.
    const Case cases[] = {
        {"line 37", at_37, 1, "line 37: '1x' isn't a DXF group code: the drawing is read up to it"},
        {"a lone minus sign", "0\nA\n-\nv\n", 1,
         "line 3: '-' isn't a DXF group code: the drawing is read up to it"},
        {"a decimal", "1.0\nv\n", 0,
         "line 1: '1.0' isn't a DXF group code: the drawing is read up to it"},
        {"beyond 32 bits", "0\nA\n0\nB\n2147483648\nv\n", 2,
         "line 5: '2147483648' isn't a DXF group code: the drawing is read up to it"},
        {"below 32 bits", "0\nA\n-2147483649\nv\n", 1,
         "line 3: '-2147483649' isn't a DXF group code: the drawing is read up to it"},
        {"70 characters quoted by 64", "0\nA\n" + seventy + "\nv\n", 1,
         "line 3: '" + seventy.substr(0, 64) +
             "…' isn't a DXF group code: the drawing is read up to it"},
        {"cut at a character boundary", "0\nA\n" + split + "\nv\n", 1,
         "line 3: '" + split.substr(0, 65) +
             "…' isn't a DXF group code: the drawing is read up to it"},
    };
    for (const Case& c : cases) {
        auto [records, warning] = read_all(c.text);
        EXPECT_EQ(records.size(), c.records) << c.name;
        EXPECT_EQ(warning, c.warning) << c.name;
        // read_records must stop at the same line with the same wording as the streaming reader.
        const dxf::RecordStream stream = dxf::read_records(c.text);
        EXPECT_EQ(stream.records.size(), c.records) << c.name;
        EXPECT_EQ(stream.warning, c.warning) << c.name;
    }
    // The record before the bad line keeps its pairs.
    auto [records, warning] = read_all(at_37);
    // The checks below read records[0], so an empty list has to stop the test here.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, "LINE");
    EXPECT_EQ(records[0].pairs.size(), 16u);
    // A bad code line with no value line after it ends the text quietly.
    EXPECT_EQ(read_all("0\nA\n1x\n").second, std::nullopt);
}

TEST(DxfRecords, TheReaderReusesTheCallersPairList) {
    // The order of sizes matters: three pairs, then none, then one. The last record fits in the
    // room the first one needed, so no new allocation is called for.
    const std::string text = "0\nA\n1\nx\n1\ny\n1\nz\n0\nB\n0\nC\n8\nq\n";
    dxf::RecordReader reader(text);
    dxf::DxfRecord record;
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(record.pairs.size(), 3u);
    // Remembered while the list holds three pairs, to be compared after two more reads.
    const DxfPair* storage = record.pairs.data();
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(record.kind, "B");
    // A record without pairs must empty the list; otherwise it would show the three pairs of A.
    EXPECT_TRUE(record.pairs.empty());
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(record.kind, "C");
    EXPECT_EQ(record.pairs, (Pairs{{8, "q"}}));
    // The same address shows that the list was cleared and refilled in place. A reader assigning a
    // fresh vector for each record would fail here.
    EXPECT_EQ(record.pairs.data(), storage);
    // Kinds and values point into the text.
    EXPECT_GE(record.kind.data(), text.data());
    // With the check above, this places the kind inside the half-open range of the text's
    // characters, so it can't be a copy held elsewhere.
    EXPECT_LT(record.kind.data(), text.data() + text.size());
    EXPECT_FALSE(reader.next(record));
    // The call that reports the end clears the pairs as well, so a caller can't mistake those of C
    // for new data.
    EXPECT_TRUE(record.pairs.empty());
}

TEST(DxfRecords, DecodedTextViewsUtf8AndReadsOtherBytesAsLatin1) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // The choice is made for the whole text. A lone B0 is not valid UTF-8, so every byte becomes a
    // character of its own, and the C3 A9 later in that text turns into C3 83 C2 A9 instead of
    // staying one letter. Leading byte order marks are removed only from valid UTF-8. Some
    // literals are split because a hex escape would swallow a following digit.
    const Case cases[] = {
        {"UTF-8", "0\nTEXT\n1\n\xC3\xA9t\xC3\xA9\n", "0\nTEXT\n1\n\xC3\xA9t\xC3\xA9\n"},
        {"one byte B0 switches the whole text", "1\n45\xB0\n1\n\xC3\xA9\n",
         "1\n45\xC2\xB0\n1\n\xC3\x83\xC2\xA9\n"},
        {"two U+FEFF",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "0\nEOF\n",
         "0\nEOF\n"},
        {"a U+FEFF later stays", "0\n\xEF\xBB\xBF\n", "0\n\xEF\xBB\xBF\n"},
        {"byte order mark bytes in a Latin-1 text stay", "\xEF\xBB\xBF\xFF",
         "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xBF"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        const dxf::DecodedText decoded(bytes_of(c.bytes));
        EXPECT_EQ(decoded.text(), c.text) << c.name;
    }
    // Valid UTF-8 is not copied.
    const std::string utf8 =
        "\xEF\xBB\xBF"
        "0\nLINE\n";
    const dxf::DecodedText decoded(bytes_of(utf8));
    // The text starts three bytes into the caller's own buffer, just after the byte order mark.
    // The bytes must therefore outlive the DecodedText.
    EXPECT_EQ(decoded.text().data(), utf8.data() + 3);
    // A Latin-1 text reads into records.
    const std::string latin1 = "0\nTEXT\n1\n90\xB0\n";
    // The decoded text is kept in a named variable because the pairs read from it point into its
    // characters; a temporary would leave them dangling.
    const dxf::DecodedText text(bytes_of(latin1));
    const dxf::RecordStream stream = dxf::read_records(text.text());
    ASSERT_EQ(stream.records.size(), 1u);
    EXPECT_EQ(stream.records[0].pairs, (Pairs{{1, "90\xC2\xB0"}}));
}

TEST(DxfRecords, ParseNumberReadsATrimmedFiniteNumber) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // The whole trimmed text must be a number, so a comma, a hex prefix or a second number gives
    // nothing. Trimming covers Unicode spaces: E2 80 83 is an em space and C2 A0 a no-break space.
    // 1e400 is beyond the range of a double and is refused rather than read as infinity.
    const Case cases[] = {
        {"  12.5", 12.5},
        {"-3e2\t", -300.0},
        {"+.5", 0.5},
        {"7.", 7.0},
        {"\xE2\x80\x83"
         "1\xC2\xA0",
         1.0},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"nan", std::nullopt},
        {"-Infinity", std::nullopt},
        {"1e400", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
    };
    // Comparing for exact equality works because each expected value can be held exactly in a
    // double.
    for (const Case& c : cases) EXPECT_EQ(dxf::parse_number(c.text), c.expected) << c.text;
}

}  // namespace dxf_records_test
