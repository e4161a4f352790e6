// The legend benchmark's own side, a whole process timed from outside by
// bench/render/layout/legend_vs_ogrinfo.sh beside ogrinfo:
//
//   bench_legend_classes_tool points DIR N
//       Writes DIR/t.{shp,shx,dbf,prj}: N points (default script value
//       4,000,000: about 2 GB) over longitude 0..40, latitude 0..25, with a
//       text field `cls` of 300 classes clustered on a 20 x 15 grid of cells
//       (one point in sixteen takes a neighbouring cell's class), and id,
//       name, value, notes and remarks columns that make up the size.
//   bench_legend_classes_tool legend SHP XMIN YMIN XMAX YMAX
//       Opens SHP as a layer read in place, styles it with unique values on
//       `cls` (every class the generator writes), shares the map's view budget
//       for the box and selects the classes the box shows
//       (legend::visible_classes). Prints the class labels found, one a line,
//       sorted; the figures go to standard error as one line of key=value.
//
// Peak memory: the kernel's high-water mark (VmHWM), reset through
// /proc/self/clear_refs before a step so that a reading covers that step.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "byte_writers.hpp"
#include "map/map.hpp"
#include "map/source.hpp"
#include "map/style/renderer.hpp"
#include "process_memory.hpp"
#include "render/layout/legend.hpp"
#include "render/layout/page.hpp"

namespace {

using orvella::bench::put_be32;
using orvella::bench::put_f64;
using orvella::bench::put_le16;
using orvella::bench::put_le32;

using orvella::bench::peak_kib;
using orvella::bench::reset_peak;
using orvella::bench::status_kib;

namespace om = orvella::map;
namespace og = orvella::geom;

// Milliseconds with their fraction, from the steady clock, so a change of the system time during a
// run can't distort a figure.
double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// ---- the generated point set ----

constexpr double kMinX = 0.0, kMaxX = 40.0, kMinY = 0.0, kMaxY = 25.0;
// 20 x 15 cells over 40 x 25 degrees make each cell 2 degrees wide and about 1.67 high; one class
// per cell gives 300.
constexpr int kCellsX = 20, kCellsY = 15;
constexpr int kClasses = kCellsX * kCellsY;

// The writer and the renderer both take their class values from here, so the two sets match
// exactly. Three padded digits make text order equal numeric order for 0..299, and the seven
// characters fit the 12-byte `cls` column.
std::string class_name(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "cls_%03d", i);
    return text;
}

// Cells count row by row from the south-west corner: (39, 24) gives column 19 (19.5 cut), row 14
// (14.4 cut), hence class 14 * 20 + 19 = 299. The clamp matters for positions pushed over the edge
// by write_points: x = 41 would be column 20 and comes back as 19.
int cell_class(double x, double y) {
    const int cx =
        std::clamp(static_cast<int>((x - kMinX) / (kMaxX - kMinX) * kCellsX), 0, kCellsX - 1);
    const int cy =
        std::clamp(static_cast<int>((y - kMinY) / (kMaxY - kMinY) * kCellsY), 0, kCellsY - 1);
    return cy * kCellsX + cx;
}

// The 100-byte header that .shp and .shx share; `bytes` is the size of the whole file, header
// included. The format counts length in 16-bit words, hence the halving, and mixes byte orders:
// code and length big-endian, version and shape type little-endian. The box is the full range
// points are drawn from, not their exact extent, so it is known before the first point is made.
std::vector<char> shp_header(std::uint64_t bytes) {
    std::vector<char> b;
    put_be32(b, 9994);
    for (int i = 0; i < 5; ++i) put_be32(b, 0);
    put_be32(b, static_cast<std::uint32_t>(bytes / 2));
    put_le32(b, 1000);
    put_le32(b, 1);  // points
    for (double v : {kMinX, kMinY, kMaxX, kMaxY, 0.0, 0.0, 0.0, 0.0}) put_f64(b, v);
    return b;
}

// One column of the .dbf: `width` is its fixed size in bytes within each record, and the
// descriptor keeps it in a single byte, so 255 is the limit.
struct DbfColumn {
    const char* name;
    char type;
    std::uint8_t width;
    std::uint8_t decimals;
};
// write_points fills these by position, 0 to 5, so a change of order or count here needs the same
// change there. The widths add up to 462 bytes.
constexpr DbfColumn kColumns[] = {
    {"id", 'N', 10, 0},    {"cls", 'C', 12, 0},    {"name", 'C', 24, 0},
    {"value", 'N', 16, 4}, {"notes", 'C', 200, 0}, {"remarks", 'C', 200, 0},
};

