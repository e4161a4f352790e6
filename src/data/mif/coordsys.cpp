#include "data/mif/coordsys.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "base/numtext.hpp"
#include "base/order.hpp"
#include "base/text.hpp"
#include "data/mif/steps.hpp"

namespace orvella::data::mif {

namespace {

namespace text = base::text;

struct DatumRow {
    std::int64_t number;
    std::string_view proj;
};
constexpr DatumRow kDatums[] = {
    {0, "+datum=WGS84"},  {33, "+ellps=GRS80"},  {62, "+datum=NAD27"},
    {74, "+datum=NAD83"}, {104, "+datum=WGS84"},
};
// The datum taken when the clause gives none.
constexpr std::int64_t kDefaultDatum = 104;

struct UnitRow {
    std::string_view name;
    std::string_view proj;
    double factor;  // metres per unit, applied to false eastings and northings
};
constexpr UnitRow kUnits[] = {
    {"m", "+units=m", 1.0},
    {"km", "+units=km", 1000.0},
    {"ft", "+units=ft", 0.3048},
    {"survey ft", "+units=us-ft", 1200.0 / 3937.0},
};

// One projection: its PROJ keyword, the names of its plain parameters (read
// from parameter 3 on) and whether a false easting and northing follow them.
struct ProjectionRow {
    std::int64_t type;
    std::string_view proj;
    std::array<std::string_view, 4> params;  // empty names end the list
    bool false_origin;
};
constexpr ProjectionRow kProjections[] = {
    {3, "+proj=lcc", {"lon_0", "lat_0", "lat_1", "lat_2"}, true},
    {8, "+proj=tmerc", {"lon_0", "lat_0", "k"}, true},
    {9, "+proj=aea", {"lon_0", "lat_0", "lat_1", "lat_2"}, true},
    {10, "+proj=merc", {"lon_0"}, false},
};
// Longitude/latitude: nothing else of the clause is read.
constexpr std::int64_t kLonLatType = 1;
// Parameters 0, 1 and 2 are the type, the datum and the units.
constexpr std::size_t kFirstProjectionParam = 3;
// Parameters looked at: the type, datum and units, then a projection's plain
// ones and its false origin.
constexpr std::size_t kUsedParams =
    kFirstProjectionParam + std::tuple_size_v<decltype(ProjectionRow::params)> + 2;

std::int64_t whole(double v) {
    return base::saturating_cast<std::int64_t>(v);
}

std::string kept_note(std::string what) {
    return what + " isn't read: coordinates are kept as they are";
}

}  // namespace

base::Result<Crs> ClauseCrs::to_crs() const {
    if (!custom) return Crs::lonlat();
    return Crs::register_custom(*custom, false);
}

base::Result<std::optional<ClauseCrs>> coordsys_to_crs(std::span<const std::string_view> clause) {
    if (clause.empty()) return std::optional<ClauseCrs>();
    if (text::eq_ignore_ascii_case(clause.front(), "NONEARTH")) {
        return base::fail(
            "a non-earth coordinate system (a drawing): coordinates are kept as they are");
    }
    std::size_t at = 0;
    while (at < clause.size() && !text::eq_ignore_ascii_case(clause[at], "PROJECTION")) ++at;
    if (at == clause.size()) return std::optional<ClauseCrs>();

    // The words after Projection joined with single spaces, only as far as
    // the parameters read: whatever follows them (a Bounds clause, say) may
    // be as long as the file.
    std::string joined;
    std::size_t commas = 0;
    for (std::size_t i = at + 1; i < clause.size() && commas < kUsedParams; ++i) {
        if (i > at + 1) joined += ' ';
        joined += clause[i];
        commas += static_cast<std::size_t>(std::count(clause[i].begin(), clause[i].end(), ','));
    }
    const SplitLine line{split_params(joined, kUsedParams)};

    const auto type_number = line.field_is_number(0);
    if (!type_number) return base::fail("a CoordSys without a projection type");
    const std::int64_t type = whole(*type_number);
    if (type == kLonLatType) return std::optional<ClauseCrs>(ClauseCrs{});

    const auto datum_number = line.field_is_number(1);
    const std::int64_t datum = datum_number ? whole(*datum_number) : kDefaultDatum;
    const DatumRow* datum_row = nullptr;
    for (const DatumRow& row : kDatums) {
        if (row.number == datum) datum_row = &row;
    }
    if (!datum_row) return base::fail(kept_note("MapInfo datum " + std::to_string(datum)));

    const UnitRow* unit_row = &kUnits[0];
    if (line.fields.size() >= 3) {
        // Already trimmed and unquoted by the parameter split.
        const std::string lower = text::ascii_lowercase(line.fields[2]);
        unit_row = nullptr;
        for (const UnitRow& row : kUnits) {
            if (row.name == lower) unit_row = &row;
        }
        if (!unit_row)
            return base::fail("a CoordSys in '" + base::text::quoted_prefix(lower) +
                              "' units isn't read: coordinates are kept as they are");
    }

    const ProjectionRow* projection = nullptr;
    for (const ProjectionRow& row : kProjections) {
        if (row.type == type) projection = &row;
    }
    if (!projection) return base::fail(kept_note("MapInfo projection " + std::to_string(type)));

    std::string proj(projection->proj);
    std::size_t index = kFirstProjectionParam;
    std::optional<std::string> missing;
    auto append = [&](std::string_view key, double scale) {
        if (missing) return;
        auto v = line.number_field_or_error(type, scale, index++);
        if (!v) {
            missing = v.error().text();
            return;
        }
        proj += " +";
        proj += key;
        proj += '=';
        base::append_plain_number(proj, *v);
    };
    for (std::string_view key : projection->params) {
        if (!key.empty()) append(key, 1.0);
    }
    if (projection->false_origin) {
        append("x_0", unit_row->factor);
        append("y_0", unit_row->factor);
    }
    if (missing) return base::fail(std::move(*missing));
    proj += ' ';
    proj += datum_row->proj;
    proj += ' ';
    proj += unit_row->proj;
    proj += " +no_defs";

    CustomCrs entry;
    entry.proj4 = std::move(proj);
    entry.label = "MapInfo projection " + std::to_string(type);
    if (auto err = crs::custom_definition_error(entry.proj4)) return base::fail(std::move(*err));
    return std::optional<ClauseCrs>(ClauseCrs{std::move(entry)});
}

}  // namespace orvella::data::mif
