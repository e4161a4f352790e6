// The peer the line simplification is checked against: GEOS's own
// Douglas-Peucker through geosop, on the same planar line.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "analysis/analysis_peers.hpp"
#include "analysis/planar/shapes.hpp"
#include "data/wkt/wkt.hpp"
#include "temp_dir.hpp"

namespace orvella::tests {

inline std::string line_wkt(const analysis::planar::Line& line) {
    std::string out = "LINESTRING (";
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (i) out += ", ";
        out += exact_text(line[i].x) + " " + exact_text(line[i].y);
    }
    return out + ")";
}

// The line as geosop's Douglas-Peucker simplification leaves it (geosop
// writes 16 decimals).
inline analysis::planar::Line geosop_simplified(const analysis::planar::Line& line,
                                                double tolerance) {
    TempDir dir;
    const std::string file = dir.put("line.wkt", line_wkt(line)).string();
    const auto out =
        run_peer("geosop", {"-a", file, "-f", "wkt", "simplifyDP", exact_text(tolerance)});
    EXPECT_TRUE(out) << out.error();
    if (!out) return {};
    const auto read = data::wkt::parse_ewkt(base::text::trim(*out));
    EXPECT_TRUE(read && read->geometry);
    if (!read || !read->geometry) return {};
    const auto& lines = std::get<geom::MultiLineString>(read->geometry->value).lines;
    return lines.empty() ? analysis::planar::Line{} : lines.front();
}

}  // namespace orvella::tests
