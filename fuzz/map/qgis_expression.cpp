// QGIS filter expressions come from project and style files: the tokenizer and
// the two conversions built on it must answer every text without crashing,
// and what they accept must hold together.
#include "map/qgis_expression.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto tokens = orvella::map::qgis::tokenize_expression(text);
    if (tokens) {
        check(!tokens->empty() && tokens->size() <= orvella::map::qgis::kMaxExpressionTokens);
        if (auto filter = orvella::map::value_filter_of_tokens(*tokens))
            check(!filter->values.empty());
    }
    if (auto sql = orvella::map::expression_to_sql(text)) {
        check(!sql->empty());
        // The rewritten text is itself an expression the tokenizer takes.
        const auto again = orvella::map::qgis::tokenize_expression(*sql);
        check(again.has_value());
    }
    (void)orvella::map::parse_value_filter(text);
    return 0;
}
