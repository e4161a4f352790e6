#include "data/read/table.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <tuple>

#include "base/mapped_text.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/crs/reproject.hpp"
#include "data/read/limits.hpp"
#include "data/read/reasons.hpp"
#include "data/read/rules.hpp"
#include "data/value_convert.hpp"
#include "data/wkt/wkt.hpp"

namespace orvella::data::csv {

namespace {

using base::text::trim;

constexpr std::array<std::string_view, 7> kLonNames = {"lon", "lng",    "long",        "longitude",
                                                       "x",   "lon_dd", "longitude_dd"};
constexpr std::array<std::string_view, 5> kLatNames = {"lat", "latitude", "y", "lat_dd",
                                                       "latitude_dd"};
constexpr std::array<std::string_view, 4> kProjXNames = {"easting", "point_x", "xcoord", "x_coord"};
constexpr std::array<std::string_view, 4> kProjYNames = {"northing", "point_y", "ycoord",
                                                         "y_coord"};
constexpr std::array<std::string_view, 7> kWktNames = {
    "wkt", "geom", "ewkt", "shape", "geometry", "the_geom", "wkb_geometry"};

// A header as a column name: without a formula-guard apostrophe that a writer
// put in front of it, and trimmed after that too, so that a guarded name reads
// exactly as the unguarded one would (the guard also covers a leading tab or CR).
std::string_view column_name(std::string_view header) {
    return trim(strip_formula_guard(trim(header)));
}

std::string join_headers(std::span<const std::string> headers) {
    std::string out;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i) out += ", ";
        out += headers[i];
    }
    return out;
}

Field attribute_field(std::string_view header, FieldType ty) {
    return Field{std::string(column_name(header)), ty, std::nullopt};
}

std::optional<std::string> given_name(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    const std::string_view t = trim(*name);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

enum class Mode { Point, Wkt, Table };

std::string_view cell_view(const std::string& s) {
    return s;
}
std::string_view cell_view(std::string_view s) {
    return s;
}

}  // namespace

std::string_view strip_formula_guard(std::string_view cell) {
    if (cell.size() >= 2 && cell[0] == '\'') {
        const char c = cell[1];
        if (c == '+' || c == '-' || c == '=' || c == '@' || c == '\t' || c == '\r')
            cell.remove_prefix(1);
    }
    return cell;
}

