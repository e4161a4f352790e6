// Reads arbitrary bytes as what the duckdb program leaves behind: a JSON
// result file (rows by position, catalogue rows, column descriptions) and the
// error output of a failed run. Nothing may crash, every result row holds
// exactly the described number of values, a limited column listing is the
// start of the unlimited one, and an error message always has its head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "data/external/duckdb_internal.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace dd = orvella::data::duckdb;
    if (size == 0) return 0;
    // The first byte picks the column count and the listing limit.
    const std::size_t columns = data[0] % 8;
    const std::size_t limit = data[0] >> 4;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string failure = dd::failure_text(text, 1);
    check(failure.starts_with("DuckDB: "));
    check(dd::error_excerpt(dd::output_lines(text), 0).size() <= 3);

    const auto parsed = orvella::base::json::parse(text);
    if (!parsed) return 0;
    const nlohmann::json& result = *parsed;
    for (const auto& row : dd::result_rows(nlohmann::json(result), columns))
        check(row.size() == columns);
    const auto all = dd::column_rows(result, std::nullopt);
    const auto some = dd::column_rows(result, limit);
    check(some.size() <= limit && some.size() <= all.size());
    for (std::size_t i = 0; i < some.size(); ++i) check(some[i] == all[i]);
    const auto tables = dd::table_rows(result);
    const auto labelled = dd::table_column_rows(result);
    if (!result.is_array()) check(tables.empty() && labelled.empty() && all.empty());
    return 0;
}
