// Finding a documentation page by a loosely written name, reading a page or
// one of its sections by lines within a byte budget, and searching every
// section by words. Everything works on the embedded texts in memory and
// keeps nothing between calls.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tools.hpp"
#include "assistant/docs/pages.hpp"
#include "assistant/provider/request.hpp"
#include "assistant/tools/args.hpp"
#include "base/text.hpp"
#include "base/words.hpp"

namespace orvella::assistant::docs {
namespace {

namespace text = base::text;

constexpr std::string_view kDocsFolder = "docs/";
constexpr std::uint64_t kMaxReadLines = 2000;
constexpr std::uint64_t kMaxResults = 30;
constexpr std::size_t kMaxWords = 12;
constexpr std::size_t kMinWordChars = 2;
constexpr int kTitleScore = 6;
constexpr std::size_t kMaxBodyCount = 5;
constexpr int kAllWordsScore = 20;
constexpr std::size_t kSnippetLead = 80;
constexpr std::size_t kSnippetChars = 300;
constexpr std::string_view kEllipsis = "…";

const std::string kOffsetMessage = "offset must be a positive integer (1-based line)";
const std::string kBudgetMessage =
    "The documentation line exceeds the tool output budget; increase the context/output budget "
    "or read a narrower section.";
const std::string kNoWordMessage =
    "query needs at least one word of two or more letters, e.g. \"label field\"";

void remove_repeated_prefix(std::string_view& s, std::string_view prefix) {
    if (prefix.empty()) return;
    while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

bool is_alphanumeric(const text::Decoded& d) {
    return d.valid && text::is_alphanumeric(d.cp);
}

// A text cut into lines that keep their "\n": the byte offset where each
// line starts, and the text's size last (so line i runs from bounds[i] to
// bounds[i + 1]). No empty line follows a final "\n".
std::vector<std::size_t> line_bounds(std::string_view s) {
    std::vector<std::size_t> bounds;
    std::size_t at = 0;
    while (at < s.size()) {
        bounds.push_back(at);
        const std::size_t newline = s.find('\n', at);
        at = newline == std::string_view::npos ? s.size() : newline + 1;
    }
    bounds.push_back(s.size());
    return bounds;
}

}  // namespace

std::string page_list(std::span<const DocPage> table) {
    std::vector<std::string_view> paths;
    paths.reserve(table.size());
    for (const DocPage& page : table) paths.push_back(page.path);
    return text::join(paths, ", ");
}

namespace {

// The heading that a section name designates: its title in any ASCII letter
// case, or a title with the same anchor.
const DocHeading* find_heading(const std::vector<DocHeading>& found, std::string_view name) {
    const std::string name_slug = slug(name);
    for (const DocHeading& heading : found) {
        if (text::eq_ignore_ascii_case(heading.title, name)) return &heading;
        if (!name_slug.empty() && slug(heading.title) == name_slug) return &heading;
    }
    return nullptr;
}

// The words of a query: lower-cased, cut at every character that is not a
// letter or digit, the pieces of two or more characters, at most twelve.
std::vector<std::string> query_words(std::string_view query) {
    const std::string lowered = text::to_lower(query);
    std::vector<std::string> words;
    text::for_each_alphanumeric_run(lowered, [&](std::string_view run, std::size_t chars) {
        if (chars >= kMinWordChars) words.emplace_back(run);
        return words.size() < kMaxWords;
    });
    return words;
}

// Non-overlapping occurrences of a word, counted no further than the cap.
std::size_t count_capped(std::string_view haystack, std::string_view word, std::size_t cap) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < cap) {
        at = text::find_bytes(haystack, word, at);
        if (at == std::string_view::npos) break;
        ++count;
        at += word.size();
    }
    return count;
}

// A section's text cut for a snippet, each character lower-cased on its own
// into exactly one character, so that character positions in the two
// texts correspond; the byte starts of every character in both.
struct Lowered {
    std::string text;
    std::vector<std::size_t> original_starts;  // and the original's size last
    std::vector<std::size_t> lowered_starts;
};

Lowered lower_one_to_one(std::string_view s) {
    Lowered out;
    out.text.reserve(s.size());
    out.original_starts.reserve(s.size() + 1);
    out.lowered_starts.reserve(s.size());
    std::size_t at = 0;
    while (at < s.size()) {
        out.original_starts.push_back(at);
        out.lowered_starts.push_back(out.text.size());
        const std::string_view rest = s.substr(at);
        const unsigned char b = static_cast<unsigned char>(rest.front());
        if (b < 0x80) {
            out.text.push_back(text::ascii_lower(static_cast<char>(b)));
            ++at;
            continue;
        }
        const text::Decoded d = text::decode_one(rest);
        const std::string_view one = rest.substr(0, d.len);
        // A character alone meets no casing context; when its lower case is
        // several characters it stays as it is.
        const std::string lower = d.valid ? text::to_lower(one) : std::string(one);
        if (text::char_count(lower) == 1)
            out.text += lower;
        else
            out.text += one;
        at += d.len;
    }
    out.original_starts.push_back(s.size());
    return out;
}

// Up to 300 characters of the section around the first place where a word
// occurs (80 characters before it), pictures left out.
std::string snippet_of(std::string_view body, const std::vector<std::string>& words) {
    std::string joined;
    joined.reserve(body.size());
    const std::vector<std::size_t> bounds = line_bounds(body);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::string_view line = body.substr(bounds[i], bounds[i + 1] - bounds[i]);
        if (text::trim_start(line).starts_with("![")) continue;
        joined.append(line);
    }
    const Lowered lowered = lower_one_to_one(joined);
    std::size_t focus = std::string_view::npos;
    for (const std::string& word : words) {
        focus = std::min(focus, text::find_bytes(lowered.text, word));
    }
    if (focus == std::string_view::npos) focus = 0;
    const std::vector<std::size_t>& starts = lowered.lowered_starts;
    const std::size_t before = static_cast<std::size_t>(
        std::lower_bound(starts.begin(), starts.end(), focus) - starts.begin());
    const std::size_t total = starts.size();
    const std::size_t first = before > kSnippetLead ? before - kSnippetLead : 0;
    const std::size_t last = std::min(total, first + kSnippetChars);
    const std::size_t from = lowered.original_starts[first];
    const std::size_t to = lowered.original_starts[last];
    std::string out;
    if (first > 0) out += kEllipsis;
    out += text::collapse_white_space(std::string_view(joined).substr(from, to - from));
    if (first + kSnippetChars < total) out += kEllipsis;
    return out;
}