namespace {

// A space or a tab, which may stand between a delimiter and a quote.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// One record at a time from a delimited text. Cells are views into the text,
// or into `owned` for a quoted cell with doubled quotes; they stay valid until
// the next record is read.
class RecordWalker {
  public:
    RecordWalker(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

    // The next record, keeping at most `keep` cells; false at the end of the
    // text. `error` is empty for a well-formed record and otherwise tells why
    // it is not.
    bool next(std::size_t keep, std::string& error) {
        const std::size_t n = text_.size();
        const std::string_view text = text_;
        const char delimiter = delimiter_;
        // Empty lines are no records.
        while (pos_ < n && (text[pos_] == '\r' || text[pos_] == '\n')) {
            if (text[pos_] == '\n' ||
                (text[pos_] == '\r' && (pos_ + 1 >= n || text[pos_ + 1] != '\n')))
                ++line_;
            ++pos_;
        }
        if (pos_ >= n) return false;
        start_ = pos_;
        const std::size_t record_line = line_;
        cells.clear();
        owned.clear();
        error.clear();
        bool at_end = false;
        while (!at_end) {
            std::string_view cell;
            // A quote after blanks still opens a quoted field (as GDAL reads
            // `1,   "POINT (30 10)"`); the blanks stay part of the value.
            std::size_t quote = pos_;
            while (quote < n && is_blank(text[quote]) && text[quote] != delimiter) ++quote;
            if (quote < n && text[quote] == '"') {
                const std::string_view blanks = text.substr(pos_, quote - pos_);
                pos_ = quote + 1;
                bool closed = false;
                // Only once a doubled quote or a blank before the quote is met.
                std::string* copy = blanks.empty() ? nullptr : &owned.emplace_back(blanks);
                const std::size_t open = pos_;
                while (pos_ < n) {
                    const std::size_t q = text.find('"', pos_);
                    if (q == std::string_view::npos) {
                        if (copy) copy->append(text.substr(pos_));
                        line_ += static_cast<std::size_t>(
                            std::count(text.begin() + pos_, text.end(), '\n'));
                        pos_ = n;
                        break;
                    }
                    if (copy) copy->append(text.substr(pos_, q - pos_));
                    line_ += static_cast<std::size_t>(
                        std::count(text.begin() + pos_, text.begin() + q, '\n'));
                    if (q + 1 < n && text[q + 1] == '"') {
                        if (!copy) copy = &owned.emplace_back(text.substr(open, q - open));
                        *copy += '"';
                        pos_ = q + 2;
                    } else {
                        if (!copy) cell = text.substr(open, q - open);
                        pos_ = q + 1;
                        closed = true;
                        break;
                    }
                }
                if (!copy && !closed) cell = text.substr(open);
                // Blanks after the closing quote belong to the value too.
                std::size_t after = pos_;
                while (closed && after < n && is_blank(text[after]) && text[after] != delimiter)
                    ++after;
                if (after > pos_ && (after >= n || text[after] == delimiter ||
                                     text[after] == '\r' || text[after] == '\n')) {
                    if (!copy) copy = &owned.emplace_back(cell);
                    copy->append(text.substr(pos_, after - pos_));
                    pos_ = after;
                }
                if (!closed) {
                    if (error.empty()) {
                        error = "a quoted field that is never closed, in the record at line " +
                                std::to_string(record_line);
                    }
                } else if (pos_ < n && text[pos_] != delimiter && text[pos_] != '\r' &&
                           text[pos_] != '\n') {
                    if (error.empty()) {
                        error = "text after the closing quote of a field, in the record at line " +
                                std::to_string(record_line);
                    }
                    // Keep reading the rest of the field so the next record starts in step.
                    if (!copy) copy = &owned.emplace_back(cell);
                    while (pos_ < n && text[pos_] != delimiter && text[pos_] != '\r' &&
                           text[pos_] != '\n') {
                        *copy += text[pos_++];
                    }
                }
                if (copy) cell = *copy;
            } else {
                const std::size_t start = pos_;
                while (pos_ < n && text[pos_] != delimiter && text[pos_] != '\r' &&
                       text[pos_] != '\n')
                    ++pos_;
                cell = text.substr(start, pos_ - start);
            }
            // Cells beyond the header are never used: not keeping them bounds
            // the rows' memory by the header's width.
            if (cells.size() < keep) cells.push_back(cell);
            if (pos_ < n && text[pos_] == delimiter) {
                ++pos_;
                continue;
            }
            at_end = true;
        }
        // The record terminator (CR, LF or CRLF).
        if (pos_ < n && text[pos_] == '\r') {
            ++pos_;
            if (pos_ < n && text[pos_] == '\n') ++pos_;
            ++line_;
        } else if (pos_ < n && text[pos_] == '\n') {
            ++pos_;
            ++line_;
        }
        return true;
    }

    std::vector<std::string_view> cells;
    // The record just read: its cells, or the error `next` gave (taken).
    RecordResult record(std::string& error) const {
        if (error.empty()) return RecordResult(cells);
        return base::fail(std::move(error));
    }
    // The text of the record just read, from its first byte to its
    // terminator: every cell that is not in `owned` lies inside it.
    std::string_view record_text() const { return text_.substr(start_, pos_ - start_); }

  private:
    std::string_view text_;
    char delimiter_;
    std::size_t start_ = 0;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    // A deque keeps its strings in place while more are added.
    std::deque<std::string> owned;
};

}  // namespace

base::Result<Records> parse_records(std::string_view text, char delimiter, std::size_t max_rows) {
    Records out;
    {
        // One row per line at most: reserving up front saves the regrowth
        // copies of a large table.
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        out.rows.reserve(std::min(lines, max_rows));
    }
    RecordWalker walker(text, delimiter);
    std::string error;
    if (!walker.next(static_cast<std::size_t>(-1), error)) return out;
    if (!error.empty()) return base::fail(error);
    out.header.assign(walker.cells.begin(), walker.cells.end());
    while (walker.next(out.header.size(), error)) {
        auto row = row_texts(out.malformed, walker.record(error));
        if (!row) continue;
        out.rows.push_back(std::move(*row));
        if (out.rows.size() >= max_rows) break;
    }
    return out;
}

TextRows rows_as_text(std::string_view text, char delimiter, std::size_t keep,
                      std::size_t max_rows) {
    TextRows out;
    RecordWalker walker(text, delimiter);
    std::string error;
    // Records past the rows wanted are only counted: no cell of them is kept.
    while (walker.next(out.rows.size() < max_rows ? keep : 0, error)) {
        ++out.total;
        if (out.rows.size() >= max_rows) continue;
        if (!error.empty()) {
            out.rows.emplace_back();
            continue;
        }
        out.rows.emplace_back(walker.cells.begin(), walker.cells.end());
    }
    return out;
}

char sniff_delimiter(std::string_view text) {
    constexpr std::array<char, 4> kCandidates = {',', ';', '\t', '|'};
    std::vector<std::array<std::size_t, 4>> counts;
    std::size_t pos = 0;
    while (pos <= text.size() && counts.size() < 20) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!trim(line).empty()) {
            std::array<std::size_t, 4> c{};
            bool quoted = false;
            for (char ch : line) {
                if (ch == '"') {
                    quoted = !quoted;
                } else if (!quoted) {
                    for (std::size_t k = 0; k < 4; ++k) {
                        if (ch == kCandidates[k]) ++c[k];
                    }
                }
            }
            counts.push_back(c);
        }
        if (end >= text.size()) break;
        pos = end + 1;
    }
    if (counts.empty()) return ',';
    if (counts.size() >= 2) {
        std::optional<std::size_t> best;
        for (std::size_t k = 0; k < 4; ++k) {
            if (counts[0][k] == 0) continue;
            const bool same = std::all_of(counts.begin(), counts.end(),
                                          [&](const auto& c) { return c[k] == counts[0][k]; });
            if (!same) continue;
            if (!best || counts[0][k] > counts[0][*best]) best = k;
        }
        if (best) return kCandidates[*best];
    }
    const auto& first = counts[0];
    const std::size_t commas = first[0], semis = first[1], tabs = first[2], pipes = first[3];
    if (commas > 0) return ',';
    char chosen = 0;
    std::size_t chosen_count = 0;
    if (tabs > semis) {
        chosen = '\t';
        chosen_count = tabs;
    } else if (semis > 0) {
        chosen = ';';
        chosen_count = semis;
    }
    if (pipes > chosen_count) return '|';
    return chosen ? chosen : ',';
}

