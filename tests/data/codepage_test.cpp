// Windows-1252 decoding, checked byte by byte against peer decoders.
#include "data/codepage.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/text.hpp"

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
        {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160},
        {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x92, 0x2019}, {0x99, 0x2122}, {0x9D, 0x009D},
        {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const Case& c : cases) {
        const auto cps = code_points(decode({c.byte}));
        ASSERT_EQ(cps.size(), 1u) << int(c.byte);
        EXPECT_EQ(cps[0], c.want) << int(c.byte);
    }
    EXPECT_EQ(decode({'C', 'a', 'f', 0xE9, ' ', 0x93, 'q', 0x94}), "Caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D");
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
    if (!cp_run("command -v python3 >/dev/null 2>&1").second) GTEST_SKIP() << "python3 is not installed";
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

// Node's TextDecoder follows the WHATWG standard where its build gets
// windows-1252 right; some builds decode it as ISO-8859-1 (0x80 as U+0080),
// which says nothing about this decoder.
TEST(Windows1252, AllBytesMatchNodeTextDecoder) {
    if (!cp_run("command -v node >/dev/null 2>&1").second) GTEST_SKIP() << "node is not installed";
    const auto want = peer_code_points(
        "node -e \"const b=new Uint8Array(256);for(let i=0;i<256;i++)b[i]=i;"
        "const t=new TextDecoder('windows-1252').decode(b);"
        "console.log(Array.from(t).map(c=>c.codePointAt(0)).join(','))\"");
    ASSERT_EQ(want.size(), 256u);
    if (want[0x80] == 0x80) GTEST_SKIP() << "this node decodes windows-1252 as ISO-8859-1";
    const auto got = ours_for_all_bytes();
    ASSERT_EQ(got.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(got[i], static_cast<char32_t>(want[i])) << "byte " << i;
}

}  // namespace codepage_test
}  // namespace orvella::data