// Streams the set out in one pass: headers first, with sizes worked out from `n`, then the records
// through buffers, then the renames. Since the headers are never revisited, the number of records
// written must be exactly `n`. Returns 0, or 1 on failure.
int write_points(const std::filesystem::path& dir, std::uint64_t n) {
    constexpr std::uint32_t kContent = 20;  // shape type, x, y
    const std::uint64_t shp_bytes = 100 + n * (8 + kContent);
    // Starts at 1 for the deletion flag that leads every .dbf record; with the columns a record is
    // 463 bytes.
    std::uint16_t record = 1;
    for (const auto& c : kColumns) record = static_cast<std::uint16_t>(record + c.width);
    // At 28 bytes a point the size limit admits at most 153,391,685 points and keeps the length in
    // words below 2^31. The test on `n` itself also catches counts so large that the product above
    // would have wrapped.
    if (n == 0 || n > 0xFFFFFFFFull || shp_bytes >= 4'294'967'296ull) {
        std::fprintf(stderr, "%llu points do not make a shapefile\n",
                     static_cast<unsigned long long>(n));
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Written under temporary names, renamed once whole, so an interrupted
    // run never leaves a set that looks finished.
    const std::filesystem::path part = dir / "t.part";
    std::ofstream shp_out(part.string() + ".shp", std::ios::binary),
        shx_out(part.string() + ".shx", std::ios::binary),
        dbf_out(part.string() + ".dbf", std::ios::binary);
    auto h = shp_header(shp_bytes);
    shp_out.write(h.data(), std::streamsize(h.size()));
    // An index entry is 8 bytes per point, and the header differs from that of the .shp only in
    // its length.
    h = shp_header(100 + 8 * n);
    shx_out.write(h.data(), std::streamsize(h.size()));

    std::vector<char> dbf = {3, 126, 12, 21};
    put_le32(dbf, static_cast<std::uint32_t>(n));
    const std::size_t columns = std::size(kColumns);
    // Header size: 32 fixed bytes, 32 for each of the six columns and the closing 0x0D, 225 in
    // all. Readers find the first record by it.
    put_le16(dbf, static_cast<std::uint16_t>(32 + 32 * columns + 1));
    put_le16(dbf, record);
    dbf.resize(32, 0);
    for (const auto& c : kColumns) {
        // The zero fill also ends the column name, which is copied without its terminator.
        std::vector<char> field(32, 0);
        std::memcpy(field.data(), c.name, std::strlen(c.name));
        field[11] = c.type;
        field[16] = static_cast<char>(c.width);
        field[17] = static_cast<char>(c.decimals);
        dbf.insert(dbf.end(), field.begin(), field.end());
    }
    dbf.push_back(0x0D);
    dbf_out.write(dbf.data(), std::streamsize(dbf.size()));

    static const char* const kWords[] = {"survey", "north", "gauge", "field", "marker", "ridge",
                                         "spring", "copse", "ditch", "stile", "cairn",  "weir"};
    // A fixed seed, and draws that don't depend on `n`: with the same standard library a repeated
    // run gives the same points.
    std::mt19937_64 rng(68);
    std::uniform_real_distribution<double> ux(kMinX, kMaxX), uy(kMinY, kMaxY);
    std::uniform_int_distribution<int> stray(0, 15), step(-1, 1);
    std::vector<char> shp_buf, shx_buf, dbf_buf;
    std::string cells(record, ' ');
    std::uint64_t offset = 100;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = ux(rng), y = uy(rng);
        int cls = cell_class(x, y);
        // One value in sixteen. Each step may be -1, 0 or 1, so the "neighbour" can also be the
        // diagonal one or the point's own cell, and at the border the clamp in cell_class may lead
        // back to it.
        if (stray(rng) == 0) {
            const double cw = (kMaxX - kMinX) / kCellsX, ch = (kMaxY - kMinY) / kCellsY;
            cls = cell_class(x + step(rng) * cw, y + step(rng) * ch);
        }
        // Offsets and lengths are in 16-bit words: the first record lies at 100 / 2 = 50, the
        // second at 128 / 2 = 64. The content length of 10 words leaves out the record's own
        // 8-byte header.
        put_be32(shx_buf, static_cast<std::uint32_t>(offset / 2));
        put_be32(shx_buf, kContent / 2);
        put_be32(shp_buf, static_cast<std::uint32_t>(i + 1));
        put_be32(shp_buf, kContent / 2);
        put_le32(shp_buf, 1);
        put_f64(shp_buf, x);
        put_f64(shp_buf, y);
        offset += 8 + kContent;

        // The string is reused, so it is blanked to keep longer text of the previous record from
        // showing through. Byte 0 stays a space, which marks the record as not deleted.
        std::fill(cells.begin(), cells.end(), ' ');
        char* at = cells.data() + 1;
        // Each call moves `at` on by the column's width, so the calls must follow the order of
        // kColumns. Numbers go to the right of their cell, text to the left, and anything longer
        // than the cell is cut.
        auto put = [&](const DbfColumn& c, const char* text, bool right) {
            const std::size_t len = std::min<std::size_t>(std::strlen(text), c.width);
            std::memcpy(at + (right ? c.width - len : 0), text, len);
            at += c.width;
        };
        char text[220];
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(i));
        put(kColumns[0], text, true);
        put(kColumns[1], class_name(cls).c_str(), false);
        std::snprintf(text, sizeof text, "point %llu", static_cast<unsigned long long>(i));
        put(kColumns[2], text, false);
        std::snprintf(text, sizeof text, "%.4f", x * y);
        put(kColumns[3], text, true);
        // Words are added until 180 characters are reached; the longest addition is 7, so the text
        // ends by 186, within both the 200-byte column and the buffer. Steps of 7 through twelve
        // words visit all of them before repeating: record 1 begins its notes with "field cairn
        // ridge".
        for (int k = 0; k < 2; ++k) {
            int used = 0;
            for (int w = 0; used < 180; ++w)
                used += std::snprintf(text + used, sizeof text - used, "%s%s", w ? " " : "",
                                      kWords[(i * (3 + k) + w * 7) % 12]);
            put(kColumns[4 + k], text, false);
        }
        dbf_buf.insert(dbf_buf.end(), cells.begin(), cells.end());
        // The .dbf buffer grows fastest, 463 bytes a record against 28 and 8, so it alone decides
        // when all three are written out, after 18,118 records.
        if (dbf_buf.size() > (8u << 20)) {
            shp_out.write(shp_buf.data(), std::streamsize(shp_buf.size()));
            shx_out.write(shx_buf.data(), std::streamsize(shx_buf.size()));
            dbf_out.write(dbf_buf.data(), std::streamsize(dbf_buf.size()));
            shp_buf.clear(), shx_buf.clear(), dbf_buf.clear();
        }
    }
    dbf_buf.push_back(0x1A);
    shp_out.write(shp_buf.data(), std::streamsize(shp_buf.size()));
    shx_out.write(shx_buf.data(), std::streamsize(shx_buf.size()));
    dbf_out.write(dbf_buf.data(), std::streamsize(dbf_buf.size()));
    // Closed before the test below, so that an error in the last flush is seen there and nothing
    // is renamed.
    shp_out.close(), shx_out.close(), dbf_out.close();
    {
        std::ofstream prj(part.string() + ".prj", std::ios::binary);
        prj << R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,)"
               R"(298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]])";
        if (!prj) return 1;
    }
    if (!shp_out || !shx_out || !dbf_out) {
        std::fprintf(stderr, "writing the set under %s failed\n", dir.c_str());
        return 1;
    }
    // The .shp goes last: in a fresh directory its presence under the final name means the other
    // three are already in place.
    for (const char* ext : {".shx", ".dbf", ".prj", ".shp"}) {
        std::filesystem::rename(part.string() + ext, (dir / "t").string() + ext, ec);
        if (ec) {
            std::fprintf(stderr, "%s\n", ec.message().c_str());
            return 1;
        }
    }
    std::printf("wrote %llu points: %llu bytes of .shp, %llu of .dbf\n",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(shp_bytes),
                static_cast<unsigned long long>(dbf.size() + n * record + 1));
    return 0;
}