std::optional<std::size_t> first_matching_column(std::span<const std::string> headers,
                                                 std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const std::string lower = base::text::ascii_lowercase(column_name(headers[i]));
        for (std::string_view name : names) {
            if (lower == name) return i;
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> find_xy_columns(
    std::span<const std::string> headers) {
    const auto x = first_matching_column(headers, kLonNames);
    const auto y = first_matching_column(headers, kLatNames);
    if (x && y) return std::pair{*x, *y};
    const auto px = first_matching_column(headers, kProjXNames);
    const auto py = first_matching_column(headers, kProjYNames);
    if (px && py) return std::pair{*px, *py};
    return std::nullopt;
}

std::optional<std::size_t> find_wkt_column(std::span<const std::string> headers,
                                           std::span<const std::vector<std::string>> rows) {
    if (rows.empty()) return std::nullopt;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const std::string lower = base::text::ascii_lowercase(column_name(headers[i]));
        if (std::find(kWktNames.begin(), kWktNames.end(), lower) == kWktNames.end()) continue;
        for (const auto& row : rows) {
            if (i >= row.size()) continue;
            const std::string_view cell = trim(row[i]);
            if (cell.empty()) continue;
            if (wkt::parse_ewkt(cell)) return i;
            break;
        }
    }
    return std::nullopt;
}

bool outside_lonlat(std::span<const Feature> features) {
    for (const Feature& f : features) {
        if (!f.geometry) continue;
        const geom::Extent e = f.geometry->extent();
        if (e.is_empty()) continue;
        if (e.min_x < -180.0 || e.max_x > 180.0 || e.min_y < -90.0 || e.max_y > 90.0) return true;
    }
    return false;
}

std::vector<std::size_t> attribute_columns(std::size_t count,
                                           std::optional<std::size_t> geometry_column) {
    std::vector<std::size_t> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (geometry_column && *geometry_column == i) continue;
        out.push_back(i);
    }
    return out;
}

