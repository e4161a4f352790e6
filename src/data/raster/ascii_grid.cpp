/*
 * Reads the text in one pass, first the header pairs, then the cell values. A single token walker
 * serves both steps, so the number that ends the header is kept and becomes the first cell. The
 * header is checked before any cell is parsed, because the cell count, the cell size and the
 * lower-left corner all come from it. The numbers then turn into a top-left origin with a negative
 * row step, and RasterGrid::make builds and checks the grid.
 */
#include "data/raster/ascii_grid.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::data {

namespace {

// Repeated keywords count too; the seventeenth ends the read, so a long text of other content is
// given up early.
constexpr std::size_t kMaxHeaderKeywords = 16;
constexpr std::uint64_t kMaxCells = 120'000'000;

// Vertical tab is not a separator here, so it stays part of its token.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Walks the white-space separated tokens of a text in place.
class Tokens {
  public:
    explicit Tokens(std::string_view text) : text_(text) {}
    // The returned view points into the text, so it is valid only as long as the text is. Line
    // ends count as plain space, so rows may wrap anywhere.
    std::optional<std::string_view> next() {
        while (at_ < text_.size() && is_ascii_space(text_[at_])) ++at_;
        if (at_ >= text_.size()) return std::nullopt;
        const std::size_t start = at_;
        while (at_ < text_.size() && !is_ascii_space(text_[at_])) ++at_;
        return text_.substr(start, at_ - start);
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// Tells where the header stops: a token that parses as a number cannot be a keyword.
bool is_number(std::string_view token) {
    return base::parse_f64(token).has_value();
}

// A cell value: the nearest 32-bit float to the decimal number.
std::optional<float> cell_value(std::string_view token) {
    std::string_view digits = token;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // A sign after the "+" would be a second sign.
    if (digits.size() != token.size() && !digits.empty() &&
        (digits.front() == '-' || digits.front() == '+')) {
        return std::nullopt;
    }
    float v = 0.0f;
    // Parsing straight to float rounds once; going through double first could round twice and land
    // on a neighbouring float. The end check rejects trailing characters, as in "12abc".
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc() && end == digits.data() + digits.size()) return v;
    // Out of the 32-bit range (or a spelling from_chars does not take): the
    // shared scanner decides, and the value narrows to infinity or zero.
    const auto wide = base::parse_f64(token);
    if (!wide) return std::nullopt;
    return static_cast<float>(*wide);
}

std::string failure(std::string_view reason) {
    std::string s = "ASCII grid: ";
    s += reason;
    return s;
}

// Keywords in order of first appearance, searched one by one, which is cheap for so few. Keys must
// arrive in lower case, since the comparison is exact.
struct Header {
    std::vector<std::pair<std::string, double>> values;

