// Reads arbitrary bytes as one SQL Server cell (the first byte picks the
// value's type, the rest is its content) and as a whole row of text cells,
// and runs the cell readers and the dimension reading over them. Nothing may
// crash; a whole number read from a text must print back to that text's
// digits; a GUID's text is 36 characters in its 8-4-4-4-12 groups.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "check.hpp"
#include "data/sqlserver/catalog.hpp"
#include "data/sqlserver/cell.hpp"

namespace {

namespace ss = orvella::data::sqlserver;

template <class T>
T sqc_read(std::string_view bytes) {
    T v{};
    std::memcpy(&v, bytes.data(), std::min(sizeof(T), bytes.size()));
    return v;
}

ss::Cell sqc_cell(std::uint8_t type, std::string_view rest) {
    switch (type % 11) {
        case 0:
            return ss::NullCell{};
        case 1:
            return sqc_read<std::uint8_t>(rest);
        case 2:
            return sqc_read<std::int16_t>(rest);
        case 3:
            return sqc_read<std::int32_t>(rest);
        case 4:
            return sqc_read<std::int64_t>(rest);
        case 5:
            return sqc_read<float>(rest);
        case 6:
            return sqc_read<double>(rest);
        case 7:
            return ss::BitCell{!rest.empty() && (rest[0] & 1)};
        case 8:
            return std::string(rest);
        case 9: {
            ss::GuidCell g;
            std::memcpy(g.bytes.data(), rest.data(), std::min(g.bytes.size(), rest.size()));
            return g;
        }
        default:
            return ss::OtherCell{};
    }
}

// The digits of a trimmed, signed decimal text, without a "+" and leading
// zeros, as std::to_string writes its number.
std::string sqc_canonical(std::string_view text) {
    text = orvella::base::text::trim(text);
    std::string sign;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        if (text.front() == '-') sign = "-";
        text.remove_prefix(1);
    }
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    if (text == "0") return "0";
    return sign + std::string(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const ss::Cell c = sqc_cell(data[0], rest);

    if (const auto n = ss::cell_integer(c)) {
        if (const auto* text = std::get_if<std::string>(&c))
            fuzz::check(std::to_string(*n) == sqc_canonical(*text));
        if (const auto* d = std::get_if<double>(&c)) fuzz::check(double(*n) == *d);
        if (const auto* f = std::get_if<float>(&c)) fuzz::check(double(*n) == double(*f));
    }
    if (const auto f = ss::cell_float(c)) fuzz::check(std::isfinite(*f));
    if (const auto t = ss::cell_text(c)) {
        if (std::holds_alternative<ss::GuidCell>(c)) {
            fuzz::check(t->size() == 36);
            for (std::size_t i : {8u, 13u, 18u, 23u}) fuzz::check((*t)[i] == '-');
        } else {
            fuzz::check(std::holds_alternative<std::string>(c) && *t == rest);
        }
    }

    // Rows of dimension answers: each cell one line of text.
    std::vector<ss::SqlServerRow> rows;
    std::size_t start = 0;
    while (start <= rest.size() && rows.size() < 64) {
        const std::size_t nl = rest.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? rest.size() : nl;
        rows.push_back({ss::Cell{std::string(rest.substr(start, end - start))}});
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    // Distinct families, ascending.
    const auto families = ss::dimension_families(rows);
    fuzz::check(families.size() <= 3 && families.size() <= rows.size());
    for (std::size_t i = 1; i < families.size(); ++i) fuzz::check(families[i - 1] < families[i]);
    return 0;
}
