/*
 * Reads a ".prj" side file into a coordinate system and produces the text to write for one, with
 * every failure along the way coming out as no value.
 */
#include "data/crs/prj.hpp"

#include <cstdint>
#include <filesystem>
#include <utility>

#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/crs/proj_adapter.hpp"
#include "data/crs/wkt.hpp"
#include "data/read/path_tests.hpp"

namespace orvella::data {

namespace {

constexpr std::uint64_t kMaxPrjBytes = 1048576;

}  // namespace

namespace raster {

std::optional<Crs> prj_crs(std::string_view path) {
    auto text = shp::read_prj(path);
    if (!text) return std::nullopt;
    auto converted = crs::wkt_to_proj(*text);
    if (!converted) return std::nullopt;
    return converted->crs;
}

}  // namespace raster

namespace shp {

std::optional<std::string> read_prj(std::string_view path) {
    const std::filesystem::path prj = side_file(std::filesystem::path(path), "prj");
    // Anything but a regular file within the limit (links followed) is no
    // side file.
    auto read = base::read_capped(prj, kMaxPrjBytes);
    // A read error and an empty result are treated alike, as having no side file.
    if (!read || !*read) return std::nullopt;
    if (!base::text::is_valid_utf8(**read)) return std::nullopt;
    return std::move(**read);
}

std::optional<std::string> prj_text(const Crs& crs) {
    const auto code = crs::epsg_code_of(crs);
    // A code must be in the tables before the library is asked; without an ESRI text the general
    // WKT is written instead.
    if (code && crs::epsg_definition(*code))
        if (auto esri = proj::epsg_esri_wkt(*code)) return esri;
    return crs::to_wkt(crs);
}

}  // namespace shp

}  // namespace orvella::data