std::vector<std::string> header_names(std::span<const Field> fields) {
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (const Field& f : fields) out.push_back(f.name);
    return out;
}

std::optional<std::span<const std::string_view>> record_cells(std::uint64_t& skipped,
                                                              const RecordResult& record) {
    if (!record) {
        ++skipped;
        return std::nullopt;
    }
    return *record;
}

std::optional<std::vector<std::string>> row_texts(std::uint64_t& skipped,
                                                  const RecordResult& record) {
    const auto cells = record_cells(skipped, record);
    if (!cells) return std::nullopt;
    return std::vector<std::string>(cells->begin(), cells->end());
}

base::Result<std::optional<std::size_t>> find_column(std::span<const std::string> headers,
                                                     const std::optional<std::string>& requested,
                                                     std::string_view role) {
    const auto name = given_name(requested);
    if (!name) return std::optional<std::size_t>();
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (base::text::eq_ignore_ascii_case(column_name(headers[i]), *name))
            return std::optional<std::size_t>(i);
    }
    return base::fail("no " + std::string(role) + " column '" + *name +
                      "' (columns: " + join_headers(headers) + ")");
}

std::optional<Field> column_field(std::span<const std::string> headers,
                                  std::span<const std::vector<std::string>> rows,
                                  std::size_t column) {
    if (column >= headers.size()) return std::nullopt;
    io::FieldTypeGuess guess;
    for (const auto& row : rows) {
        if (column >= row.size()) continue;
        if (!guess.see(row[column])) break;
    }
    return attribute_field(headers[column], guess.result());
}

std::uint64_t count_other_kind(std::span<const Feature> features, geom::GeometryType layer_kind) {
    std::uint64_t n = 0;
    for (const Feature& f : features) {
        if (f.geometry && f.geometry->layer_kind() != layer_kind) ++n;
    }
    return n;
}

ColumnGuess guess_columns(std::span<const std::string> headers,
                          std::span<const std::vector<std::string>> rows) {
    ColumnGuess g;
    g.columns.assign(headers.begin(), headers.end());
    if (const auto xy = find_xy_columns(headers)) {
        g.x = std::string(column_name(headers[xy->first]));
        g.y = std::string(column_name(headers[xy->second]));
    } else if (const auto w = find_wkt_column(headers, rows)) {
        g.wkt = std::string(column_name(headers[*w]));
    }
    return g;
}

