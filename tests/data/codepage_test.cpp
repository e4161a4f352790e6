// Windows-1252 decoding, checked byte by byte against peer decoders.
#include "data/codepage.hpp"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "temp_dir.hpp"

namespace orvella::data {
namespace codepage_test {

std::pair<std::string, bool> cp_run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {"", false};
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return {out, ::pclose(p) == 0};
}

// The code points of a UTF-8 text.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    while (!text.empty()) {
        const auto d = base::text::decode_one(text);
        EXPECT_TRUE(d.valid);
        out.push_back(d.cp);
        text.remove_prefix(d.len);
    }
    return out;
}

std::string decode(std::initializer_list<std::uint8_t> bytes) {
    std::string out;
    const std::vector<std::uint8_t> v(bytes);
    windows1252_to_text(v, out);
    return out;
}

TEST(Windows1252, TableAndUnassignedBytes) {
    // Appends to what the text already holds.
    std::string text = "x";
    const std::vector<std::uint8_t> euro{0x80};
    windows1252_to_text(euro, text);
    EXPECT_EQ(text, "x\xE2\x82\xAC");

    struct Case {
        std::uint8_t byte;
        char32_t want;
    };
    const std::vector<Case> cases = {
        {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC},
        {0x81, 0x0081}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F},
        {0x90, 0x0090}, {0x92, 0x2019}, {0x99, 0x2122}, {0x9D, 0x009D},
        {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const Case& c : cases) {
        const auto cps = code_points(decode({c.byte}));
        ASSERT_EQ(cps.size(), 1u) << int(c.byte);
        EXPECT_EQ(cps[0], c.want) << int(c.byte);
    }
    EXPECT_EQ(decode({'C', 'a', 'f', 0xE9, ' ', 0x93, 'q', 0x94}),
              "Caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D");
    EXPECT_EQ(decode({}), "");
}

// Code points printed by a peer, comma separated, one per byte 0 to 255
// (-1 where the peer has no character).
std::vector<long> peer_code_points(const std::string& command) {
    const auto [out, ok] = cp_run(command);
    std::vector<long> cps;
    if (!ok) return cps;
    std::size_t at = 0;
    while (at < out.size() && out[at] != '\n') {
        const std::size_t comma = out.find_first_of(",\n", at);
        cps.push_back(std::stol(out.substr(at, comma - at)));
        at = comma == std::string::npos ? out.size() : comma + (out[comma] == ',' ? 1 : 0);
    }
    return cps;
}

std::vector<char32_t> ours_for_all_bytes() {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    std::string text;
    windows1252_to_text(all, text);
    return code_points(text);
}

// Python's cp1252 codec has no character for the five unassigned bytes; every
// other byte must decode alike.
TEST(Windows1252, AssignedBytesMatchPythonCodec) {
    if (!cp_run("command -v python3 >/dev/null 2>&1").second)
        GTEST_SKIP() << "python3 is not installed";
    const auto want = peer_code_points(
        "python3 -c \"import sys\n"
        "def cp(b):\n"
        "    try: return str(ord(bytes([b]).decode('cp1252')))\n"
        "    except UnicodeDecodeError: return '-1'\n"
        "print(','.join(cp(b) for b in range(256)))\"");
    ASSERT_EQ(want.size(), 256u);
    const auto got = ours_for_all_bytes();
    ASSERT_EQ(got.size(), 256u);
    int unassigned = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        if (want[i] < 0) {
            ++unassigned;
            EXPECT_EQ(got[i], static_cast<char32_t>(i)) << "byte " << i;
        } else {
            EXPECT_EQ(got[i], static_cast<char32_t>(want[i])) << "byte " << i;
        }
    }
    EXPECT_EQ(unassigned, 5);
}

