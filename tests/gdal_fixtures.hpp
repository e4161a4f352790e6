// Fixtures written by GDAL's own programs (gdal-bin), so that the readers are
// checked against files another implementation made, and what `gdalinfo
// -json` and `ogrinfo -so` say read back as the reference.
#pragma once
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geom/geometry.hpp"
#include "memory_cap.hpp"

namespace orvella::tests {

// The absolute path of a GDAL program, or none when gdal-bin is missing.
inline std::optional<std::string> gdal_program(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
        std::string p = std::string(dir) + name;
        if (std::filesystem::exists(p)) return p;
    }
    return std::nullopt;
}

// Writes `samples` (row-major, one plane per band after another) as an ENVI
// raw file with its header, in the given ENVI data type (1 byte, 2 Int16,
// 4 Float32, 12 UInt16, 3 Int32, 5 Float64); gives the .bin path to hand to
// gdal_translate, which places it with -a_ullr and -a_srs.
template <class T>
inline std::string write_envi(const std::filesystem::path& dir, const std::string& stem,
                              std::uint32_t width, std::uint32_t height, std::uint32_t bands,
                              const std::vector<T>& samples, int envi_type) {
    const std::filesystem::path bin = dir / (stem + ".bin");
    {
        std::ofstream out(bin, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(T)));
    }
    std::ofstream hdr(dir / (stem + ".hdr"));
    hdr << "ENVI\nsamples = " << width << "\nlines = " << height << "\nbands = " << bands
        << "\nheader offset = 0\nfile type = ENVI Standard\ndata type = " << envi_type
        << "\ninterleave = bsq\nbyte order = 0\n";
    return bin.string();
}

// Runs gdal_translate with `args` (options, source, target). Empty text on
// success, else what went wrong.
inline std::string gdal_translate(const std::vector<std::string>& args) {
    auto prog = gdal_program("gdal_translate");
    if (!prog) return "gdal_translate is not installed";
    std::vector<std::string> all = {"-q"};
    all.insert(all.end(), args.begin(), args.end());
    auto run = run_program(*prog, all);
    return run.exited           ? std::string()
           : run.output.empty() ? std::string("gdal_translate failed")
                                : run.output;
}

// Runs the GDAL program `program` with `args`: its standard output, or what
// went wrong ("{program} is not installed", "{program} failed: {output}").
inline std::expected<std::string, std::string> run_gdal(const std::string& program,
                                                        const std::vector<std::string>& args) {
    auto prog = gdal_program(program);
    if (!prog) return std::unexpected(program + " is not installed");
    auto run = run_program(*prog, args);
    if (!run.exited) return std::unexpected(program + " failed: " + run.output);
    return std::move(run.output);
}

// A GeoPackage at `gpkg` holding the layer of each file in EPSG:3857, parts
// promoted to multi-part kinds (GDAL's SQLite dialect then measures in the
// plane the vector tools work in); what went wrong when ogr2ogr fails.
inline std::expected<void, std::string> mercator_gpkg(const std::string& gpkg,
                                                      const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        std::vector<std::string> args = {"-t_srs", "EPSG:3857", "-nlt", "PROMOTE_TO_MULTI"};
        if (std::filesystem::exists(gpkg)) args.push_back("-update");
        args.push_back(gpkg);
        args.push_back(file);
        auto made = run_gdal("ogr2ogr", args);
        if (!made) return std::unexpected(made.error());
    }
    return {};
}

// One field as `ogrinfo -so` lists it: "name: Type (width.precision)".
struct OgrField {
    std::string name;
    std::string type;  // "String", "Integer64", "Real", "Date", "Integer(Boolean)", ...
    std::string size;  // "width.precision"
    bool operator==(const OgrField&) const = default;
    std::string line() const { return name + ": " + type + " (" + size + ")"; }
    friend void PrintTo(const OgrField& f, std::ostream* os) { *os << f.line(); }
};

// What `ogrinfo -ro -al -so` says of the first layer of a file.
struct OgrSummary {
    std::string name;
    std::string geometry;
    std::uint64_t count = 0;
    geom::Extent extent;  // empty when not listed
    std::string srs_id;   // the system's last ID["EPSG",...] text, from "ID["
    std::vector<OgrField> fields;
};

// `ogrinfo -ro -al -so path`, read back; what went wrong when it fails.
inline std::expected<OgrSummary, std::string> ogrinfo_summary(const std::string& path) {
    auto text = run_gdal("ogrinfo", {"-ro", "-al", "-so", path});
    if (!text) return std::unexpected(text.error());
    OgrSummary s;
    std::istringstream in(*text);
    std::string line;
    bool layer_seen = false;
    const std::regex field(R"(^([^ ].*): ([A-Za-z0-9()]+) \((\d+\.\d+)\)$)");
    while (std::getline(in, line)) {
        auto after = [&](std::string_view lead) -> std::optional<std::string> {
            if (line.rfind(lead, 0) != 0) return std::nullopt;
            return line.substr(lead.size());
        };
        std::smatch m;
        if (auto v = after("Layer name: ")) {
            if (layer_seen) break;  // the first layer only
            layer_seen = true;
            s.name = *v;
        } else if (auto g = after("Geometry: ")) {
            s.geometry = *g;
        } else if (auto c = after("Feature Count: ")) {
            s.count = std::stoull(*c);
        } else if (auto e = after("Extent: ")) {
            std::sscanf(e->c_str(), "(%lf, %lf) - (%lf, %lf)", &s.extent.min_x, &s.extent.min_y,
                        &s.extent.max_x, &s.extent.max_y);
        } else if (line.find("ID[\"EPSG\"") != std::string::npos) {
            s.srs_id = line.substr(line.find("ID["));
        } else if (std::regex_match(line, m, field)) {
            s.fields.push_back({m[1], m[2], m[3]});
        }
    }
    return s;
}

