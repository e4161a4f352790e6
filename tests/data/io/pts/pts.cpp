/*
 * Parses point lines into a dataset in one pass, cutting a line off the front of the text each
 * time and splitting it into two numbers and a remainder. The first bad line ends the read with an
 * error and no partial result.
 */
#include "pts.hpp"

#include <cmath>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::tests::pts {

namespace {

// The text up to the first space or tab, and the rest after the blanks.
std::pair<std::string_view, std::string_view> next_word(std::string_view line) {
    const std::size_t end = line.find_first_of(" \t");
    if (end == std::string_view::npos) return {line, {}};
    const std::size_t rest = line.find_first_not_of(" \t", end);
    return {line.substr(0, end), rest == std::string_view::npos ? "" : line.substr(rest)};
}

}  // namespace

base::Result<data::TableRead> read(std::string_view text, std::string name) {
    data::Dataset ds(std::move(name), geom::GeometryType::Point,
                     {data::Field{"name", data::FieldType::Text, std::nullopt}});
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = base::text::trim(text.substr(0, lf));
        // Without the npos test, lf + 1 would wrap to 0 on a last line that has no newline, and
        // the loop would never end.
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        // Counted before the skip below, so blank and comment lines keep the error numbers in step
        // with the file.
        ++number;
        if (line.empty() || line.starts_with('#')) continue;
        const auto [xs, after_x] = next_word(line);
        const auto [ys, label] = next_word(after_x);
        const auto x = base::parse_f64(xs);
        const auto y = base::parse_f64(ys);
        // "1 2" leaves the label empty and fails here; infinities and NaN are refused too.
        if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y) || label.empty())
            return base::fail("line " + std::to_string(number) + ": give x, y and a name");
        ds.push_feature(geom::Geometry(geom::Point{{*x, *y}}),
                        {data::Value::text(std::string(label))});
    }
    return data::TableRead{std::move(ds), {}, 0};
}

}  // namespace orvella::tests::pts
