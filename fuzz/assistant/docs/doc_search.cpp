// Searching and reading hostile pages with hostile queries: answers stay
// within their limits, snippets within their length, reads within their
// budget, and valid text stays valid.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assistant/docs/pages.hpp"
#include "assistant/provider/request.hpp"
#include "base/text.hpp"
#include "check.hpp"

namespace docs = orvella::assistant::docs;
namespace text = orvella::base::text;

namespace {

// At most 300 characters and the two "…".
constexpr std::size_t kMaxSnippetChars = 302;

void check_search(const orvella::base::Result<nlohmann::json>& answer, std::uint64_t limit,
                  bool valid) {
    if (!answer) return;
    const nlohmann::json& results = answer->at("results");
    const std::uint64_t most = std::clamp<std::uint64_t>(limit, 1, 30);
    fuzz::check(results.size() <= most);
    fuzz::check(answer->at("matches").get<std::uint64_t>() >= results.size());
    for (const nlohmann::json& hit : results) {
        const std::string& snippet = hit.at("snippet").get_ref<const std::string&>();
        fuzz::check(text::char_count(snippet) <= kMaxSnippetChars);
        if (valid) fuzz::check(text::is_valid_utf8(snippet));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // The first byte is the result limit, the next the line limit and the
    // budget; the rest is the query, a 0xFF byte, then the page text.
    const std::uint64_t limit = data[0] % 40;
    const std::uint64_t lines = data[1] % 64;
    const std::size_t budget = std::size_t{data[1]} * 8;
    const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::size_t cut = rest.find('\xff');
    const std::string_view query = rest.substr(0, cut);
    const std::string_view page =
        cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    const bool valid = text::is_valid_utf8(query) && text::is_valid_utf8(page);

    const std::array<docs::DocPage, 1> table = {docs::DocPage{"fuzz.md", page}};
    check_search(docs::search_in(table, query, limit), limit, valid);
    // The real pages are searched for one input in sixteen: a whole search
    // of them is slow under the sanitizers, and the made-up page above
    // reaches the same code.
    if (data[0] >= 0xF0)
        check_search(docs::search(query, limit), limit, text::is_valid_utf8(query));

    const auto read = docs::read_in(table, "fuzz", query, 1 + limit, lines, budget);
    if (read) {
        fuzz::check(orvella::assistant::provider::compact(*read).size() <= budget);
        const std::string& markdown = read->at("markdown").get_ref<const std::string&>();
        const std::size_t line_count =
            static_cast<std::size_t>(std::count(markdown.begin(), markdown.end(), '\n'));
        fuzz::check(line_count <= std::max<std::uint64_t>(lines, 1));
    }
    return 0;
}