// Node's TextDecoder follows the WHATWG standard. Node 20 decodes a whole
// buffer labelled windows-1252 through an ISO-8859-1 shortcut (0x80 as
// U+0080); a streaming decode goes through its real decoder, so the oracle
// is asked that way.
TEST(Windows1252, AllBytesMatchNodeTextDecoder) {
    if (!cp_run("command -v node >/dev/null 2>&1").second) GTEST_SKIP() << "node is not installed";
    const auto want = peer_code_points(
        "node -e \"const b=new Uint8Array(256);for(let i=0;i<256;i++)b[i]=i;"
        "const d=new TextDecoder('windows-1252');const t=d.decode(b,{stream:true})+d.decode();"
        "console.log(Array.from(t).map(c=>c.codePointAt(0)).join(','))\"");
    ASSERT_EQ(want.size(), 256u);
    ASSERT_EQ(want[0x80], 0x20AC) << "node answered with its ISO-8859-1 shortcut";
    const auto got = ours_for_all_bytes();
    ASSERT_EQ(got.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i)
        EXPECT_EQ(got[i], static_cast<char32_t>(want[i])) << "byte " << i;
}

// ---- The WHATWG encodings and the DOS code pages ----

using codepage::Encoding;

bool have_node() {
    return cp_run("command -v node >/dev/null 2>&1").second;
}

// Runs a node script (written to a temporary file) with arguments; its
// standard output, or nothing when it failed.
std::optional<std::string> run_node(const std::string& script, const std::string& args) {
    const orvella::tests::TempDir dir;
    const auto file = dir.put("oracle.js", script);
    auto [out, ok] = cp_run("node " + file.string() + " " + args);
    if (!ok) return std::nullopt;
    return out;
}

std::vector<std::uint8_t> bytes_of_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(base::text::hex_digit(hex[i]) * 16 +
                                                base::text::hex_digit(hex[i + 1])));
    }
    return out;
}

// The code points of our decoding, as node prints them ("41.20ac").
std::string ours_as_points(Encoding e, std::span<const std::uint8_t> bytes) {
    std::string text;
    codepage::decode(e, bytes, text);
    std::string out;
    for (const char32_t cp : code_points(text)) {
        if (!out.empty()) out += '.';
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(cp));
        out += buf;
    }
    return out;
}

// For each argument "label:hex" node prints one line: the code points of the
// decoded bytes, dot-separated in hexadecimal ("!" when node's ICU lacks the
// encoding: Node 20 has no ISO-8859-16). Streaming, then flushing,
// keeps node off its ISO-8859-1 shortcut.
constexpr const char* kDecodeScript = R"(
for (const arg of process.argv.slice(2)) {
  const [label, hex] = arg.split(':');
  let d;
  try { d = new TextDecoder(label); } catch (e) { console.log('!'); continue; }
  const b = Buffer.from(hex, 'hex');
  const t = d.decode(b, {stream: true}) + d.decode();
  console.log(Array.from(t).map(c => c.codePointAt(0).toString(16)).join('.'));
}
)";

