/*
 * Builds GeoParquet test files through a Node script and supplies the answers that reads are
 * compared with. A test asks have_peer first and skips without it, then hands a JSON spec, such as
 * the one from mixed_spec, to make_file, which stores it in the temp directory and has the script
 * write the Parquet file. read_rows lets the same script decode that file into JSON rows, and
 * brute_force_ids scans their boxes for the ids a query should return. Geometries travel in the
 * spec as hex of their WKB, since JSON can't hold raw bytes.
 */
#pragma once
// GeoParquet files made at test time by hyparquet-writer and read back by
// hyparquet (tests/data/parquet/geoparquet_peer.mjs) as the oracle.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "geom/geometry.hpp"
#include "geom/wkb.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace orvella::tests::geoparquet {

inline constexpr const char* kModules = "/opt/orvella-node/node_modules";

// Needs node on the shell's path and both module folders below kModules; modules installed
// elsewhere don't count.
inline bool have_peer() {
    return run_program("/bin/sh", {"-c", "command -v node"}).exited &&
           std::filesystem::exists(std::filesystem::path(kModules) / "hyparquet-writer") &&
           std::filesystem::exists(std::filesystem::path(kModules) / "hyparquet");
}

// Finds the script beside this header through __FILE__. If the compiler was given a relative path,
// the result depends on the working directory of the test.
inline std::string peer_script() {
    return (std::filesystem::path(__FILE__).parent_path() / "geoparquet_peer.mjs").string();
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high four bits come first, so 0xAB gives "ab".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline nlohmann::json wkb_json(const geom::Geometry& g) {
    // The result of write_geometry is dereferenced unchecked, so the geometry must be one that can
    // be written. The inner braces are a key and its value, which makes the JSON an object and not
    // an array.
    return nlohmann::json{{"hex", hex(*geom::wkb::write_geometry(g))}};
}

// Writes the file that `spec` describes; none (with the reason in `why`) when
// the peer fails.
inline std::optional<std::string> make_file(const TempDir& dir, const std::string& name,
                                            const nlohmann::json& spec, std::string& why) {
    const std::string spec_path = dir.at(name + ".json");
    // The stream is a temporary that ends with this statement, so the spec is flushed and closed
    // before node opens it. A named stream could still hold part of the text in its buffer.
    std::ofstream(spec_path) << spec.dump();
    const std::string out = dir.at(name);
    auto run = run_program("/usr/bin/env", {"node", peer_script(), "make", spec_path, out});
    if (!run.exited) {
        why = run.output;
        return std::nullopt;
    }
    return out;
}

// The rows as hyparquet reads them (one JSON object per row, "_box" the
// geometry's box).
inline std::vector<nlohmann::json> read_rows(const std::string& path) {
    auto run = run_program("/usr/bin/env", {"node", peer_script(), "read", path});
    std::vector<nlohmann::json> rows;
    // A failed run looks like a file without rows, so callers should check the row count before
    // they trust a comparison.
    if (!run.exited) return rows;
    std::istringstream in(run.output);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) rows.push_back(nlohmann::json::parse(line));
    }
    return rows;
}

inline std::vector<std::uint8_t> file_bytes(const std::string& path) {
    // Binary mode and stream buffer iterators keep each byte as it is, whitespace included. A file
    // that can't be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

// 1-based ids of the rows whose geometry box meets `box`, edges counting.
inline std::vector<std::uint64_t> brute_force_ids(const std::vector<nlohmann::json>& rows,
                                                  const geom::Extent& box) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& b = rows[i]["_box"];
        // A row without a box can't match but still uses up its number: if row 0 is null, row 1
        // keeps id 2.
        if (b.is_null()) continue;
        const double x0 = b[0], y0 = b[1], x1 = b[2], y1 = b[3];
        if (x0 <= box.max_x && x1 >= box.min_x && y0 <= box.max_y && y1 >= box.min_y)
            ids.push_back(i + 1);
    }
    return ids;
}

using nlohmann::json;

inline constexpr int kRows = 1000;

// Row i lies at x = i / 10, so a group of 100 rows covers a strip about 10 wide and the x ranges
// of the groups barely meet. Row 4 is the point (0.4, 28), row 3 a square from (0.3, 21) to (0.35,
// 21.05).
inline geom::Geometry row_geometry(int i) {
    const double x = i * 0.1;
    const double y = (i * 7) % 50;
    if (i % 3 == 0) {
        return geom::Geometry(geom::MultiPolygon{
            {{{{x, y}, {x + 0.05, y}, {x + 0.05, y + 0.05}, {x, y + 0.05}, {x, y}}}}});
    }
    return geom::Geometry::point(x, y);
}

