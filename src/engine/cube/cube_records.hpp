#pragma once
// The names and counts a data cube gives what it makes: the layers of its
// summaries, its dated stops on the time slider, and the checks of its
// files' web addresses before anything is fetched.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvella::engine::time_series {

// The times of a dated series in milliseconds since 1970-01-01 UTC, in
// series order; none for a step without a time.
using Times = std::span<const std::optional<double>>;

// The whole-number value of one part of the time at `index` ("YYYY" the year,
// "MM" the month, ...: the patterns of `data::format_date`); none when the
// time is missing or the written part is not a whole number.
std::optional<std::int64_t> date_part(Times times, std::size_t index, std::string_view pattern);
// The time at `index` written with `pattern` (`data::format_date`); the empty
// text when the time is missing.
std::string date_text(Times times, std::size_t index, std::string_view pattern);

}  // namespace orvella::engine::time_series

namespace orvella::engine::cube {

// How a summary groups the dates of a cube: all dates in one group, by year
// (keys are years) or by month of the year (keys 1 to 12).
enum class Grouping : std::uint8_t { All, Year, Month };

// The dates a summary reads and how they are grouped.
struct DatedGroups {
    time_series::Times times;                 // the series' times
    std::size_t first = 0;                    // the index of its first date
    std::size_t last = 0;                     // the index of its last date
    std::span<const std::int64_t> date_keys;  // the group key of every date
};

// The label of each group key, in order, and how many dates carry that key.
//   All:   the name, else "{base} {first}–{last}{suffix}" (dates as YYYY-MM-DD)
//   Year:  "{name} {K}", else "{base} {K}{suffix}"
//   Month: "{name} month {KK}", else "{base} {Y1}–{Y2} month {KK}" (KK two
//          digits, Y1 and Y2 the years of the first and last dates)
std::vector<std::pair<std::string, std::size_t>> group_labels(
    std::span<const std::int64_t> keys, Grouping grouping, const std::optional<std::string>& name,
    std::string_view base, std::string_view suffix, const DatedGroups& dates);

// One stop per entry, in day order: the entry's text followed by `suffix`
// and the first instant of the day (days since 1970-01-01) in milliseconds.
std::vector<std::pair<std::string, double>> date_stops(
    const std::map<std::int64_t, std::string>& days, std::string_view suffix);

// The web addresses of a cube's files: per item (by item id), its addresses by
// asset key. Items and each item's addresses are walked in key order.
using ItemAddresses = std::map<std::string, std::map<std::string, std::string>>;

// The first message `tiles::fetch::check_address` gives for an address,
// checked as named by the document at `base`; none when every address passes.
std::optional<std::string> first_address_problem(const ItemAddresses& items, std::string_view base);
// Whether any address is one the hosted catalogue's token service must sign.
bool any_address_needs_signing(const ItemAddresses& items);
// The first address that is not an http(s) address of at most 4,000
// characters; none when all are.
std::optional<std::string> first_non_web_address(const ItemAddresses& items);

}  // namespace orvella::engine::cube