std::vector<std::string> node_decode(
    const std::vector<std::pair<std::string, std::string>>& label_hex) {
    std::string args;
    for (const auto& [label, hex] : label_hex) args += " " + label + ":" + hex;
    const auto out = run_node(kDecodeScript, args);
    std::vector<std::string> lines;
    if (!out) return lines;
    std::istringstream in(*out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(CodePageLabels, MatchNodeForEveryLabelAndRefuseOthers) {
    // Spot checks that need no peer: case and ASCII white space do not count.
    EXPECT_EQ(codepage::encoding_for_label(" Latin1\n"), Encoding::Windows1252);
    EXPECT_EQ(codepage::encoding_for_label("SJIS"), Encoding::ShiftJis);
    EXPECT_EQ(codepage::encoding_for_label("utf-16"), Encoding::Utf16Le);
    EXPECT_EQ(codepage::encoding_for_label("iso-2022-kr"), Encoding::Replacement);
    EXPECT_EQ(codepage::encoding_for_label("utf-7"), std::nullopt);
    EXPECT_EQ(codepage::encoding_for_label("latin 1"), std::nullopt);
    EXPECT_GE(codepage::all_labels().size(), 220u);

    if (!have_node()) GTEST_SKIP() << "node is not installed";
    std::vector<std::string> labels;
    for (const auto& [label, e] : codepage::all_labels()) labels.emplace_back(label);
    for (const char* other :
         {"utf-7", "latin-1", "cp437", "windows-1252x", "iso-8859-11-x", "x-user-defined2"}) {
        labels.emplace_back(other);
    }
    std::string args;
    for (const auto& l : labels) args += " '" + l + "'";
    // Node refuses (throws for) a label of the replacement encoding as well
    // as a text that is no label.
    const auto out = run_node(R"(
for (const l of process.argv.slice(2)) {
  try { console.log(new TextDecoder(l).encoding); } catch (e) { console.log('-'); }
})",
                              args);
    ASSERT_TRUE(out);
    std::istringstream in(*out);
    for (const auto& label : labels) {
        std::string node_name;
        ASSERT_TRUE(std::getline(in, node_name)) << label;
        const auto ours = codepage::encoding_for_label(label);
        if (node_name == "-") {
            // Node 20 also refuses the two encodings its ICU lacks.
            EXPECT_TRUE(!ours || *ours == Encoding::Replacement || *ours == Encoding::Iso8859_16 ||
                        *ours == Encoding::XUserDefined)
                << label;
        } else {
            ASSERT_TRUE(ours) << label;
            EXPECT_EQ(base::text::ascii_lowercase(codepage::encoding_name(*ours)), node_name)
                << label;
        }
    }
}

// Every byte of every single-byte encoding, against node's decoder.
TEST(CodePageSingleByte, AllBytesMatchNodeTextDecoder) {
    if (!have_node()) GTEST_SKIP() << "node is not installed";
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[std::size_t(i)] = static_cast<std::uint8_t>(i);
    const std::vector<std::pair<std::string, Encoding>> encodings = {
        {"ibm866", Encoding::Ibm866},
        {"iso-8859-2", Encoding::Iso8859_2},
        {"iso-8859-3", Encoding::Iso8859_3},
        {"iso-8859-4", Encoding::Iso8859_4},
        {"iso-8859-5", Encoding::Iso8859_5},
        {"iso-8859-6", Encoding::Iso8859_6},
        {"iso-8859-7", Encoding::Iso8859_7},
        {"iso-8859-8", Encoding::Iso8859_8},
        {"iso-8859-8-i", Encoding::Iso8859_8I},
        {"iso-8859-10", Encoding::Iso8859_10},
        {"iso-8859-13", Encoding::Iso8859_13},
        {"iso-8859-14", Encoding::Iso8859_14},
        {"iso-8859-15", Encoding::Iso8859_15},
        {"iso-8859-16", Encoding::Iso8859_16},
        {"koi8-r", Encoding::Koi8R},
        {"koi8-u", Encoding::Koi8U},
        {"macintosh", Encoding::Macintosh},
        {"windows-874", Encoding::Windows874},
        {"windows-1250", Encoding::Windows1250},
        {"windows-1251", Encoding::Windows1251},
        {"windows-1252", Encoding::Windows1252},
        {"windows-1253", Encoding::Windows1253},
        {"windows-1254", Encoding::Windows1254},
        {"windows-1255", Encoding::Windows1255},
        {"windows-1256", Encoding::Windows1256},
        {"windows-1257", Encoding::Windows1257},
        {"windows-1258", Encoding::Windows1258},
        {"x-mac-cyrillic", Encoding::XMacCyrillic},
        {"x-user-defined", Encoding::XUserDefined},
    };
    std::vector<std::pair<std::string, std::string>> asks;
    for (const auto& [label, e] : encodings) {
        for (int b = 0; b < 256; ++b)
            asks.emplace_back(label, base::hex_lower(std::span(all).subspan(std::size_t(b), 1)));
    }
    const auto lines = node_decode(asks);
    ASSERT_EQ(lines.size(), asks.size());
    std::size_t at = 0;
    std::size_t unknown_to_node = 0;
    for (const auto& [label, e] : encodings) {
        for (int b = 0; b < 256; ++b, ++at) {
            if (lines[at] == "!") {
                ++unknown_to_node;
                continue;
            }
            const auto byte = std::span(all).subspan(std::size_t(b), 1);
            // Bytes below 0x80 are ASCII in every one of these; node's ICU
            // table for IBM866 moves 0x1A, 0x1C and 0x7F about instead.
            if (b < 0x80) {
                char want[8];
                std::snprintf(want, sizeof want, "%x", b);
                EXPECT_EQ(ours_as_points(e, byte), want) << label << " byte " << b;
                continue;
            }
            // Browsers read KOI8-U as KOI8-RU (with the Belarusian short U);
            // node's ICU table is plain KOI8-U.
            if (e == Encoding::Koi8U && (b == 0xAE || b == 0xBE)) {
                EXPECT_EQ(ours_as_points(e, byte), b == 0xAE ? "45e" : "40e");
                continue;
            }
            EXPECT_EQ(ours_as_points(e, std::span(all).subspan(std::size_t(b), 1)), lines[at])
                << label << " byte " << b;
        }
    }
    EXPECT_LE(unknown_to_node, 512u) << "node refused more than ISO-8859-16 and x-user-defined";
    // ISO-8859-16 where node cannot say: Romanian letters with comma below.
    const std::vector<std::uint8_t> romanian{0xAA, 0xDE, 0xA4, 0xA5};
    EXPECT_EQ(ours_as_points(Encoding::Iso8859_16, romanian), "218.21a.20ac.201e");
}

// ISO-8859-16 and x-user-defined, which node lacks, against Python's codec
// and the standard's rule (0x80 to 0xFF at U+F780 onwards).
TEST(CodePageSingleByte, EncodingsNodeLacks) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[std::size_t(i)] = static_cast<std::uint8_t>(i);
    for (int b = 0; b < 256; ++b) {
        const auto byte = std::span(all).subspan(std::size_t(b), 1);
        char want[8];
        std::snprintf(want, sizeof want, "%x", b < 0x80 ? b : 0xF780 + (b - 0x80));
        EXPECT_EQ(ours_as_points(Encoding::XUserDefined, byte), want) << b;
    }
    if (!cp_run("command -v python3 >/dev/null 2>&1").second)
        GTEST_SKIP() << "python3 is not installed";
    const auto want = peer_code_points(
        "python3 -c \"print(','.join(str(ord(bytes([b]).decode('iso8859_16'))) for b in "
        "range(256)))\"");
    ASSERT_EQ(want.size(), 256u);
    for (int b = 0; b < 256; ++b) {
        const auto byte = std::span(all).subspan(std::size_t(b), 1);
        std::string text;
        EXPECT_TRUE(codepage::decode(Encoding::Iso8859_16, byte, text));
        const auto got = code_points(text);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], static_cast<char32_t>(want[std::size_t(b)])) << "byte " << b;
    }
}

