// Reading hostile delimited text: never crash; whatever reads writes back as
// comma-separated text that reads again with the same rows and no malformed
// records. Date texts ride along: whatever the date reader accepts formats.
#include "data/csv/csv.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "data/dates.hpp"

namespace od = orvella::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    // Callers hand over only UTF-8 text.
    const std::string text = orvella::base::text::decode_lossy(
        std::string_view(reinterpret_cast<const char*>(data), size));

    auto guess = od::csv::inspect_columns(text, std::nullopt);
    auto read = od::csv::read_table(text, "fuzz", {});
    if (guess.has_value() != read.has_value()) __builtin_trap();
    if (!read) {
        if (read.error().rfind("CSV: ", 0) != 0) __builtin_trap();
    } else {
        const od::Dataset& ds = read->dataset;
        for (const auto& f : ds.features()) {
            if (f.attrs.size() != ds.fields.size()) __builtin_trap();
        }
        auto written = od::csv::write_table(ds);
        if (!written) __builtin_trap();
        od::DelimitedOptions comma;
        comma.delimiter = ',';
        auto again = od::csv::read_table(*written, "fuzz", comma);
        if (!again) __builtin_trap();
        if (again->dataset.feature_count() != ds.feature_count()) __builtin_trap();
        for (const auto& w : again->warnings) {
            if (w.find("malformed") != std::string::npos) __builtin_trap();
        }
    }

    if (auto ms = od::parse_date(text)) {
        const std::string shown = od::format_date(*ms, "YYYY-MM-DD HH:mm:ss");
        if (shown.empty()) __builtin_trap();
        (void)od::truncate_date(*ms, od::TimeUnit::Month);
        (void)od::TimeSlider::add_steps(*ms, od::TimeUnit::Year, 7);
    }
    (void)od::format_date_with(text, 1e12);
    return 0;
}