namespace {

// The column of WKT text a table holds, found one row at a time: of the
// columns with a geometry name, the leftmost whose first non-blank cell reads
// as geometry text.
class WktProbe {
  public:
    explicit WktProbe(std::span<const std::string> headers) {
        for (std::size_t i = 0; i < headers.size(); ++i) {
            const std::string lower = base::text::ascii_lowercase(column_name(headers[i]));
            if (std::find(kWktNames.begin(), kWktNames.end(), lower) != kWktNames.end())
                candidates_.push_back({i, 0});
        }
        open_ = candidates_.size();
    }
    template <class Row>
    void see(const Row& row) {
        if (open_ == 0) return;
        for (auto& c : candidates_) {
            if (c.state != 0 || c.column >= row.size()) continue;
            const std::string_view cell = trim(cell_view(row[c.column]));
            if (cell.empty()) continue;
            c.state = wkt::parse_ewkt(cell) ? 1 : 2;
            --open_;
        }
    }
    std::optional<std::size_t> column() const {
        for (const auto& c : candidates_) {
            if (c.state == 1) return c.column;
        }
        return std::nullopt;
    }

  private:
    struct Candidate {
        std::size_t column;
        int state;  // 0 undecided, 1 reads, 2 does not
    };
    std::vector<Candidate> candidates_;
    std::size_t open_ = 0;
};

// The table-to-dataset step over any row source: `column_field(c)` and
// `wkt_column()` give what the rows tell about the columns, `each_row(f)`
// calls f with every row in order (cells with size() and operator[]).
template <class ColumnField, class WktColumn, class EachRow>
base::Result<TableRead> assemble(std::span<const std::string> headers, std::size_t row_count,
                                 ColumnField&& column_field, WktColumn&& wkt_column,
                                 EachRow&& each_row, std::uint64_t malformed, std::string name,
                                 const DelimitedOptions& options) {
    // Looked up in this order; the first that fails ends the reading.
    std::optional<std::size_t> x_col, y_col, wkt_col;
    for (auto [requested, role, col] :
         {std::tuple{&options.x, "x", &x_col}, std::tuple{&options.y, "y", &y_col},
          std::tuple{&options.wkt, "WKT", &wkt_col}}) {
        auto found = find_column(headers, *requested, role);
        if (!found) return base::fail(std::move(found.error()));
        *col = *found;
    }
    if (wkt_col && (x_col || y_col))
        return base::fail("give x and y columns, or a WKT column, not both");
    if (x_col.has_value() != y_col.has_value())
        return base::fail("give both the x and the y column");

    Mode mode = Mode::Table;
    if (wkt_col) {
        mode = Mode::Wkt;
    } else if (x_col) {
        mode = Mode::Point;
    } else if (const auto xy = find_xy_columns(headers)) {
        mode = Mode::Point;
        x_col = xy->first;
        y_col = xy->second;
    } else if ((wkt_col = wkt_column())) {
        mode = Mode::Wkt;
    }

    const std::vector<std::size_t> columns =
        attribute_columns(headers.size(), mode == Mode::Wkt ? wkt_col : std::nullopt);
    std::vector<Field> fields;
    fields.reserve(columns.size());
    for (std::size_t c : columns) {
        fields.push_back(column_field(c));
    }

    TableRead out;
    Dataset ds(std::move(name), geom::GeometryType::None, fields);
    std::size_t no_coords = 0;
    std::size_t bad_wkt = 0;
    std::uint64_t linearised = 0, left_out = 0;
    std::optional<std::uint32_t> srid;
    auto cell_at = [](const auto& row, std::size_t i) -> std::string_view {
        return i < row.size() ? cell_view(row[i]) : std::string_view();
    };
    std::vector<Feature> features;
    features.reserve(row_count);
    std::uint64_t next_id = 1;
    each_row([&](const auto& row) {
        std::vector<Value> attrs;
        attrs.reserve(columns.size());
        for (std::size_t k = 0; k < columns.size(); ++k) {
            attrs.push_back(
                Value::parse_typed(strip_formula_guard(cell_at(row, columns[k])), fields[k].ty));
        }
        std::optional<geom::Geometry> geometry;
        if (mode == Mode::Point) {
            const auto xv = base::parse_f64(trim(cell_at(row, *x_col)));
            const auto yv = base::parse_f64(trim(cell_at(row, *y_col)));
            if (xv && yv && std::isfinite(*xv) && std::isfinite(*yv)) {
                geometry = geom::Geometry::point(*xv, *yv);
            } else {
                ++no_coords;
            }
        } else if (mode == Mode::Wkt) {
            const std::string_view cell = trim(cell_at(row, *wkt_col));
            if (!cell.empty()) {
                auto parsed = wkt::parse_ewkt(cell);
                if (!parsed) {
                    ++bad_wkt;
                } else {
                    geometry = std::move(parsed->geometry);
                    if (!srid && parsed->srid) srid = parsed->srid;
                    linearised += parsed->notes.curved ? 1 : 0;
                    left_out += parsed->notes.left_out;
                }
            }
        }
        features.push_back(Feature{next_id++, std::move(geometry), std::move(attrs)});
    });

    // Layer kind.
    geom::GeometryType kind = geom::GeometryType::None;
    std::uint64_t other_kind = 0;
    if (mode == Mode::Point) {
        kind = geom::GeometryType::Point;
    } else if (mode == Mode::Wkt) {
        const geom::GeometryType majority = majority_layer_kind(features);
        if (majority != geom::GeometryType::None) {
            kind = majority;
            other_kind = count_other_kind(features, kind);
        }
    }

    // Coordinate system.
    std::optional<Crs> crs = options.crs;
    std::optional<std::string> unknown_srid;
    if (!crs && mode == Mode::Wkt && srid) {
        crs = Crs::from_code(*srid);
        if (!crs) {
            unknown_srid = "unknown coordinate system SRID " + std::to_string(*srid) +
                           "; coordinates are read as longitude/latitude";
        }
    }
    std::size_t not_convertible = 0;
    bool outside = false;
    if (crs && crs->kind() != CrsKind::LonLat) {
        auto transform = CrsTransform::make(*crs);
        if (!transform) return base::fail(transform.error());
        not_convertible = static_cast<std::size_t>(features_to_lonlat(features, *transform));
    } else {
        outside = outside_lonlat(features);
    }

    ds.geometry_type = kind;
    ds.set_features(std::move(features));
    out.dataset = std::move(ds);
    out.skipped = malformed + no_coords + not_convertible;
    auto& w = out.warnings;
    if (malformed) w.push_back(std::to_string(malformed) + " rows were malformed and skipped");
    if (no_coords) w.push_back(std::to_string(no_coords) + " rows had no usable coordinates");
    if (bad_wkt)
        w.push_back(std::to_string(bad_wkt) + " rows had geometry that isn't readable WKT");
    if (linearised) w.push_back(io::linearised_note(linearised));
    if (left_out) w.push_back(io::mixed_collection_note(left_out));
    if (other_kind) {
        w.push_back(std::to_string(other_kind) +
                    " rows have another kind of geometry than the layer's " +
                    geom::layer_kind_name(kind));
    }
    if (unknown_srid) w.push_back(*unknown_srid);
    if (not_convertible) {
        w.push_back(std::to_string(not_convertible) + " rows couldn't be converted from " +
                    crs->code_text() + " to longitude/latitude");
    } else if (outside) {
        w.push_back(
            "coordinates aren't longitude/latitude: give the file's coordinate system (\"crs\", "
            "such as "
            "EPSG:2263) to place them");
    }
    return out;
}

}  // namespace