struct Sample {
    Encoding encoding;
    const char* label;
    const char* hex;
    // The standard's code points where node's ICU default converter departs
    // from it (empty: node decodes as the standard does).
    const char* standard = "";
};

// Multi-byte encodings: valid text, unassigned and malformed sequences,
// sequences cut off at the end, ASCII bytes after a bad lead byte.
const Sample kMultiByte[] = {
    {Encoding::ShiftJis, "shift_jis", "82a0814083c88e9a"},
    {Encoding::ShiftJis, "shift_jis", "b1b2b3"},
    {Encoding::ShiftJis, "shift_jis", "ed40fa40875c"},
    {Encoding::ShiftJis, "shift_jis", "5c7e"},
    {Encoding::ShiftJis, "shift_jis", "8120"},
    {Encoding::ShiftJis, "shift_jis", "82"},
    {Encoding::ShiftJis, "shift_jis", "80a0fd41"},
    {Encoding::EucJp, "euc-jp", "a4a2a4a4b4c1bbfa"},
    {Encoding::EucJp, "euc-jp", "8ea18edf"},
    {Encoding::EucJp, "euc-jp", "8fb0a1"},
    {Encoding::EucJp, "euc-jp", "a441"},
    {Encoding::EucJp, "euc-jp", "a4"},
    {Encoding::EucJp, "euc-jp", "80", "fffd"},
    {Encoding::Gb18030, "gb18030", "c4e3bac3"},
    {Encoding::Gb18030, "gb18030", "81308130e3329a3580"},
    {Encoding::Gb18030, "gb18030", "8130"},
    {Encoding::Gb18030, "gb18030", "81308141"},
    {Encoding::Gb18030, "gb18030", "ff41"},
    {Encoding::Gbk, "gbk", "c4e3bac3"},
    {Encoding::Gbk, "gbk", "80", "20ac"},
    // The gbk decoder is the gb18030 one: four-byte sequences and A2E3 read.
    {Encoding::Gbk, "gbk", "81308130", "80"},
    {Encoding::Gbk, "gbk", "a2e3", "20ac"},
    {Encoding::Big5, "big5", "a440a441b0ea"},
    {Encoding::Big5, "big5", "a1", "fffd"},
    {Encoding::Big5, "big5", "a17e41"},
    {Encoding::Big5, "big5", "80", "fffd"},
    // Hong Kong additions, two of them mapping to two code points.
    {Encoding::Big5, "big5", "8740", "43f0"},
    {Encoding::Big5, "big5", "8862", "ca.304"},
    {Encoding::Big5, "big5", "8864", "ca.30c"},
    {Encoding::Big5, "big5", "88a3", "ea.304"},
    {Encoding::Big5, "big5", "88a5", "ea.30c"},
    {Encoding::Big5, "big5", "8863", "1ebe"},
    {Encoding::EucKr, "euc-kr", "b0a1b3aa"},
    {Encoding::EucKr, "euc-kr", "b041", "ce9a"},
    {Encoding::EucKr, "euc-kr", "a1", "fffd"},
    // The unified Hangul code's extra lead and trail bytes.
    {Encoding::EucKr, "euc-kr", "8141", "ac02"},
    {Encoding::EucKr, "euc-kr", "80", "fffd"},
    {Encoding::Utf16Le, "utf-16le", "41006c34d8"},
    {Encoding::Utf16Be, "utf-16be", "d83dde00dc00"},
    {Encoding::Utf8, "utf-8", "c3a9e282acf0908080c0afed"},
};

