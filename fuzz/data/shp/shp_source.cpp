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
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "check.hpp"
#include "data/provider.hpp"
#include "data/shp/source.hpp"

namespace od = orvella::data;
using fuzz::check;

namespace {

// A private folder for the set and one for the index cache, made once.
const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvella-fuzz-shp-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        const std::filesystem::path made(pattern);
        std::filesystem::create_directory(made / "cache");
        ::setenv("ORVELLA_SHP_CACHE", (made / "cache").c_str(), 1);
        // A small budget keeps the cache from growing with every input.
        ::setenv("ORVELLA_SHP_CACHE_MIB", "64", 1);
        return made;
    }();
    return dir;
}

void write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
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
    auto r = s.for_each_chunk(q, budget, [&](std::vector<od::Feature>&& chunk) -> std::optional<od::DataError> {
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
    const std::filesystem::path& dir = work_dir();
    std::size_t rest = size - 8;
    const std::size_t shp_len = std::min<std::size_t>(le32(data), rest);
    rest -= shp_len;
    const std::size_t shx_len = std::min<std::size_t>(le32(data + 4), rest);
    rest -= shx_len;
    const std::uint8_t* p = data + 8;
    write(dir / "set.shp", p, shp_len);
    write(dir / "set.shx", p + shp_len, shx_len);
    write(dir / "set.dbf", p + shp_len + shx_len, rest);

    auto opened = od::shp::open_source(dir / "set.shp", "fuzz", std::nullopt);
    if (const auto* e = std::get_if<od::DataError>(&opened)) {
        check_error(*e);
        return 0;
    }
    const auto& source = *std::get<std::unique_ptr<od::FeatureProvider>>(opened);
    check(source.supports_chunks());
    check(source.info().kind == "Shapefile");
    check_query(source, {std::nullopt, 50});
    check_query(source, {std::nullopt, 3});
    check_query(source, {orvella::geom::Extent{-10, -10, 10, 10}, 20});
    check_walk(source, {std::nullopt, 1}, 512);
    check_walk(source, {orvella::geom::Extent{-1e6, -1e6, 1e6, 1e6}, 1}, 1 << 16);
    return 0;
}
