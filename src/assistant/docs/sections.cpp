// The documentation pages cut into headings and sections, their titles and
// their addresses on the published site.
#include "assistant/docs/sections.hpp"

#include "base/text.hpp"

#ifndef ORVELLA_DOCS_SITE
#error "ORVELLA_DOCS_SITE is set by the build"
#endif

namespace orvella::assistant::docs {
namespace {

// Lines indented this far are code, never headings.
constexpr std::size_t kCodeIndent = 4;
constexpr std::size_t kFenceRun = 3;
constexpr std::size_t kMaxLevel = 6;

std::size_t run_of(std::string_view s, char c) {
    const std::size_t end = s.find_first_not_of(c);
    return end == std::string_view::npos ? s.size() : end;
}

// A fence line's character and the length of its run; none for other lines.
struct Fence {
    char mark = 0;
    std::size_t run = 0;
};

Fence fence_of(std::string_view rest) {
    for (const char mark : {'`', '~'}) {
        const std::size_t run = run_of(rest, mark);
        if (run >= kFenceRun) return {mark, run};
    }
    return {};
}

}  // namespace

std::string_view site() {
    return ORVELLA_DOCS_SITE;
}

std::vector<DocHeading> headings(std::string_view text) {
    std::vector<DocHeading> out;
    Fence open;  // mark 0: outside a fence
    std::size_t offset = 0;
    while (offset <= text.size()) {
        const std::size_t newline = text.find('\n', offset);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        const std::string_view line = text.substr(offset, end - offset);
        const std::size_t line_start = offset;
        offset = end + 1;

        const std::size_t spaces = run_of(line, ' ');
        const std::string_view rest = line.substr(spaces);
        if (spaces >= kCodeIndent || rest.starts_with('\t')) continue;
        const Fence fence = fence_of(rest);
        if (open.mark != 0) {
            if (fence.mark == open.mark && fence.run >= open.run &&
                base::text::trim(rest.substr(fence.run)).empty()) {
                open = {};
            }
            continue;
        }
        if (fence.mark != 0) {
            open = fence;
            continue;
        }
        const std::size_t level = run_of(rest, '#');
        if (level == 0 || level > kMaxLevel || level == rest.size()) continue;
        if (rest[level] != ' ' && rest[level] != '\t') continue;
        out.push_back({std::string(base::text::trim(rest.substr(level))),
                       static_cast<std::uint8_t>(level), line_start});
    }
    return out;
}

std::vector<DocSection> sections(std::string_view text) {
    const std::vector<DocHeading> found = headings(text);
    std::vector<DocSection> out;
    out.reserve(found.size() + 1);
    const std::size_t first = found.empty() ? text.size() : found.front().offset;
    if (!base::text::trim(text.substr(0, first)).empty()) {
        out.push_back({std::string(), text.substr(0, first)});
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::size_t newline = text.find('\n', found[i].offset);
        const std::size_t start = newline == std::string_view::npos ? text.size() : newline + 1;
        const std::size_t end = i + 1 < found.size() ? found[i + 1].offset : text.size();
        const std::string_view body = text.substr(start, end - start);
        if (found[i].title.empty() && base::text::trim(body).empty()) continue;
        out.push_back({found[i].title, body});
    }
    return out;
}

std::string page_title(const DocPage& page) {
    // The first section with a title is the first heading with one.
    for (DocHeading& heading : headings(page.text))
        if (!heading.title.empty()) return std::move(heading.title);
    return std::string(page.path);
}

std::string page_url(const DocPage& page) {
    std::string_view rest = page.path;
    while (rest.ends_with(".md")) rest.remove_suffix(3);
    if (rest.ends_with("index")) rest.remove_suffix(5);
    std::string out(site());
    out += rest;
    if (!rest.empty() && !rest.ends_with('/')) out += '/';
    return out;
}

}  // namespace orvella::assistant::docs