TEST(CodePageMultiByte, SamplesMatchNodeOrTheStandard) {
    const bool node = have_node();
    std::vector<std::pair<std::string, std::string>> asks;
    for (const Sample& s : kMultiByte) asks.emplace_back(s.label, s.hex);
    const auto lines = node ? node_decode(asks) : std::vector<std::string>{};
    if (node) {
        ASSERT_EQ(lines.size(), asks.size());
    }
    for (std::size_t i = 0; i < std::size(kMultiByte); ++i) {
        const Sample& s = kMultiByte[i];
        const std::string ours = ours_as_points(s.encoding, bytes_of_hex(s.hex));
        if (*s.standard) {
            EXPECT_EQ(ours, s.standard) << s.label << " " << s.hex;
        } else if (node) {
            EXPECT_EQ(ours, lines[i]) << s.label << " " << s.hex;
        }
    }
    if (!node) GTEST_SKIP() << "node is not installed; only the fixed samples were checked";
}

TEST(CodePageDecode, ReportsReplacementAndAppends) {
    std::string out = "x";
    const std::vector<std::uint8_t> good{0x82, 0xA0};
    EXPECT_TRUE(codepage::decode(Encoding::ShiftJis, good, out));
    EXPECT_EQ(out, "x\xE3\x81\x82");
    const std::vector<std::uint8_t> bad{0x82};
    std::string cut;
    EXPECT_FALSE(codepage::decode(Encoding::ShiftJis, bad, cut));
    EXPECT_EQ(cut, "\xEF\xBF\xBD");
    std::string unmapped;
    const std::vector<std::uint8_t> hole{0xA1};  // unassigned in ISO-8859-8
    EXPECT_FALSE(codepage::decode(Encoding::Iso8859_8, hole, unmapped));
    EXPECT_EQ(unmapped, "\xEF\xBF\xBD");
    std::string replaced;
    EXPECT_FALSE(codepage::decode(Encoding::Replacement, good, replaced));
    EXPECT_EQ(replaced, "\xEF\xBF\xBD");
    std::string empty;
    EXPECT_TRUE(codepage::decode(Encoding::Replacement, {}, empty));
    EXPECT_EQ(empty, "");
    // A long text crosses the converter's buffer.
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 3000; ++i) many.insert(many.end(), {0x82, 0xA0});
    std::string long_text;
    EXPECT_TRUE(codepage::decode(Encoding::ShiftJis, many, long_text));
    EXPECT_EQ(long_text.size(), 9000u);
}

