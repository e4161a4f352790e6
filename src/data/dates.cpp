/*
 * Turns text, JSON and attribute values into instants, and instants back into text, using its own
 * calendar arithmetic. Everything meets in two conversions: civil_to_ms builds an instant from
 * calendar fields by way of days_from_civil, and civil_from_ms splits one again by way of
 * civil_from_days. Text goes through parse_date, while JSON and attribute values are first sorted
 * by shape and magnitude, so that plain numbers never reach the date text rules as they stand.
 * Formatting, truncating and month or year steps split an instant and then print or rebuild it. No
 * state is kept between calls, but range checks must come before the calendar functions, which do
 * not check their arguments.
 */
#include "data/dates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/numparse.hpp"
#include "base/saturate.hpp"
#include "base/text.hpp"

namespace orvella::data {

namespace {

constexpr double kMsPerDay = 86'400'000.0;
constexpr std::int64_t kMaxStepYear = 1'000'000;

// Has no checks of its own: callers have already made sure that the text is one or two ASCII
// digits, so the result is 0 to 99 and cannot overflow.
int small_digits(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Keeps the day count small enough for the cast to a 64-bit integer in civil_from_ms: 1e17 ms is
// about 1.16e9 days. A NaN passes through unchanged, which is why callers test for finite values
// first.
double clamp_ms(double ms) {
    return std::clamp(ms, -kMaxCivilMs, kMaxCivilMs);
}

// Rounds towards minus infinity, where C++ division rounds towards zero. Dates before the start of
// an era depend on it: -1 / 400 is 0 in C++, but year -1 belongs to era -1. The divisor must not
// be zero; callers pass positive constants.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// A number as `json_as_f64` and the time encodings read it from text: an
// optional "-", then only digits and at most one ".", at least one digit.
std::optional<double> numeric_text(std::string_view t) {
    // The shape is checked here before the parser runs, so exponents, a plus sign and words such
    // as "inf" are refused whatever the parser would accept. "-.5" and "5." have the right shape;
    // "-", "." and "1e5" do not.
    std::string_view rest = t;
    if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::size_t dots = 0;
    std::size_t digits = 0;
    for (char c : rest) {
        if (c == '.') {
            ++dots;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (dots > 1 || digits == 0) return std::nullopt;
    base::NumberOptions opt;
    opt.allow_plus = false;
    opt.allow_inf_nan = false;
    return base::parse_f64(t, opt);
}

// The finite test is needed because floor of infinity equals infinity and would pass as whole.
bool is_whole(double n) {
    return std::isfinite(n) && std::floor(n) == n;
}

// The cast needs a small whole number; both callers check for 1000 to 9999 first.
double year_start(double year) {
    return civil_to_ms(static_cast<std::int64_t>(year), 1, 1, 0, 0, 0.0);
}

// Recognised numeric value of an attribute: Int, Float, or numeric text.
std::optional<double> value_number(const Value& v) {
    // Date text such as "2001-02-03" has a "-" after the first character, so numeric_text refuses
    // it and callers can go on to read it as a date.
    switch (v.kind()) {
        case Value::Kind::Int:
            return static_cast<double>(*v.as_int());
        case Value::Kind::Float:
            return *v.as_float();
        case Value::Kind::Text:
            return numeric_text(base::text::trim(*v.as_text()));
        default:
            return std::nullopt;
    }
}

// Magnitude alone separates the numeric encodings: 1e11 and up is milliseconds, 1e8 up to 1e11 is
// seconds, and years lie far below both. The outer limits are the same span in either unit, so
// 1.7e12 here and 1.7e9 in epoch_s_range name the same instant and both pass, while 5e9 fits
// neither.
bool epoch_ms_range(double n) {
    return std::fabs(n) >= 1e11 && n / 1000.0 >= -2.21e9 && n / 1000.0 <= 4.11e9;
}
bool epoch_s_range(double n) {
    return std::fabs(n) >= 1e8 && std::fabs(n) < 1e11 && n >= -2.21e9 && n <= 4.11e9;
}
bool year_range(double n) {
    return is_whole(n) && n >= 1000.0 && n <= 9999.0;
}

// The width is a minimum and includes the sign: year -44 at width 4 gives "-044", and 12345 is
// written in full. The buffer holds any long long at the small widths used here.
void append_padded(std::string& out, long long v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, v);
    out += buf;
}

// Indexed by month - 1. The "MMM" token copies the first three bytes of a name, so each entry
// needs at least three.
constexpr const char* kMonthNames[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};

}  // namespace

// Era-based conversion: eras of 400 years (146,097 days), day 0 = 1970-01-01.
CivilDate civil_from_days(std::int64_t z) {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day is the last day of the
    // year, so month lengths follow one formula in every year. For 1970-01-01 the shifted count is
    // 719468, which gives era 4 and day of era 135080.
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // The divisions take out the leap days passed so far, so that dividing by 365 gives the year
    // of the era, 0 to 399. For day of era 135080: (135080 - 92 + 3 - 0) / 365 = 369, hence
    // March-based year 369 + 1600 = 1969.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March = 0. Day of year 306 gives (1530 + 2) / 153 = 10, which is January,
    // and the next line gives day 306 - 306 + 1 = 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year:
    // 1969 becomes 1970 in the example.
    return CivilDate{m <= 2 ? y + 1 : y, m, d};
}

const char* time_unit_name(TimeUnit u) {
    switch (u) {
        case TimeUnit::Hour:
            return "hour";
        case TimeUnit::Day:
            return "day";
        case TimeUnit::Month:
            return "month";
        case TimeUnit::Year:
            return "year";
    }
    // Reached only by a value outside the four enumerators.
    return "day";
}

// The inverse of time_unit_name, by exact lower-case match. The two must change together, or saved
// names stop loading.
std::optional<TimeUnit> time_unit_from_name(std::string_view name) {
    if (name == "hour") return TimeUnit::Hour;
    if (name == "day") return TimeUnit::Day;
    if (name == "month") return TimeUnit::Month;
    if (name == "year") return TimeUnit::Year;
    return std::nullopt;
}

bool is_leap_year(std::int64_t year) {
    // Also holds for zero and negative years, since a remainder of 0 does not depend on the sign.
    // 1900 is not a leap year; 2000 and 0 are.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(std::int64_t year, int month) {
    switch (month) {
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 2:
            return is_leap_year(year) ? 29 : 28;
        // Any number outside 1 to 12 also gets 31, so the month has to be checked before this is
        // called.
        default:
            return 31;
    }
}

std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    // Mirrors civil_from_days: January and February count as months 10 and 11 of the March-based
    // year before. 1970-01-01 becomes year 1969, era 4, year of era 369, day of year 306 and day
    // of era 135080; 4 * 146097 + 135080 - 719468 = 0.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = month > 2 ? month - 3 : month + 9;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

double civil_to_ms(std::int64_t year, int month, int day, int hour, int minute, double seconds) {
    // Fields may run past their usual end and simply carry over: hour 24 gives the next midnight,
    // and 23:59:60 gives the same instant. parse_date relies on this.
    double ms = static_cast<double>(days_from_civil(year, month, day)) * kMsPerDay;
    ms += static_cast<double>(hour * 3600 + minute * 60) * 1000.0;
    ms += seconds * 1000.0;
    return ms;
}

CivilTime civil_from_ms(double ms) {
    ms = clamp_ms(ms);
    // Floor, not truncation, keeps the time of day non-negative before 1970: -1 ms is day -1 with
    // 86399.999 s left, so 1969-12-31 23:59:59.999.
    const double days = std::floor(ms / kMsPerDay);
    double rest = (ms - days * kMsPerDay) / 1000.0;
    const double hour = std::floor(rest / 3600.0);
    rest -= hour * 3600.0;
    const double minute = std::floor(rest / 60.0);
    const double seconds = rest - minute * 60.0;
    const CivilDate d = civil_from_days(static_cast<std::int64_t>(days));
    CivilTime t;
    t.year = d.year;
    t.month = d.month;
    t.day = d.day;
    // Rounding at the very end of a day can give 24 hours; keep the fields in range.
    t.hour = std::clamp(static_cast<int>(hour), 0, 23);
    t.minute = std::clamp(static_cast<int>(minute), 0, 59);
    t.seconds = seconds < 0.0 ? 0.0 : seconds;
    return t;
}

std::pair<std::string, std::string> utc_date_time(std::uint64_t seconds) {
    constexpr std::uint64_t kSecondsPerDay = 86'400;
    const CivilDate d = civil_from_days(static_cast<std::int64_t>(seconds / kSecondsPerDay));
    const std::uint64_t in_day = seconds % kSecondsPerDay;
    // The largest count gives a year of 12 digits, which fits with room to spare.
    char date[40];
    char time[8];
    std::snprintf(date, sizeof date, "%04lld-%02d-%02d", static_cast<long long>(d.year), d.month,
                  d.day);
    std::snprintf(time, sizeof time, "%02u:%02u", static_cast<unsigned>(in_day / 3600),
                  static_cast<unsigned>(in_day % 3600 / 60));
    return {date, time};
}

namespace date {

std::optional<std::size_t> zone_start(std::string_view t) {
    // "Z" and "+" cannot occur in a clock time, so the first one settles it wherever it stands. A
    // "-" is searched for only from the second byte on: "12:00-0500" gives 5.
    const std::size_t p = t.find_first_of("Zz+");
    if (p != std::string_view::npos) return p;
    // A byte of the form 10xxxxxx continues a UTF-8 character. If the second byte is one, the
    // first character is not a single byte and no "-" is looked for.
    if (t.size() > 1 && (static_cast<unsigned char>(t[1]) & 0xC0) != 0x80) {
        const std::size_t m = t.find('-', 1);
        if (m != std::string_view::npos) return m;
    }
    return std::nullopt;
}

std::string drop_colons(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != ':') out += c;
    }
    return out;
}

}  // namespace date

std::optional<double> parse_date(std::string_view text) {
    const std::string_view s = base::text::trim(text);
    std::string_view date_part = s;
    std::string_view time_part;
    bool has_time = false;
    // The text is trimmed before this search, otherwise a leading space would be taken for the
    // separator between date and time. A separator with nothing after it is refused.
    if (const std::size_t sp = s.find_first_of(" Tt"); sp != std::string_view::npos) {
        date_part = s.substr(0, sp);
        time_part = base::text::trim(s.substr(sp + 1));
        if (time_part.empty()) return std::nullopt;
        has_time = true;
    }

    // Date: [-]YYYY[(-|/)M[M][(-|/)D[D]]]
    bool negative = false;
    // The sign has to be taken off before the split, because "-" also separates the fields.
    if (!date_part.empty() && date_part.front() == '-') negative = true;
    while (!date_part.empty() && date_part.front() == '-') date_part.remove_prefix(1);
    std::string_view fields[3];
    std::size_t nfields = 0;
    {
        std::size_t start = 0;
        while (true) {
            const std::size_t sep = date_part.find_first_of("-/", start);
            // Getting here with three fields means that a third separator was found. The test
            // comes before the write, so the array is never overrun and "2001-02-03-04" is
            // refused.
            if (nfields == 3) return std::nullopt;
            if (sep == std::string_view::npos) {
                fields[nfields++] = date_part.substr(start);
                break;
            }
            fields[nfields++] = date_part.substr(start, sep - start);
            start = sep + 1;
        }
    }
    const std::string_view ytext = fields[0];
    // Six digits at most also keep the sum below far from overflow.
    if (ytext.size() < 4 || ytext.size() > 6 || !base::text::all_ascii_digits(ytext))
        return std::nullopt;
    std::int64_t year = 0;
    for (char c : ytext) year = year * 10 + (c - '0');
    if (negative) year = -year;
    int month = 1;
    int day = 1;
    if (nfields >= 2) {
        if (fields[1].empty() || fields[1].size() > 2 || !base::text::all_ascii_digits(fields[1]))
            return std::nullopt;
        month = small_digits(fields[1]);
    }
    if (nfields == 3) {
        if (fields[2].empty() || fields[2].size() > 2 || !base::text::all_ascii_digits(fields[2]))
            return std::nullopt;
        day = small_digits(fields[2]);
    }
    if (month < 1 || month > 12) return std::nullopt;
    // The month must be known to be valid first, because days_in_month answers 31 for unknown
    // months. 2024-02-29 passes and 2023-02-29 does not.
    if (day < 1 || day > days_in_month(year, month)) return std::nullopt;

    int hour = 0;
    int minute = 0;
    double seconds = 0.0;
    std::int64_t offset_minutes = 0;
    if (has_time) {
        std::string_view clock = time_part;
        std::string_view zone;
        // The zone is cut off before the split at ":", since "+05:30" has a colon of its own.
        // "04:00+05:30" becomes clock "04:00" and zone "+05:30".
        if (const auto z = date::zone_start(time_part)) {
            clock = base::text::trim(time_part.substr(0, *z));
            zone = base::text::trim(time_part.substr(*z));
        }
        std::string_view pieces[3];
        std::size_t npieces = 0;
        std::size_t start = 0;
        while (true) {
            if (npieces == 3) return std::nullopt;
            const std::size_t c = clock.find(':', start);
            if (c == std::string_view::npos) {
                pieces[npieces++] = clock.substr(start);
                break;
            }
            pieces[npieces++] = clock.substr(start, c - start);
            start = c + 1;
        }
        if (pieces[0].empty() || pieces[0].size() > 2 || !base::text::all_ascii_digits(pieces[0]))
            return std::nullopt;
        hour = small_digits(pieces[0]);
        if (npieces >= 2) {
            if (pieces[1].empty() || pieces[1].size() > 2 ||
                !base::text::all_ascii_digits(pieces[1]))
                return std::nullopt;
            minute = small_digits(pieces[1]);
        }
        if (npieces == 3) {
            const std::string_view st = pieces[2];
            // Plain decimal seconds only: digits, then optionally a point and
            // more digits (no sign, exponent, hexadecimal or "inf").
            const std::size_t point = st.find('.');
            const bool plain = base::text::all_ascii_digits(st.substr(0, point)) &&
                               (point == std::string_view::npos ||
                                base::text::all_ascii_digits(st.substr(point + 1)));
            if (!plain) return std::nullopt;
            const auto v = base::parse_f64(st);
            // Written as negated comparisons so that NaN fails too. Values from 60 up to 61 are
            // let through for leap seconds and run on into the next minute.
            if (!v || !(*v >= 0.0) || !(*v < 61.0)) return std::nullopt;
            seconds = *v;
        }
        if (hour > 24) return std::nullopt;
        // Hour 24 is allowed only as exactly 24:00, the end of the day: 2001-02-03T24:00 is the
        // same instant as 2001-02-04T00:00.
        if (hour == 24) {
            if (minute != 0 || seconds != 0.0) return std::nullopt;
        } else if (minute > 59) {
            return std::nullopt;
        }
        if (!zone.empty() && !(zone.size() == 1 && (zone[0] == 'Z' || zone[0] == 'z'))) {
            // The sign is the first character, which may be any character.
            const base::text::Decoded first = base::text::decode_one(zone);
            const bool west = zone[0] == '-';
            // Without colons, "+05:30" and "+0530" read alike. Two digits are hours only; four are
            // hours and minutes, here 5 * 60 + 30 = 330.
            const std::string digits = date::drop_colons(zone.substr(first.len));
            if (!base::text::all_ascii_digits(digits) || (digits.size() != 2 && digits.size() != 4))
                return std::nullopt;
            std::int64_t h = small_digits(std::string_view(digits).substr(0, 2));
            std::int64_t m =
                digits.size() == 4 ? small_digits(std::string_view(digits).substr(2, 2)) : 0;
            offset_minutes = h * 60 + m;
            if (west) offset_minutes = -offset_minutes;
        }
    }
    // The clock shows local time, so an eastern offset is subtracted: 04:00+05:30 is 22:30 UTC on
    // the day before.
    return civil_to_ms(year, month, day, hour, minute, seconds) -
           static_cast<double>(offset_minutes) * 60000.0;
}

std::optional<double> json_as_f64(const nlohmann::json& value) {
    std::optional<double> instant;
    auto from_number = [](double n) -> std::optional<double> {
        if (!std::isfinite(n)) return std::nullopt;
        if (is_whole(n)) {
            // Years are tried before anything else, so 2001 means the start of that year and not
            // 2001 ms. 2001.5 is not whole and stays milliseconds.
            if (n >= 1000.0 && n <= 9999.0) return year_start(n);
            if (n >= 10'000'101.0 && n <= 99'991'231.0) {
                const auto whole = static_cast<std::int64_t>(n);
                char buf[40];
                // Spelling the number as a date leaves the checking of month and day to
                // parse_date. 20010203 becomes "2001-02-03"; 20240230 is no real day and is kept
                // as milliseconds.
                std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld",
                              static_cast<long long>(whole / 10000),
                              static_cast<long long>((whole / 100) % 100),
                              static_cast<long long>(whole % 100));
                if (const auto d = parse_date(buf)) return d;
                return n;
            }
        }
        return n;
    };
    if (value.is_string()) {
        const std::string& raw = value.get_ref<const std::string&>();
        const std::string_view t = base::text::trim(raw);
        std::string_view rest = t;
        if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
        // Numeric text follows the rules for numbers, not those for dates: "12345" is 12345 ms
        // although parse_date would read a year, and "20010203" works although parse_date takes at
        // most six digits for the year.
        const bool numeric_shape =
            !rest.empty() && rest.find_first_not_of("0123456789.") == std::string_view::npos &&
            std::count(rest.begin(), rest.end(), '.') <= 1 &&
            rest.find_first_of("0123456789") != std::string_view::npos;
        if (numeric_shape) {
            if (const auto n = numeric_text(t)) {
                instant = from_number(*n);
            } else {
                instant = parse_date(t);
            }
        } else {
            instant = parse_date(t);
        }
    } else if (value.is_number()) {
        instant = from_number(value.get<double>());
    } else {
        return std::nullopt;
    }
    // One limit for every path above, equal on both sides of 1970.
    if (!instant || !std::isfinite(*instant) || std::fabs(*instant) > kMaxJsonInstantMs)
        return std::nullopt;
    return instant;
}