    std::optional<double> get(std::string_view key) const {
        for (const auto& [k, v] : values) {
            if (k == key) return v;
        }
        return std::nullopt;
    }
    // A repeated keyword replaces the earlier value, so the last one counts.
    void set(std::string key, double v) {
        for (auto& [k, old] : values) {
            if (k == key) {
                old = v;
                return;
            }
        }
        values.emplace_back(std::move(key), v);
    }
    // The cell width and height: cellsize for both when given, else dx and
    // dy, else the one of dx and dy there is, for both.
    std::pair<std::optional<double>, std::optional<double>> cell_sizes() const {
        if (const auto cs = get("cellsize")) return {cs, cs};
        const auto dx = get("dx");
        const auto dy = get("dy");
        if (dx && dy) return {dx, dy};
        const auto one = dx ? dx : dy;
        return {one, one};
    }
};

// A missing, NaN, infinite, zero or negative size is refused, which keeps the later cell
// arithmetic meaningful.
bool usable_size(std::optional<double> v) {
    return v && std::isfinite(*v) && *v > 0.0;
}

// A side length: a whole number from 1 to 4,294,967,295.
std::optional<std::uint32_t> side(std::optional<double> v) {
    // The range test must precede the cast, because converting a double outside the 32-bit range
    // is undefined.
    if (!v || !std::isfinite(*v) || *v != std::floor(*v) || *v < 1.0 || *v > 4294967295.0)
        return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

base::Result<RasterGrid> read_ascii_grid(std::string_view text, std::string name,
                                         std::optional<Crs> crs) {
    Tokens tokens(text);
    Header header;
    std::size_t keywords = 0;
    std::optional<std::string_view> first_value;
    while (true) {
        const auto token = tokens.next();
        if (!token) break;
        // Each keyword takes its value along with it, so a number seen here stands where a keyword
        // would and must be the first cell.
        if (is_number(*token)) {
            first_value = token;
            break;
        }
        if (++keywords > kMaxHeaderKeywords) return base::fail(failure("not an ASCII grid header"));
        std::string key = base::text::ascii_lowercase(*token);
        const auto value = tokens.next();
        const auto number = value ? base::parse_f64(*value) : std::nullopt;
        if (!number) return base::fail(failure("bad value for " + base::text::quoted_prefix(key)));
        header.set(std::move(key), *number);
    }

    const auto ncols_raw = header.get("ncols");
    if (!ncols_raw) return base::fail(failure("missing ncols"));
    const auto ncols = side(ncols_raw);
    if (!ncols) return base::fail(failure("bad ncols"));
    const auto nrows_raw = header.get("nrows");
    if (!nrows_raw) return base::fail(failure("missing nrows"));
    const auto nrows = side(nrows_raw);
    if (!nrows) return base::fail(failure("bad nrows"));
    // Widened to 64 bits first, as two 32-bit sides can overflow 32 bits. A grid of 10,000 by
    // 12,000 is exactly at the limit and passes.
    const std::uint64_t cells = static_cast<std::uint64_t>(*ncols) * *nrows;
    if (cells > kMaxCells) return base::fail(failure("too large"));

    const auto [cell_x, cell_y] = header.cell_sizes();
    if (!usable_size(cell_x) || !usable_size(cell_y))
        return base::fail(failure("missing cellsize"));
    const double cx = *cell_x;
    const double cy = *cell_y;
    std::optional<double> xll = header.get("xllcorner");
    if (!xll) {
        // The corner keyword wins over the centre one, and each axis chooses for itself. A centre
        // at 10 with cells 2 wide gives a corner at 9.
        if (const auto c = header.get("xllcenter")) xll = *c - cx / 2.0;
    }
    if (!xll) return base::fail(failure("missing xllcorner"));
    std::optional<double> yll = header.get("yllcorner");
    if (!yll) {
        if (const auto c = header.get("yllcenter")) yll = *c - cy / 2.0;
    }
    if (!yll) return base::fail(failure("missing yllcorner"));

    std::vector<float> values;
    // A value needs at least one character and a separator, so half the text length bounds the
    // count. A short text that claims a huge grid therefore reserves little.
    values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cells, text.size() / 2 + 1)));
    std::optional<std::string_view> token = first_value;
    for (std::uint64_t i = 0; i < cells; ++i) {
        // Cell 0 was already taken from the walker by the header loop. It is empty when the text
        // ended inside the header, which the next check reports. Tokens after the last cell are
        // not read.
        if (i > 0) token = tokens.next();
        if (!token) return base::fail(failure("fewer values than ncols × nrows"));
        const auto v = cell_value(*token);
        if (!v) {
            return base::fail(failure("value " + std::to_string(i + 1) + " ('" +
                                      base::text::quoted_prefix(*token) + "') isn't a number"));
        }
        values.push_back(*v);
    }

    // The header gives the bottom edge, while the grid starts at the top row: 10 rows of 0.5 above
    // 40 put the top at 45.
    const double top = static_cast<double>(*nrows) * cy + *yll;
    if (!crs) {
        // Without a given system, degrees are assumed only if the whole extent fits. A grid from 0
        // to 360 degrees fails this test.
        const bool lonlat = *xll >= -180.0 && *xll + cx * static_cast<double>(*ncols) <= 180.0 &&
                            *yll >= -90.0 && top <= 90.0;
        if (!lonlat)
            return base::fail(failure("unknown coordinate system: put a .prj file next to it"));
        crs = Crs::lonlat();
    }

    GridParts parts;
    parts.name = std::move(name);
    parts.width = *ncols;
    parts.height = *nrows;
    parts.bands.push_back(std::move(values));
    // Rows run from north to south, so the row step is the negated cell height.
    parts.georef = GeoTransform{*xll, top, cx, -cy};
    parts.crs = std::move(*crs);
    parts.nodata = header.get("nodata_value");
    parts.interpretation = BandInterpretation::plain();
    parts.sample_type = "Float32";
    return RasterGrid::make(std::move(parts));
}

}  // namespace orvella::data