// The values `ogrinfo -dialect SQLite` prints for the field `field` (a Real
// or Integer column of the query) of every row of `sql` on `path`, in row
// order; what went wrong when it fails.
inline std::expected<std::vector<double>, std::string> ogr_sql_numbers(const std::string& path,
                                                                       const std::string& sql,
                                                                       const std::string& field) {
    auto text = run_gdal("ogrinfo", {"-q", "-ro", path, "-dialect", "SQLite", "-sql", sql});
    if (!text) return std::unexpected(text.error());
    std::vector<double> values;
    std::istringstream in(*text);
    std::string line;
    const std::regex value("^  " + field + R"( \((Real|Integer|Integer64)\) = (.*)$)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, value)) continue;
        const std::string number = m[2];
        double v = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
        if (ec != std::errc() || end != number.data() + number.size())
            return std::unexpected("ogrinfo printed " + field + " = " + number.substr(0, 40));
        values.push_back(v);
    }
    return values;
}

// OpenStreetMap XML for GDAL's OSM driver: a tagged node (its "points"
// layer), a highway way ("lines") and a closed building way
// ("multipolygons").
inline constexpr const char* kSmallOsm = R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="hand">
  <node id="1" lat="59.9" lon="10.7"><tag k="name" v="a"/><tag k="amenity" v="cafe"/></node>
  <node id="2" lat="59.8" lon="10.8"/>
  <node id="3" lat="59.7" lon="10.75"/>
  <way id="10"><nd ref="1"/><nd ref="2"/><tag k="highway" v="residential"/></way>
  <way id="11"><nd ref="1"/><nd ref="2"/><nd ref="3"/><nd ref="1"/><tag k="building" v="yes"/></way>
</osm>
)";

// What `ogrinfo -ro -q path` lists, an independent form of GDAL's listing:
// each layer's name and first geometry type ("Unknown (any)" where it prints
// none, "None" for a table without geometry); empty when it fails.
inline std::vector<std::pair<std::string, std::string>> ogrinfo_layer_list(
    const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    auto text = run_gdal("ogrinfo", {"-ro", "-q", path});
    if (!text) return out;
    std::istringstream in(*text);
    const std::regex entry(R"(^\d+: (.*?)(?: \((.*)\))?$)");
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, entry)) continue;
        std::string type = m[2].matched ? std::string(m[2]) : std::string("Unknown (any)");
        if (const auto comma = type.find(", "); comma != std::string::npos) type.resize(comma);
        out.emplace_back(m[1], type);
    }
    return out;
}

// What ogr2ogr copies out of one layer, in longitude/latitude unless asked
// otherwise (a layer without a system cannot be): how many features and the box of their
// coordinates (west, south, east, north; empty boxes stay at +-1e300). `features` is -1 when
// ogr2ogr fails.
struct OgrLayerCopy {
    std::int64_t features = -1;
    double box[4] = {1e300, 1e300, -1e300, -1e300};
};
inline void widen_box(double (&box)[4], const nlohmann::json& coordinates) {
    if (coordinates.is_array() && coordinates.size() >= 2 && coordinates[0].is_number()) {
        box[0] = std::min(box[0], coordinates[0].get<double>());
        box[1] = std::min(box[1], coordinates[1].get<double>());
        box[2] = std::max(box[2], coordinates[0].get<double>());
        box[3] = std::max(box[3], coordinates[1].get<double>());
        return;
    }
    if (coordinates.is_array())
        for (const auto& c : coordinates) widen_box(box, c);
}
inline OgrLayerCopy ogr2ogr_layer_copy(const std::string& path, const std::string& layer,
                                       bool to_lonlat = true) {
    OgrLayerCopy out;
    std::vector<std::string> args = {"-f", "GeoJSONSeq"};
    if (to_lonlat) args.insert(args.end(), {"-t_srs", "EPSG:4326"});
    args.insert(args.end(), {"/vsistdout/", path, layer});
    auto text = run_gdal("ogr2ogr", args);
    if (!text) return out;
    out.features = 0;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const auto feature = nlohmann::json::parse(line, nullptr, false);
        ++out.features;
        if (feature.is_object() && feature.contains("geometry") && feature["geometry"].is_object())
            widen_box(out.box, feature["geometry"]["coordinates"]);
    }
    return out;
}

// `gdalinfo -json [extra...] path`, parsed; none when it fails.
inline std::optional<nlohmann::json> gdalinfo_json(const std::string& path,
                                                   const std::vector<std::string>& extra = {}) {
    auto prog = gdal_program("gdalinfo");
    if (!prog) return std::nullopt;
    std::vector<std::string> args = {"-json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    auto run = run_program(*prog, args);
    if (!run.exited) return std::nullopt;
    auto j = nlohmann::json::parse(run.output, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

}  // namespace orvella::tests