// A section in which a word was found; its body points into the page text.
struct Hit {
    int score = 0;
    std::size_t page = 0;
    const DocSection* section = nullptr;
};

// What a search compares against, made once per table: each page's title and
// each section with its title and body lower-cased.
struct SearchIndex {
    struct Entry {
        std::size_t page = 0;
        DocSection section;
        std::string title;  // lower-cased
        std::string body;   // lower-cased
    };
    std::vector<std::string> titles;
    std::vector<Entry> entries;
};

SearchIndex index_of(std::span<const DocPage> table) {
    SearchIndex index;
    index.titles.reserve(table.size());
    for (std::size_t p = 0; p < table.size(); ++p) {
        index.titles.push_back(page_title(table[p]));
        for (DocSection& section : sections(table[p].text)) {
            std::string title = text::to_lower(section.title);
            std::string body = text::to_lower(section.body);
            index.entries.push_back({p, std::move(section), std::move(title), std::move(body)});
        }
    }
    return index;
}

}  // namespace

std::optional<DocPage> find_page_in(std::span<const DocPage> table, std::string_view name) {
    std::string_view stem = text::trim(name);
    remove_repeated_prefix(stem, site());
    remove_repeated_prefix(stem, kScheme);
    while (stem.starts_with('/')) stem.remove_prefix(1);
    while (stem.ends_with('/')) stem.remove_suffix(1);
    if (stem.size() > 4 && stem.starts_with(kDocsFolder)) stem.remove_prefix(kDocsFolder.size());
    std::string candidate;
    if (stem.empty())
        candidate = "index.md";
    else if (stem.size() > 2 && stem.ends_with(".md"))
        candidate = stem;
    else
        candidate = std::string(stem) + ".md";
    const std::string folder_index = std::string(stem) + "/index.md";
    for (const DocPage& page : table) {
        if (text::eq_ignore_ascii_case(page.path, candidate) ||
            text::eq_ignore_ascii_case(page.path, folder_index)) {
            return page;
        }
    }
    return std::nullopt;
}

std::optional<DocPage> find_page(std::string_view name) {
    return find_page_in(pages(), name);
}