// Rows of points and small squares along x, with nulls, unreadable
// geometries and fields of every kind; `covering` adds the bbox struct.
inline nlohmann::json mixed_spec(bool covering, bool geo_key) {
    json geometry = json::array(), bbox = json::array(), name = json::array(),
         count = json::array(), big = json::array(), price = json::array(), flag = json::array(),
         val = json::array();
    for (int i = 0; i < kRows; ++i) {
        // Rows 5, 42, 79 and so on have no geometry; rows 7, 60, 113 and so on hold one byte, too
        // short for a WKB header. Both kinds get a null bbox, so the covering can't rule them out
        // and the geometry itself has to be looked at.
        if (i % 37 == 5) {
            geometry.push_back(nullptr);
            bbox.push_back(nullptr);
        } else if (i % 53 == 7) {
            geometry.push_back(json{{"hex", "00"}});
            bbox.push_back(nullptr);
        } else {
            const geom::Geometry g = row_geometry(i);
            geometry.push_back(wkb_json(g));
            const geom::Extent e = g.extent();
            bbox.push_back(
                json{{"xmin", e.min_x}, {"ymin", e.min_y}, {"xmax", e.max_x}, {"ymax", e.max_y}});
        }
        name.push_back(i % 11 == 0 ? json(nullptr) : json("n" + std::to_string(i)));
        count.push_back(i - 500);
        // Row 1 already holds 10^12, beyond 32 bits, so narrowing this column would change its
        // values.
        big.push_back(
            json{{"int", std::to_string(static_cast<std::int64_t>(i) * 1000000000000LL)}});
        // These are unscaled decimals: row 5 stores 505, which the scale of 2 in the schema makes
        // 5.05.
        price.push_back(json{{"int", std::to_string(i * 101)}});
        flag.push_back(i % 2 == 0);
        val.push_back(i % 4 == 1 ? json(nullptr) : json(i * 0.5));
    }
    json schema = json::array();
    // The schema is a flat list in depth-first order, and num_children says how many direct
    // children follow. The bbox struct adds one to the root's count; its four leaves count under
    // bbox. A new column needs this number raised too.
    schema.push_back({{"name", "root"}, {"num_children", covering ? 8 : 7}});
    schema.push_back(
        {{"name", "geometry"}, {"type", "BYTE_ARRAY"}, {"repetition_type", "OPTIONAL"}});
    if (covering) {
        schema.push_back({{"name", "bbox"}, {"repetition_type", "OPTIONAL"}, {"num_children", 4}});
        for (const char* k : {"xmin", "ymin", "xmax", "ymax"}) {
            schema.push_back({{"name", k}, {"type", "DOUBLE"}, {"repetition_type", "OPTIONAL"}});
        }
    }
    schema.push_back({{"name", "name"},
                      {"type", "BYTE_ARRAY"},
                      {"converted_type", "UTF8"},
                      {"repetition_type", "OPTIONAL"}});
    schema.push_back({{"name", "count"}, {"type", "INT32"}, {"repetition_type", "OPTIONAL"}});
    schema.push_back({{"name", "big"}, {"type", "INT64"}, {"repetition_type", "OPTIONAL"}});
    schema.push_back({{"name", "price"},
                      {"type", "INT64"},
                      {"converted_type", "DECIMAL"},
                      {"scale", 2},
                      {"precision", 18},
                      {"repetition_type", "OPTIONAL"}});
    schema.push_back({{"name", "flag"}, {"type", "BOOLEAN"}, {"repetition_type", "OPTIONAL"}});
    schema.push_back({{"name", "val"}, {"type", "DOUBLE"}, {"repetition_type", "OPTIONAL"}});
    json columns = json::array();
    columns.push_back({{"name", "geometry"}, {"data", geometry}});
    if (covering) columns.push_back({{"name", "bbox"}, {"data", bbox}});
    columns.push_back({{"name", "name"}, {"data", name}});
    columns.push_back({{"name", "count"}, {"data", count}});
    columns.push_back({{"name", "big"}, {"data", big}});
    columns.push_back({{"name", "price"}, {"data", price}});
    columns.push_back({{"name", "flag"}, {"data", flag}});
    columns.push_back({{"name", "val"}, {"data", val}});
    json column_meta = {{"encoding", "WKB"}, {"geometry_types", {"Point", "Polygon"}}};
    if (covering) {
        // Each path names the struct and then its field, and must match the names in the schema
        // above.
        column_meta["covering"] = {{"bbox",
                                    {{"xmin", {"bbox", "xmin"}},
                                     {"ymin", {"bbox", "ymin"}},
                                     {"xmax", {"bbox", "xmax"}},
                                     {"ymax", {"bbox", "ymax"}}}}};
    }
    // 1000 rows at 100 per group make 10 row groups, a number the thinning test depends on.
    json spec = {{"rowGroupSize", 100}, {"schema", schema}, {"columns", columns}};
    if (geo_key) {
        const json geo = {{"version", "1.1.0"},
                          {"primary_column", "geometry"},
                          {"columns", {{"geometry", column_meta}}}};
        // The value is JSON dumped to text, because Parquet's key-value metadata holds strings.
        spec["kv"] = json::array({json{{"key", "geo"}, {"value", geo.dump()}}});
    }
    return spec;
}

}  // namespace orvella::tests::geoparquet
