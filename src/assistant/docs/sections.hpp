#pragma once
// The embedded documentation's pages cut into headings and sections, their
// titles and their addresses on the published documentation site.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::assistant::docs {

// One page: its relative path with "/" and the ".md" ending, and its Markdown.
struct DocPage {
    std::string_view path;
    std::string_view text;
};

// A heading line outside code: its trimmed title, its level (the number of
// "#") and the byte offset where its line starts.
struct DocHeading {
    std::string title;
    std::uint8_t level = 1;
    std::size_t offset = 0;
    bool operator==(const DocHeading&) const = default;
};

// A heading's title (empty for the text before the first heading) and the
// text from the line after it up to the next heading of any level.
struct DocSection {
    std::string title;
    std::string_view body;
    bool operator==(const DocSection&) const = default;
};

// The published documentation's base address, ending with "/".
std::string_view site();

// The headings in text order; lines inside fenced code and indented lines
// are never headings.
std::vector<DocHeading> headings(std::string_view text);
// The part before the first heading (left out when blank), then one section
// per heading. The bodies point into `text`.
std::vector<DocSection> sections(std::string_view text);
// The first non-empty section title, or the page's path.
std::string page_title(const DocPage& page);
// The site followed by the path without ".md" and a final "index", ending
// with "/" ("index.md" is the site itself).
std::string page_url(const DocPage& page);

}  // namespace orvella::assistant::docs
