#pragma once
// The one escaper of text written into XML documents (KML, GPX, SVG...).
// Broken UTF-8 sequences become U+FFFD first; characters XML 1.0 cannot carry
// are dropped (C0 controls other than tab, line feed and carriage return;
// U+007F-U+009F; U+FFFE and U+FFFF); "&", "<", ">" and the double quote become
// entity references. The options choose what happens to tab, line feed,
// carriage return and the apostrophe.
#include <string>
#include <string_view>

namespace orvella::base::xml {

struct XmlEscapeOptions {
    // Tab as the character reference "&#9;" (a reader turns a raw tab in an
    // attribute into a blank) or kept raw.
    bool tab_as_reference = true;
    // Line feed and carriage return as "&#10;" and "&#13;", or dropped.
    bool breaks_as_references = true;
    // The apostrophe as "&apos;" or kept raw.
    bool apostrophe_as_entity = false;
};

// Appends the escaped text to `out`; a run that needs no change is appended whole.
void append_xml_escaped(std::string& out, std::string_view text,
                        const XmlEscapeOptions& options = {});

}  // namespace orvella::base::xml