std::string slug(std::string_view s) {
    const std::string lowered = text::to_lower(text::trim(s));
    std::string out;
    out.reserve(lowered.size());
    std::string_view rest = lowered;
    while (!rest.empty()) {
        const text::Decoded d = text::decode_one(rest);
        if (is_alphanumeric(d) || d.cp == '-' || d.cp == '_') {
            out.append(rest.substr(0, d.len));
        } else if (d.valid && text::is_white_space(d.cp)) {
            if (!out.ends_with('-')) out.push_back('-');
        }
        rest.remove_prefix(d.len);
    }
    const std::size_t first = out.find_first_not_of('-');
    if (first == std::string::npos) return {};
    const std::size_t last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

base::Result<nlohmann::json> read_in(std::span<const DocPage> table, std::string_view page_name,
                                     std::optional<std::string_view> section, std::uint64_t offset,
                                     std::uint64_t limit, std::size_t budget_bytes) {
    if (offset == 0) return base::fail(kOffsetMessage);
    const std::optional<DocPage> page = find_page_in(table, page_name);
    if (!page) {
        return base::fail("no page '" + tools::cut_text(page_name, analysis::kEchoChars) +
                          "' (one of " + page_list(table) + ")");
    }
    std::string_view content = page->text;
    std::string url = page_url(*page);
    const std::string_view name = section ? text::trim(*section) : std::string_view();
    if (!name.empty()) {
        const std::vector<DocHeading> found = headings(page->text);
        const DocHeading* match = find_heading(found, name);
        if (match == nullptr) {
            std::vector<std::string_view> titles;
            titles.reserve(found.size());
            for (const DocHeading& heading : found) titles.push_back(heading.title);
            return base::fail(std::string(page->path) + " has no section '" +
                              tools::cut_text(name, analysis::kEchoChars) +
                              "' (its sections: " + text::join(titles, "; ") + ")");
        }
        // A section holds its subsections: it ends at the next heading of
        // the same or a higher rank.
        std::size_t end = page->text.size();
        for (const DocHeading* next = match + 1; next != found.data() + found.size(); ++next) {
            if (next->level <= match->level) {
                end = next->offset;
                break;
            }
        }
        content = page->text.substr(match->offset, end - match->offset);
        url += "#" + slug(match->title);
    }
    content = text::trim(content);
    const std::vector<std::size_t> bounds = line_bounds(content);
    const std::uint64_t n = bounds.size() - 1;
    const std::uint64_t start = std::min<std::uint64_t>(offset - 1, n);
    const std::uint64_t wanted = std::clamp<std::uint64_t>(limit, 1, kMaxReadLines);
    const std::uint64_t count = std::min(wanted, n - start);
    const std::string title = page_title(*page);

    const auto result_for = [&](std::uint64_t lines) {
        nlohmann::json out = nlohmann::json::object();
        out["page"] = std::string(page->path);
        out["title"] = title;
        out["url"] = url;
        const std::size_t from = bounds[start];
        const std::size_t to = bounds[start + lines];
        out["markdown"] = std::string(content.substr(from, to - from));
        if (start + lines < n) {
            out["truncated"] = true;
            out["next_offset"] = start + lines + 1;
        }
        return out;
    };
    const auto fits = [&](const nlohmann::json& result) {
        return provider::compact(result).size() <= budget_bytes;
    };

    nlohmann::json whole = result_for(count);
    if (fits(whole)) return whole;
    // The largest number of lines whose answer fits.
    std::uint64_t low = 0;
    std::uint64_t high = count;
    while (low < high) {
        const std::uint64_t mid = low + (high - low + 1) / 2;
        if (fits(result_for(mid)))
            low = mid;
        else
            high = mid - 1;
    }
    nlohmann::json best = result_for(low);
    if (fits(best) && (low > 0 || count == 0)) return best;
    return base::fail(kBudgetMessage);
}

base::Result<nlohmann::json> read(std::string_view page, std::optional<std::string_view> section,
                                  std::uint64_t offset, std::uint64_t limit,
                                  std::size_t budget_bytes) {
    return read_in(pages(), page, section, offset, limit, budget_bytes);
}

namespace {

base::Result<nlohmann::json> search_index(std::span<const DocPage> table, const SearchIndex& index,
                                          std::string_view query, std::uint64_t limit) {
    const std::vector<std::string> words = query_words(query);
    if (words.empty()) return base::fail(kNoWordMessage);

    std::vector<Hit> hits;
    for (const SearchIndex::Entry& entry : index.entries) {
        int score = 0;
        std::size_t found = 0;
        for (const std::string& word : words) {
            const bool in_title = text::find_bytes(entry.title, word) != std::string_view::npos;
            const std::size_t count = count_capped(entry.body, word, kMaxBodyCount);
            score += (in_title ? kTitleScore : 0) + static_cast<int>(count);
            if (in_title || count > 0) ++found;
        }
        if (found == 0) continue;
        if (found == words.size()) score += kAllWordsScore;
        hits.push_back({score, entry.page, &entry.section});
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.score > b.score; });

    const std::uint64_t shown =
        std::min<std::uint64_t>(std::clamp<std::uint64_t>(limit, 1, kMaxResults), hits.size());
    // Only the hits shown need a snippet; the rest are counted.
    nlohmann::json results = nlohmann::json::array();
    for (std::size_t i = 0; i < shown; ++i) {
        const Hit& hit = hits[i];
        const DocPage& page = table[hit.page];
        const std::string& page_title = index.titles[hit.page];
        std::string url = page_url(page);
        if (!hit.section->title.empty() && hit.section->title != page_title) {
            url += "#" + slug(hit.section->title);
        }
        nlohmann::json one = nlohmann::json::object();
        one["page"] = std::string(page.path);
        one["title"] = page_title;
        one["section"] = hit.section->title;
        one["url"] = std::move(url);
        one["snippet"] = snippet_of(hit.section->body, words);
        results.push_back(std::move(one));
    }
    nlohmann::json out = nlohmann::json::object();
    out["matches"] = hits.size();
    out["results"] = std::move(results);
    return out;
}

}  // namespace

base::Result<nlohmann::json> search_in(std::span<const DocPage> table, std::string_view query,
                                       std::uint64_t limit) {
    return search_index(table, index_of(table), query, limit);
}

base::Result<nlohmann::json> search(std::string_view query, std::uint64_t limit) {
    // The embedded pages never change: their index is made at the first search.
    static const SearchIndex index = index_of(pages());
    return search_index(pages(), index, query, limit);
}

}  // namespace orvella::assistant::docs