// `in_use` (when given) is told the text of each record the
// building walk takes up, before its cells are used; nothing in front of it is
// looked at again. The first walk keeps nothing of the rows, but the second
// reads them all again, so it tells nothing.
base::Result<TableRead> read_text(std::string_view text, std::string name,
                                  const DelimitedOptions& options,
                                  const std::function<void(std::string_view)>& in_use) {
    text = base::text::skip_bom(text);
    const char delim = options.delimiter ? *options.delimiter : sniff_delimiter(text);
    // Two walks over the text instead of keeping every row: the first learns
    // the column types and the geometry column, the second builds features.
    RecordWalker walker(text, delim);
    std::string error;
    std::vector<std::string> header;
    if (walker.next(static_cast<std::size_t>(-1), error)) {
        if (!error.empty()) return base::fail("CSV: " + error);
        header.assign(walker.cells.begin(), walker.cells.end());
    }
    std::vector<io::FieldTypeGuess> guesses(header.size());
    std::vector<std::size_t> open_columns(header.size());
    for (std::size_t i = 0; i < open_columns.size(); ++i) open_columns[i] = i;
    WktProbe probe(header);
    std::size_t rows = 0;
    std::uint64_t malformed = 0;
    // Every record becomes a full row of the header's width, however short it
    // is: the table is bounded before the walk goes on, so a wide header over
    // many short lines fails at once instead of asking for its product.
    const std::uint64_t max_rows =
        header.empty() ? 0 : table_cell_limit(text.size()) / header.size();
    while (!header.empty() && walker.next(header.size(), error)) {
        const auto record = record_cells(malformed, walker.record(error));
        if (!record) continue;
        if (++rows > max_rows)
            return base::fail("CSV: " + *table_cells_error(rows, header.size(), text.size()));
        const std::span<const std::string_view> cells = *record;
        // Columns already known to be Text are no longer looked at.
        std::erase_if(open_columns,
                      [&](std::size_t c) { return c < cells.size() && !guesses[c].see(cells[c]); });
        probe.see(cells);
    }
    auto each_row = [&](auto&& f) {
        RecordWalker again(text, delim);
        std::string e;
        if (!again.next(static_cast<std::size_t>(-1), e)) return;
        while (again.next(header.size(), e)) {
            // The header was copied; the row's cells are the only views left.
            if (in_use) in_use(again.record_text());
            if (e.empty()) f(again.cells);
        }
    };
    return assemble(
        header, rows,
        [&](std::size_t c) { return attribute_field(header[c], guesses[c].result()); },
        [&] { return probe.column(); }, each_row, malformed, std::move(name), options);
}