// ---- legend class selection ----

om::Renderer unique_on_cls() {
    // Lists all classes up front without reading the file, so the selection has 300 candidates
    // whatever the box shows. Colour channels stay within 40..239, class 1 being (77, 111, 153),
    // and repeat after 200 classes, so labels rather than colours tell classes apart.
    om::Renderer::Unique u;
    u.field = "cls";
    const om::Symbol base = om::Renderer::default_symbol_for(og::GeometryType::Point);
    for (int i = 0; i < kClasses; ++i) {
        om::Symbol s = base;
        s.fill = om::Color::rgb(static_cast<std::uint8_t>(40 + (i * 37) % 200),
                                static_cast<std::uint8_t>(40 + (i * 71) % 200),
                                static_cast<std::uint8_t>(40 + (i * 113) % 200));
        u.classes.push_back({class_name(i), s});
    }
    u.other = base;
    return om::Renderer(std::move(u));
}

// Runs three timed steps in a fixed order: open and style, share the view budget, select the
// classes. Each needs the state the one before left in `map`.
int legend(const std::string& path, const og::Extent& box) {
    const auto t0 = std::chrono::steady_clock::now();
    om::SourceLayer source;
    source.path = path;
    if (auto opened = om::Layer::open_source(source); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    om::Map map("Legend");
    map.add_layer(om::Layer::from_source(std::move(source), map.take_next_layer_id()));
    map.layers.back().name = "Points";
    map.layers.back().renderer = unique_on_cls();
    // A frame of 1200 x 900 pixels showing the box.
    map.zoom_to_extent(box, 1200.0, 900.0);
    // Read from the camera, so it must follow zoom_to_extent; the same scale then serves both
    // steps below.
    const double scale = orvella::render::layout::frame_scale(map, map.camera.center[0],
                                                              map.camera.center[1], map.camera.res);
    const double open_ms = ms_since(t0);
    // Taken before any reset, so it covers the process from its start.
    const long open_peak = peak_kib();

    // What the page's pre-pass does first: the view budget shared for the
    // frame's view, its reads waited for.
    const bool peak_reset = reset_peak();
    const auto t1 = std::chrono::steady_clock::now();
    map.refresh_layer_views(box, scale, /*wait=*/true);
    const double share_ms = ms_since(t1);
    const long share_peak = peak_reset ? peak_kib() : -1;
    const long held = status_kib("VmRSS");

    // A second reset keeps the sharing step out of this reading. The peak restarts at the current
    // size, not at zero, so the figure includes what is already held; compare it with held_kib. A
    // failed reset gives -1.
    const bool select_reset = reset_peak();
    const auto t2 = std::chrono::steady_clock::now();
    auto found = orvella::render::legend::visible_classes(map, scale, box);
    const double select_ms = ms_since(t2);
    const long select_peak = select_reset ? peak_kib() : -1;
    if (!found) {
        std::fprintf(stderr, "%s: %s\n", found.error().name.c_str(), found.error().error.c_str());
        return 1;
    }
    std::vector<std::string> labels;
    for (const auto& layer : *found)
        for (const auto& row : layer.rows)
            if (!row.is_other) labels.push_back(row.label);
    // Sorted so that the output doesn't depend on the order in which rows are returned. Only
    // labels go to standard output, which can then be compared as a plain list.
    std::sort(labels.begin(), labels.end());
    for (const auto& label : labels) std::printf("%s\n", label.c_str());
    std::fprintf(stderr,
                 "classes=%zu scale=%.0f open_ms=%.1f share_ms=%.1f select_ms=%.1f "
                 "open_peak_kib=%ld share_peak_kib=%ld held_kib=%ld select_peak_kib=%ld "
                 "view_budget_kib=%llu\n",
                 labels.size(), scale, open_ms, share_ms, select_ms, open_peak, share_peak, held,
                 select_peak, static_cast<unsigned long long>(om::kMapViewBudget / 1024));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    // Text that isn't a number becomes 0, which write_points refuses.
    if (a.size() == 3 && a[0] == "points")
        return write_points(a[1], std::strtoull(a[2].c_str(), nullptr, 10));
    if (a.size() == 6 && a[0] == "legend")
        return legend(a[1], og::Extent{std::atof(a[2].c_str()), std::atof(a[3].c_str()),
                                       std::atof(a[4].c_str()), std::atof(a[5].c_str())});
    std::fprintf(
        stderr, "usage: bench_legend_classes_tool points DIR N | legend SHP XMIN YMIN XMAX YMAX\n");
    // 2 marks a wrong command line, 1 a run that failed.
    return 2;
}
