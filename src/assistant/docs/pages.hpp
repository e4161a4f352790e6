#pragma once
// The program's user documentation, embedded: the 29 pages, finding one by a
// loosely written name, anchors, reading a page or section within a byte
// budget, and searching every section by words. Nothing is read from disk.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assistant/docs/sections.hpp"
#include "base/result.hpp"

namespace orvella::assistant::docs {

inline constexpr std::size_t kPageCount = 29;
// The address form of a page for agents: this and the page path.
inline constexpr std::string_view kScheme = "orvella://docs/";
// The pages in their fixed order (that of searches, page lists and the MCP
// resource list).
std::span<const DocPage> pages();

// The page paths joined with ", ".
std::string page_list(std::span<const DocPage> table);
// "installation", "installation.md", "/docs/installation/", the site's
// address or "orvella://docs/" followed by a name; "" is index.md.
std::optional<DocPage> find_page(std::string_view name);
std::optional<DocPage> find_page_in(std::span<const DocPage> table, std::string_view name);
// The anchor form of a heading: lower-cased, letters, digits, "-" and "_"
// kept, white space as one "-", the rest dropped.
std::string slug(std::string_view text);

// {"markdown", "next_offset"?, "page", "title", "truncated"?, "url"}: lines
// from `offset` (1-based) of the page or of one section, at most `limit`,
// as many as fit `budget_bytes`; or the error text.
base::Result<nlohmann::json> read(std::string_view page, std::optional<std::string_view> section,
                                  std::uint64_t offset, std::uint64_t limit,
                                  std::size_t budget_bytes);
// The same over a page table of the caller's (tests).
base::Result<nlohmann::json> read_in(std::span<const DocPage> table, std::string_view page,
                                     std::optional<std::string_view> section, std::uint64_t offset,
                                     std::uint64_t limit, std::size_t budget_bytes);

// {"matches", "results": [{"page", "section", "snippet", "title", "url"}]}
// best first, at most `limit` (0 counts as 1, at most 30); or the error text.
base::Result<nlohmann::json> search(std::string_view query, std::uint64_t limit);
base::Result<nlohmann::json> search_in(std::span<const DocPage> table, std::string_view query,
                                       std::uint64_t limit);

}  // namespace orvella::assistant::docs
