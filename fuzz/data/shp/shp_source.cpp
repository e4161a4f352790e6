// A shapefile set made of the fuzz bytes (a .shp, its .shx and its .dbf),
// opened in place and read every way: whatever the bytes, nothing crashes or
// allocates beyond what they hold; an open fails with a "Shapefile: "
// message or an input/output error; a query keeps to its limit, a walk to
// its budget (a chunk over it holds one feature), and every feature carries
// an id within the record count and one value per field.
//
// Input layout: two little-endian 32-bit lengths (of the .shp and of the
// .shx part, each cut to what remains), then the .shp, the .shx and the .dbf
// bytes one after another.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "check.hpp"
#include "data/provider.hpp"
#include "data/shp/source.hpp"
#include "data/shp/work_dir_internal.hpp"

namespace od = orvella::data;
using fuzz::check;

namespace {

void write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void check_error(const od::DataError& e) {
    check(e.kind() == od::DataError::Kind::Io ||
          (e.kind() == od::DataError::Kind::Message && e.text().rfind("Shapefile: ", 0) == 0));
}

void check_feature(const od::Feature& f, const od::SourceInfo& info) {
    check(f.id >= 1 && f.id <= info.feature_count.value_or(0));
    check(f.attrs.size() == info.fields.size());
}

void check_query(const od::FeatureProvider& s, const od::FeatureQuery& q) {
    auto r = s.query(q);
    if (const auto* e = std::get_if<od::DataError>(&r)) return check_error(*e);
    const auto& result = std::get<od::FeatureQueryResult>(r);
    check(result.features.size() <= q.limit);
    check(result.features.size() <= result.estimated_total);
    std::uint64_t last = 0;
    for (const od::Feature& f : result.features) {
        check_feature(f, s.info());
        check(f.id > last);  // .shp order
        last = f.id;
    }
}

void check_walk(const od::FeatureProvider& s, const od::FeatureQuery& q, std::uint64_t budget) {
    std::uint64_t seen = 0;
    auto r = s.for_each_chunk(
        q, budget, [&](std::vector<od::Feature>&& chunk) -> std::optional<od::DataError> {
            check(!chunk.empty());
            std::uint64_t bytes = 0;
            for (const od::Feature& f : chunk) {
                check_feature(f, s.info());
                bytes += od::feature_heap_size(f) + 64;
            }
            check(bytes <= budget || chunk.size() == 1);
            seen += chunk.size();
            return std::nullopt;
        });
    if (const auto* e = std::get_if<od::DataError>(&r)) return check_error(*e);
    const auto& result = std::get<od::FeatureQueryResult>(r);
    check(result.features.empty());
    check(seen + result.unreadable <= result.estimated_total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8 || size > (1u << 20)) return 0;
    // A new name per input: see fresh_stem.
    const std::filesystem::path stem = fuzz::shp_work::fresh_stem("set");
    auto file = [&stem](const char* extension) {
        std::filesystem::path p = stem;
        p += extension;
        return p;
    };
    std::size_t rest = size - 8;
    const std::size_t shp_len = std::min<std::size_t>(le32(data), rest);
    rest -= shp_len;
    const std::size_t shx_len = std::min<std::size_t>(le32(data + 4), rest);
    rest -= shx_len;
    const std::uint8_t* p = data + 8;
    write(file(".shp"), p, shp_len);
    write(file(".shx"), p + shp_len, shx_len);
    write(file(".dbf"), p + shp_len + shx_len, rest);

    {
        auto opened = od::shp::open_source(file(".shp"), "fuzz", std::nullopt);
        if (const auto* e = std::get_if<od::DataError>(&opened)) {
            check_error(*e);
        } else {
            const auto& source = *std::get<std::unique_ptr<od::FeatureProvider>>(opened);
            check(source.supports_chunks());
            check(source.info().kind == "Shapefile");
            check_query(source, {std::nullopt, 50});
            check_query(source, {std::nullopt, 3});
            check_query(source, {orvella::geom::Extent{-10, -10, 10, 10}, 20});
            check_walk(source, {std::nullopt, 1}, 512);
            check_walk(source, {orvella::geom::Extent{-1e6, -1e6, 1e6, 1e6}, 1}, 1 << 16);
        }
    }
    std::error_code ignored;
    for (const char* extension : {".shp", ".shx", ".dbf"})
        std::filesystem::remove(file(extension), ignored);
    return 0;
}
