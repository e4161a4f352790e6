/*
 * Checks XML escaping by appending each input to a string that already holds text, once under each
 * of two option sets. One table gives both expected results, covering markup characters,
 * references for whitespace, dropped control characters and noncharacters, and the repair of
 * broken UTF-8.
 */
#include "base/xml_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bxml = orvella::base::xml;

namespace {

std::string xtx_escape(std::string_view text, const bxml::XmlEscapeOptions& options) {
    // The bracket stands for text already in the output, so a call that cleared or overwrote it
    // would fail even the empty case, which expects "[" alone.
    std::string out = "[";
    bxml::append_xml_escaped(out, text, options);
    return out;
}

}  // namespace

TEST(XmlTextEscape, OptionsChooseBreaksTabsAndApostrophe) {
    const bxml::XmlEscapeOptions refs{};
    const bxml::XmlEscapeOptions raw{
        .tab_as_reference = false, .breaks_as_references = false, .apostrophe_as_entity = true};
    struct Case {
        std::string in, want_refs, want_raw;
    };
    const Case cases[] = {
        {"", "", ""},
        {"plain", "plain", "plain"},
        {"a & b < c > \"d\" 'e'", "a &amp; b &lt; c &gt; &quot;d&quot; 'e'",
         "a &amp; b &lt; c &gt; &quot;d&quot; &apos;e&apos;"},
        {"tab\tlf\ncr\r.", "tab&#9;lf&#10;cr&#13;.", "tab\tlfcr."},
        {std::string("nul\0\x01\x1f|", 7), "nul|", "nul|"},
        {"del\x7f c1\xc2\x80\xc2\x9f nb\xc2\xa0", "del c1 nb\xc2\xa0", "del c1 nb\xc2\xa0"},
        {"nc\xef\xbf\xbe\xef\xbf\xbf \xef\xbf\xbd", "nc \xef\xbf\xbd", "nc \xef\xbf\xbd"},
        // Broken UTF-8 becomes replacement characters before escaping.
        {"bad\xff'\xc2", "bad\xef\xbf\xbd'\xef\xbf\xbd", "bad\xef\xbf\xbd&apos;\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xtx_escape(c.in, refs), "[" + c.want_refs) << c.in;
        EXPECT_EQ(xtx_escape(c.in, raw), "[" + c.want_raw) << c.in;
    }
}