// The DOS tables against ICU's IBM converters of the same numbers (bytes
// 0x80 to 0xFF; below that every code page is ASCII here). Where IBM's and
// the vendors' tables differ the vendors' mapping is kept, as Windows, iconv
// and GDAL read these files: 0xE6 is the micro sign, not Greek mu, and 852's
// 0xAA is the not sign, which ICU's 852 lacks.
TEST(DosCodePages, MatchIcuIbmTables) {
    const std::pair<codepage::DosCodePage, const char*> pages[] = {
        {codepage::DosCodePage::Cp437, "ibm-437_P100-1995"},
        {codepage::DosCodePage::Cp850, "ibm-850_P100-1995"},
        {codepage::DosCodePage::Cp852, "ibm-852_P100-1995"},
        {codepage::DosCodePage::Cp861, "ibm-861_P100-1995"},
        {codepage::DosCodePage::Cp865, "ibm-865_P100-1995"},
    };
    for (const auto& [cp, name] : pages) {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* cnv = ucnv_open(name, &status);
        ASSERT_TRUE(U_SUCCESS(status)) << name;
        for (int b = 0; b < 256; ++b) {
            const char in = static_cast<char>(b);
            UChar u[4];
            status = U_ZERO_ERROR;
            const int32_t n = ucnv_toUChars(cnv, u, 4, &in, 1, &status);
            ASSERT_TRUE(U_SUCCESS(status) && n == 1) << name << " " << b;
            std::string ours;
            const std::uint8_t byte = static_cast<std::uint8_t>(b);
            codepage::decode_dos(cp, std::span(&byte, 1), ours);
            const auto got = code_points(ours);
            ASSERT_EQ(got.size(), 1u);
            char32_t want = b < 0x80 ? char32_t(b) : char32_t(u[0]);
            if (b == 0xE6 && want == 0x03BC) want = 0x00B5;
            if (cp == codepage::DosCodePage::Cp852 && b == 0xAA) want = 0x00AC;
            EXPECT_EQ(got[0], want) << name << " byte " << b;
        }
        ucnv_close(cnv);
    }
    std::string text;
    const std::vector<std::uint8_t> word{'M', 0x81, 'n', 'z', 'e'};  // "Münze" in 437 and 850
    codepage::decode_dos(codepage::DosCodePage::Cp850, word, text);
    EXPECT_EQ(text, "M\xC3\xBCnze");
}

}  // namespace codepage_test
}  // namespace orvella::data