std::string format_date(double ms, std::string_view pattern) {
    if (!std::isfinite(ms)) return {};
    const CivilTime t = civil_from_ms(ms);
    std::string out;
    out.reserve(pattern.size() + 8);
    std::size_t i = 0;
    // Near the end of the pattern substr returns fewer characters, so a token that does not fit
    // compares unequal.
    auto at = [&](std::string_view tok) { return pattern.substr(i, tok.size()) == tok; };
    while (i < pattern.size()) {
        // Brackets protect words that contain token letters: on the third of a month "Day" would
        // come out as "3ay". A "[" without a "]" is copied like any other character.
        if (pattern[i] == '[') {
            const std::size_t close = pattern.find(']', i + 1);
            if (close != std::string_view::npos) {
                out.append(pattern.substr(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
        }
        // Longer tokens must be tested before their own prefixes; with "M" first, "MMMM" would
        // print the month number four times. Case matters too: "MM" is the month and "mm" the
        // minute.
        if (at("YYYY")) {
            append_padded(out, static_cast<long long>(t.year), 4);
            i += 4;
        } else if (at("YY")) {
            // The second remainder brings negative years into 0 to 99: -44 gives (-44 + 100) % 100
            // = 56.
            append_padded(out, static_cast<long long>(((t.year % 100) + 100) % 100), 2);
            i += 2;
        } else if (at("MMMM")) {
            out += kMonthNames[t.month - 1];
            i += 4;
        } else if (at("MMM")) {
            out.append(kMonthNames[t.month - 1], 3);
            i += 3;
        } else if (at("MM")) {
            append_padded(out, t.month, 2);
            i += 2;
        } else if (at("M")) {
            append_padded(out, t.month, 1);
            i += 1;
        } else if (at("DD")) {
            append_padded(out, t.day, 2);
            i += 2;
        } else if (at("D")) {
            append_padded(out, t.day, 1);
            i += 1;
        } else if (at("HH")) {
            append_padded(out, t.hour, 2);
            i += 2;
        } else if (at("H")) {
            append_padded(out, t.hour, 1);
            i += 1;
        } else if (at("mm")) {
            append_padded(out, t.minute, 2);
            i += 2;
        } else if (at("ss")) {
            // Rounded down, so 59.999 prints as 59 and never as 60.
            append_padded(out, static_cast<long long>(std::floor(t.seconds)), 2);
            i += 2;
        } else {
            out += pattern[i];
            ++i;
        }
    }
    return out;
}

std::string format_date_with(std::string_view tmpl, double ms) {
    std::string out;
    out.reserve(tmpl.size() + 16);
    std::size_t i = 0;
    while (i < tmpl.size()) {
        const std::size_t open = tmpl.find('{', i);
        // One pass from left to right; expanded text is not scanned again. For 2001-02-03,
        // "{date:YYYY/MM}/{x}" gives "2001/02/{x}". A "{" that is never closed ends the scan and
        // the remainder is copied.
        if (open == std::string_view::npos) {
            out.append(tmpl.substr(i));
            break;
        }
        out.append(tmpl.substr(i, open - i));
        const std::size_t close = tmpl.find('}', open + 1);
        if (close == std::string_view::npos) {
            out.append(tmpl.substr(open));
            break;
        }
        const std::string_view inner = tmpl.substr(open + 1, close - open - 1);
        if (inner.starts_with("date:")) {
            out += format_date(ms, inner.substr(5));
        } else if (inner == "YYYY" || inner == "MM" || inner == "DD" || inner == "HH" ||
                   inner == "YYYYMMDD" || inner == "YYYY-MM-DD") {
            out += format_date(ms, inner);
        } else {
            out.append(tmpl.substr(open, close - open + 1));
        }
        i = close + 1;
    }
    return out;
}

std::optional<TimeUnit> template_time_unit(std::string_view tmpl) {
    // An expansion equal to the template means that no placeholder was replaced.
    if (format_date_with(tmpl, 0.0) == tmpl) return std::nullopt;
    // At this instant one step of any unit changes its own field without carrying into a larger
    // one: hour 4 to 5, day 3 to 4, month 2 to 3. From 23:00 on the last day of a month, an hour
    // step would change the month too, and "{MM}" would be reported as hourly.
    const auto ref = parse_date("2001-02-03T04:00:00Z");
    if (!ref) return std::nullopt;
    const std::string base = format_date_with(tmpl, *ref);
    // Finest unit first, and the first change wins: "{YYYY}/{MM}" is unmoved by an hour or a day
    // and gives Month.
    for (TimeUnit u : {TimeUnit::Hour, TimeUnit::Day, TimeUnit::Month, TimeUnit::Year}) {
        if (format_date_with(tmpl, TimeSlider::add_steps(*ref, u, 1)) != base) return u;
    }
    return std::nullopt;
}

double TimeSlider::add_steps(double ms, TimeUnit unit, std::int64_t count) {
    if (!std::isfinite(ms)) return ms;
    switch (unit) {
        case TimeUnit::Hour:
            return ms + static_cast<double>(count) * 3'600'000.0;
        case TimeUnit::Day:
            return ms + static_cast<double>(count) * kMsPerDay;
        case TimeUnit::Month:
        case TimeUnit::Year:
            break;
    }
    // Hours and days have a fixed length, but months and years do not, so those are counted as
    // whole months. Saturating arithmetic keeps huge counts from overflowing.
    const std::int64_t months = unit == TimeUnit::Year ? base::sat_mul_i64(count, 12) : count;
    const CivilTime t = civil_from_ms(ms);
    const std::int64_t index = base::sat_add_i64(t.year * 12 + (t.month - 1), months);
    // Floor division makes backward steps work: January 2001 less one month is index 24011, so
    // year 2000 and month 12. The limit keeps the year within what the day arithmetic can hold.
    const std::int64_t year = std::clamp(floor_div(index, 12), -kMaxStepYear, kMaxStepYear);
    const int month = static_cast<int>(index - floor_div(index, 12) * 12) + 1;
    // January 31 plus one month gives February 28, or 29 in a leap year. The lost days do not
    // return: a step back leads to January 28.
    const int day = std::min(t.day, days_in_month(year, month));
    return civil_to_ms(year, month, day, t.hour, t.minute, t.seconds);
}

double truncate_date(double ms, TimeUnit unit) {
    if (!std::isfinite(ms)) return ms;
    // Since civil_from_ms rounds down, the result is never later than the instant, even before
    // 1970: -1 ms cut to the day gives -86,400,000.
    const CivilTime t = civil_from_ms(ms);
    switch (unit) {
        case TimeUnit::Hour:
            return civil_to_ms(t.year, t.month, t.day, t.hour, 0, 0.0);
        case TimeUnit::Day:
            return civil_to_ms(t.year, t.month, t.day, 0, 0, 0.0);
        case TimeUnit::Month:
            return civil_to_ms(t.year, t.month, 1, 0, 0, 0.0);
        case TimeUnit::Year:
            return civil_to_ms(t.year, 1, 1, 0, 0, 0.0);
    }
    return ms;
}

std::optional<TimeEncoding> time_encoding_of(const Value& value) {
    if (value.is_null() || value.kind() == Value::Kind::Bool) return std::nullopt;
    // A value that reads as a number is decided here and never tried as date text, so "12345" has
    // no encoding even though parse_date would accept it as a year.
    if (const auto n = value_number(value)) {
        if (!std::isfinite(*n)) return std::nullopt;
        if (std::fabs(*n) >= 1e11) {
            if (epoch_ms_range(*n)) return TimeEncoding::EpochMilliseconds;
            return std::nullopt;
        }
        if (std::fabs(*n) >= 1e8) {
            if (epoch_s_range(*n)) return TimeEncoding::EpochSeconds;
            return std::nullopt;
        }
        if (year_range(*n)) return TimeEncoding::Year;
        return std::nullopt;
    }
    if (const std::string* s = value.as_text()) {
        if (parse_date(base::text::trim(*s))) return TimeEncoding::DateText;
    }
    return std::nullopt;
}

std::optional<double> time_value_ms(const Value& value, TimeEncoding encoding) {
    if (value.is_null() || value.kind() == Value::Kind::Bool) return std::nullopt;
    const std::optional<double> n = value_number(value);
    std::optional<double> out;
    // The three helpers apply the same range tests as time_encoding_of, so a number that does not
    // fit the given encoding gives nothing: 2001 read as EpochSeconds is refused, not taken as
    // 1970.
    auto as_ms = [](double v) -> std::optional<double> {
        return std::isfinite(v) && epoch_ms_range(v) ? std::optional<double>(v) : std::nullopt;
    };
    auto as_s = [](double v) -> std::optional<double> {
        return std::isfinite(v) && epoch_s_range(v) ? std::optional<double>(v * 1000.0)
                                                    : std::nullopt;
    };
    auto as_year = [](double v) -> std::optional<double> {
        return year_range(v) ? std::optional<double>(year_start(v)) : std::nullopt;
    };
    switch (encoding) {
        case TimeEncoding::EpochSeconds:
            if (n) out = as_s(*n);
            break;
        case TimeEncoding::Year:
            if (n) out = as_year(*n);
            break;
        case TimeEncoding::EpochMilliseconds:
            if (n) out = as_ms(*n);
            break;
        case TimeEncoding::DateText:
            // Under DateText, plain numbers are still accepted and sorted by the same thresholds
            // as in time_encoding_of; a change to one needs the same change in the other.
            if (n) {
                if (std::fabs(*n) >= 1e11) {
                    out = as_ms(*n);
                } else if (std::fabs(*n) >= 1e8) {
                    out = as_s(*n);
                } else if (is_whole(*n)) {
                    out = as_year(*n);
                }
            } else if (const std::string* s = value.as_text()) {
                out = parse_date(base::text::trim(*s));
            }
            break;
    }
    // The numeric forms stay far below this limit, so it bears on date text: year 999999 is about
    // 3.15e16 ms and is refused.
    if (!out || !std::isfinite(*out) || std::fabs(*out) > kMaxTimeValueMs) return std::nullopt;
    return out;
}

}  // namespace orvella::data
