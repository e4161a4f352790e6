/*
 * Builds the texts and counts that go with a cube's summaries and time stops, and looks through
 * its files' addresses. Dates go through one path: a missing time becomes NaN, is formatted as
 * text, and is read back as a number where a year is needed. The address checks share one walk
 * that stops at the first hit, so the item and key order of the maps decides which problem is
 * reported.
 */
#include "engine/cube/cube_records.hpp"

#include <limits>

#include "base/numparse.hpp"
#include "data/dates.hpp"
#include "engine/project/team_steps.hpp"
#include "tiles/catalogs/stac_signing.hpp"
#include "tiles/fetch/address_check.hpp"

namespace orvella::engine::time_series {

namespace {

// The time at `index`; NaN, which writes as no date, when it is missing.
double time_or_nan(Times times, std::size_t index) {
    // An index past the end and a step without a time are treated alike, so callers need no range
    // check of their own.
    if (index < times.size() && times[index]) return *times[index];
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::string date_text(Times times, std::size_t index, std::string_view pattern) {
    return data::format_date(time_or_nan(times, index), pattern);
}

std::optional<std::int64_t> date_part(Times times, std::size_t index, std::string_view pattern) {
    // The number is read back from the written text, so a missing time fails the parse and gives
    // none rather than a wrong year.
    return base::parse_i64(date_text(times, index, pattern));
}

}  // namespace orvella::engine::time_series

namespace orvella::engine::cube {

namespace {

constexpr std::string_view kEnDash = "\xE2\x80\x93";

std::string year_text(time_series::Times times, std::size_t index) {
    const std::optional<std::int64_t> year = time_series::date_part(times, index, "YYYY");
    return year ? std::to_string(*year) : std::string();
}

std::string two_digits(std::int64_t k) {
    std::string text = std::to_string(k);
    // Only 0 to 9 get the zero: 3 becomes "03", 12 stays "12", and a negative number is left as it
    // is.
    if (k >= 0 && k < 10) text.insert(0, "0");
    return text;
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view p : parts) out += p;
    return out;
}

std::string label_of(std::int64_t k, Grouping grouping, const std::optional<std::string>& name,
                     std::string_view base, std::string_view suffix, const DatedGroups& dates) {
    switch (grouping) {
        case Grouping::All:
            // A given name replaces base and suffix alike; for all dates it is the whole label,
            // without the date range.
            if (name) return *name;
            return concat({base, " ",
                           time_series::date_text(dates.times, dates.first, "YYYY-MM-DD"), kEnDash,
                           time_series::date_text(dates.times, dates.last, "YYYY-MM-DD"), suffix});
        case Grouping::Year:
            if (name) return concat({*name, " ", std::to_string(k)});
            return concat({base, " ", std::to_string(k), suffix});
        case Grouping::Month:
            if (name) return concat({*name, " month ", two_digits(k)});
            // The month label with a base leaves the suffix out, unlike the two cases above. A
            // missing first or last time leaves its side of the dash blank.
            return concat({base, " ", year_text(dates.times, dates.first), kEnDash,
                           year_text(dates.times, dates.last), " month ", two_digits(k)});
    }
    // Reached only by a value outside the three enumerators.
    return std::string();
}

// Calls `f` with each address in item order, then key order, until it
// answers true.
template <class F>
bool any_address(const ItemAddresses& items, F&& f) {
    for (const auto& [item, addresses] : items) {
        for (const auto& [key, address] : addresses) {
            // Returning from here leaves both loops at once, so f is not called again after its
            // first true.
            if (f(address)) return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::pair<std::string, std::size_t>> group_labels(
    std::span<const std::int64_t> keys, Grouping grouping, const std::optional<std::string>& name,
    std::string_view base, std::string_view suffix, const DatedGroups& dates) {
    std::vector<std::pair<std::string, std::size_t>> out;
    out.reserve(keys.size());
    for (const std::int64_t k : keys) {
        std::size_t count = 0;
        // Every key scans all the date keys, so the work is keys times dates. A key that no date
        // carries still gets its label, with count 0.
        for (const std::int64_t d : dates.date_keys) count += d == k ? 1 : 0;
        out.emplace_back(label_of(k, grouping, name, base, suffix, dates), count);
    }
    return out;
}

std::vector<std::pair<std::string, double>> date_stops(
    const std::map<std::int64_t, std::string>& days, std::string_view suffix) {
    std::vector<std::pair<std::string, double>> out;
    out.reserve(days.size());
    // A day has 86,400,000 milliseconds, so day 2 stops at 172,800,000; days before 1970 come out
    // negative.
    for (const auto& [day, text] : days)
        out.emplace_back(concat({text, suffix}), static_cast<double>(day) * 86'400'000.0);
    return out;
}

std::optional<std::string> first_address_problem(const ItemAddresses& items,
                                                 std::string_view base) {
    std::optional<std::string> problem;
    any_address(items, [&](const std::string& address) {
        // Each call overwrites the result of the one before, and the walk stops at the first
        // message. What is left is therefore that message, or none when the last address passed
        // too.
        problem = tiles::fetch::check_address(address, base);
        return problem.has_value();
    });
    return problem;
}

bool any_address_needs_signing(const ItemAddresses& items) {
    return any_address(items, [](const std::string& address) {
        return tiles::catalogs::stac::needs_signing(address);
    });
}

std::optional<std::string> first_non_web_address(const ItemAddresses& items) {
    std::optional<std::string> found;
    any_address(items, [&](const std::string& address) {
        found = not_short_web_address(address);
        return found.has_value();
    });
    return found;
}

}  // namespace orvella::engine::cube
