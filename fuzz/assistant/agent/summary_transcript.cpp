// The summary transcript of hostile histories stays within its budget and
// never splits a character that the history held whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/agent/compaction.hpp"
#include "base/text.hpp"
#include "check.hpp"

namespace oa = orvella::assistant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the budget; the rest, split at 0xFF bytes,
    // become items of the three kinds in turn.
    const std::size_t budget = (std::size_t{data[0]} << 8 | data[1]) % 4096;
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<oa::ConversationItem> items;
    bool valid = true;
    for (std::size_t kind = 0; !rest.empty(); ++kind) {
        const std::size_t cut = rest.find('\xff');
        const std::string piece(rest.substr(0, cut));
        valid = valid && orvella::base::text::is_valid_utf8(piece);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        switch (kind % 3) {
            case 0:
                items.push_back({oa::ConversationItem::User{piece}});
                break;
            case 1:
                items.push_back({oa::ConversationItem::Assistant{
                    piece, {oa::ToolCall{"id", piece, piece}}, std::nullopt, nullptr}});
                break;
            default:
                items.push_back({oa::ConversationItem::ToolResults{
                    {oa::ToolResult{"id", piece, piece, false}}}});
                break;
        }
    }
    const std::string out = oa::agent::summary_transcript(items, items.size(), budget);
    fuzz::check(out.size() <= budget);
    if (valid) fuzz::check(orvella::base::text::is_valid_utf8(out));
    return 0;
}