base::Result<TableRead> build_dataset(std::span<const std::string> headers,
                                      std::span<const std::vector<std::string>> rows,
                                      std::uint64_t malformed, std::string name,
                                      const DelimitedOptions& options) {
    return assemble(
        headers, rows.size(), [&](std::size_t c) { return *column_field(headers, rows, c); },
        [&] { return find_wkt_column(headers, rows); },
        [&](auto&& f) {
            for (const auto& row : rows) f(row);
        },
        malformed, std::move(name), options);
}

namespace {

// Whether a text would start a spreadsheet formula. Values guard every such
// start; a WKT table's cell (`numbers_pass`) lets a signed number through as
// data and leaves a leading tab or carriage return alone.
bool needs_guard(std::string_view s, bool numbers_pass) {
    if (s.empty()) return false;
    const char c = s.front();
    if (c == '=' || c == '@') return true;
    if (c == '+' || c == '-') return !numbers_pass || !base::parse_f64(s);
    return !numbers_pass && (c == '\t' || c == '\r');
}

}  // namespace

std::string guarded(std::string_view s, bool numbers_pass) {
    std::string out;
    if (needs_guard(s, numbers_pass)) out += '\'';
    out.append(s);
    return out;
}

void append_field(std::string& out, std::string_view cell) {
    if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(cell);
        return;
    }
    out += '"';
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string cell(std::string_view text) {
    std::string out;
    if (needs_guard(text, true))
        append_field(out, guarded(text, true));
    else
        append_field(out, text);
    return out;
}

}  // namespace orvella::data::csv
