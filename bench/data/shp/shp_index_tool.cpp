// Whole-process timing tool for the shapefile spatial index and the streamed
// shapefile source, run by index_view.sh beside GDAL's ogr2ogr:
//   bench_shp_index_tool write N DIR    N small square polygons in DIR/squares.{shp,shx,dbf}
//   bench_shp_index_tool open PATH      opens the set (finds or builds its index)
//   bench_shp_index_tool box PATH MINX MINY MAXX MAXY   a view of the box (limit 2,000,000)
// Prints what it read, so that the peer's count can be checked beside it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "byte_writers.hpp"
#include "data/shp/source.hpp"

namespace od = orvella::data;
namespace shp = orvella::data::shp;

namespace {

using orvella::bench::put_be32;
using orvella::bench::put_f64;
using orvella::bench::put_le32;

// Builds the 100-byte header that .shp and .shx share: 28 big-endian bytes, then 8 little-endian
// bytes and eight doubles. The caller passes the size of the finished file, header included,
// because the header is written before any record. The length is stored in 16-bit words, hence the
// halving. Type 5 is polygon, and the box is a fixed one that the generated squares stay within.
std::vector<char> file_header(std::uint64_t bytes) {
    std::vector<char> b;
    put_be32(b, 9994);
    for (int i = 0; i < 5; ++i) put_be32(b, 0);
    put_be32(b, static_cast<std::uint32_t>(bytes / 2));
    put_le32(b, 1000);
    put_le32(b, 5);
    for (double v : {-180.0, -85.0, 180.0, 85.0, 0.0, 0.0, 0.0, 0.0}) put_f64(b, v);
    return b;
}

// Squares of 0.01 degrees spread over the world; one integer column.
int write_squares(std::uint64_t n, const std::filesystem::path& dir) {
    // The terms are the shape type, the box, the two counts, the part's start and the points: 128
    // bytes in all. With its 8-byte record header a square takes 136 bytes, so 1,000 squares make
    // a .shp of 136,100 bytes.
    constexpr std::uint32_t kContent = 4 + 32 + 8 + 4 + 5 * 16;  // one part of five points
    const std::uint64_t shp_bytes = 100 + n * (8 + kContent);
    // Checked before the files are opened, so a refused count leaves any existing set untouched.
    if (shp_bytes >= shp::kMaxShpBytes) {
        std::fprintf(stderr, "%llu squares make a .shp of 4 GB or more\n",
                     static_cast<unsigned long long>(n));
        return 1;
    }
    std::ofstream shp_out(dir / "squares.shp", std::ios::binary),
        shx_out(dir / "squares.shx", std::ios::binary),
        dbf_out(dir / "squares.dbf", std::ios::binary);
    auto h = file_header(shp_bytes);
    shp_out.write(h.data(), std::streamsize(h.size()));
    // An index entry is 8 bytes whatever the shape's size: offset and content length.
    h = file_header(100 + 8 * n);
    shx_out.write(h.data(), std::streamsize(h.size()));

    std::vector<char> dbf = {3, 126, 12, 18};
    put_le32(dbf, static_cast<std::uint32_t>(n));
    // Both sizes are 16-bit little-endian, low byte first: 65 bytes of header, then 11 bytes for
    // each record.
    dbf.push_back(65), dbf.push_back(0);  // header: 32 + 32 + 1
    dbf.push_back(11), dbf.push_back(0);  // record: flag + 10
    dbf.resize(32, 0);
    // One 32-byte field descriptor: the name zero-padded from byte 0, the type at byte 11 and the
    // width at byte 16. The width of 10 must agree with the record length above and the cell
    // format below.
    std::vector<char> field(32, 0);
    std::memcpy(field.data(), "id", 2);
    field[11] = 'N';
    field[16] = 10;
    dbf.insert(dbf.end(), field.begin(), field.end());
    dbf.push_back(0x0D);
    dbf_out.write(dbf.data(), std::streamsize(dbf.size()));

    // The fixed seed makes repeated runs with the same build write the same squares. The upper
    // bounds leave room for the 0.01 added to each corner, keeping the squares inside the header's
    // box.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> ux(-180, 179.99), uy(-85, 84.99);
    std::vector<char> shp_buf, shx_buf, dbf_buf;
    std::uint64_t offset = 100;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = ux(rng), y = uy(rng), x1 = x + 0.01, y1 = y + 0.01;
        // Offsets and lengths count 16-bit words, and the content length leaves out the 8-byte
        // record header. The first record is at byte 100, stored as 50; the second at byte 236,
        // stored as 118. Both have length 64.
        put_be32(shx_buf, static_cast<std::uint32_t>(offset / 2));
        put_be32(shx_buf, kContent / 2);
        put_be32(shp_buf, static_cast<std::uint32_t>(i + 1));
        put_be32(shp_buf, kContent / 2);
        // Record content is little-endian, unlike the record header before it: type, box, one
        // part, five points, and the part starting at point 0.
        put_le32(shp_buf, 5);
        for (double v : {x, y, x1, y1}) put_f64(shp_buf, v);
        put_le32(shp_buf, 1);
        put_le32(shp_buf, 5);
        put_le32(shp_buf, 0);
        // The first corner is repeated at the end, since a polygon ring must be closed.
        const double ring[5][2] = {{x, y}, {x, y1}, {x1, y1}, {x1, y}, {x, y}};  // clockwise
        for (const auto& p : ring) {
            put_f64(shp_buf, p[0]);
            put_f64(shp_buf, p[1]);
        }
        char cell[12];
        // The leading space is the flag of a record that isn't deleted, followed by the number
        // right-aligned in ten characters. The remainder keeps it to ten digits; the twelfth byte
        // is the terminating null, which isn't copied into the record.
        std::snprintf(cell, sizeof cell, " %10llu",
                      static_cast<unsigned long long>(i % 10'000'000'000ull));
        dbf_buf.insert(dbf_buf.end(), cell, cell + 11);
        offset += 8 + kContent;
        // The .shp buffer grows fastest, 136 bytes a square against 8 and 11, so its size alone
        // decides when all three are flushed. This bounds memory however large N is.
        if (shp_buf.size() > (8u << 20)) {
            shp_out.write(shp_buf.data(), std::streamsize(shp_buf.size()));
            shx_out.write(shx_buf.data(), std::streamsize(shx_buf.size()));
            dbf_out.write(dbf_buf.data(), std::streamsize(dbf_buf.size()));
            shp_buf.clear(), shx_buf.clear(), dbf_buf.clear();
        }
    }
    // The end-of-file mark follows the last record, so it joins the final flush of whatever the
    // loop left in the buffers.
    dbf_buf.push_back(0x1A);
    shp_out.write(shp_buf.data(), std::streamsize(shp_buf.size()));
    shx_out.write(shx_buf.data(), std::streamsize(shx_buf.size()));
    dbf_out.write(dbf_buf.data(), std::streamsize(dbf_buf.size()));
    std::printf("wrote %llu squares, %llu bytes of .shp\n", static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(shp_bytes));
    return shp_out && shx_out && dbf_out ? 0 : 1;
}

// Opens the set and times that step alone. Timing and warnings go to stderr, leaving stdout to the
// counts a script compares. On failure the error is already printed and the result is null, so
// callers just return 1.
std::unique_ptr<od::FeatureProvider> open(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    auto opened = shp::open_source(path, "squares", std::nullopt);
    if (auto* e = std::get_if<od::DataError>(&opened)) {
        std::fprintf(stderr, "%s\n", e->to_text().c_str());
        return nullptr;
    }
    auto provider = std::move(std::get<0>(opened));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& info = provider->info();
    std::fprintf(stderr, "opened in %.3f s: %llu features, index %s\n", seconds,
                 static_cast<unsigned long long>(info.feature_count.value_or(0)),
                 info.has_index ? "cached" : "by scanning");
    for (const auto& w : info.warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
    return provider;
}

int open_only(const std::string& path) {
    auto provider = open(path);
    if (!provider) return 1;
    std::printf("%llu features\n",
                static_cast<unsigned long long>(provider->info().feature_count.value_or(0)));
    return 0;
}

// Prints the features read beside the source's total for the box; the limit caps only what is
// read. The query's own time isn't printed, only the opening's.
int box_view(const std::string& path, orvella::geom::Extent box) {
    auto provider = open(path);
    if (!provider) return 1;
    auto r = provider->query(od::FeatureQuery{box, 2'000'000});
    if (auto* e = std::get_if<od::DataError>(&r)) {
        std::fprintf(stderr, "%s\n", e->to_text().c_str());
        return 1;
    }
    const auto& result = std::get<0>(r);
    std::printf("%zu features (of %llu)\n", result.features.size(),
                static_cast<unsigned long long>(result.estimated_total));
    return 0;
}

}  // namespace

// Mode and argument count must both match, otherwise the usage is printed and the exit code is 2;
// a failed run gives 1.
int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "write")
        return write_squares(std::strtoull(a[1].c_str(), nullptr, 10), a[2]);
    if (a.size() == 2 && a[0] == "open") return open_only(a[1]);
    if (a.size() == 6 && a[0] == "box")
        return box_view(a[1],
                        orvella::geom::Extent{std::atof(a[2].c_str()), std::atof(a[3].c_str()),
                                              std::atof(a[4].c_str()), std::atof(a[5].c_str())});
    std::fprintf(
        stderr,
        "usage: bench_shp_index_tool write N DIR | open PATH | box PATH MINX MINY MAXX MAXY\n");
    return 2;
}
