// open_capped EXTRA_BYTES PATH [raster]: opens PATH through the application's
// opening road (or, with "raster", as a raster file) in a fresh process whose
// address space may grow by at most EXTRA_BYTES beyond what it maps at start,
// and prints "read N features" ("read W x H cells") or the error.
// Tests run it to see how a reader behaves when memory runs short, and how
// much it takes, without the test program's own heap in the way.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "data/io/vector_io.hpp"
#include "data/raster/open.hpp"
#include "memory_cap.hpp"

int main(int argc, char** argv) {
    const bool raster = argc == 4 && std::string(argv[3]) == "raster";
    if (argc != 3 && !raster) {
        std::fprintf(stderr, "usage: open_capped EXTRA_BYTES PATH [raster]\n");
        return 2;
    }
    if (orvella::tests::kMemoryCapAvailable) {
        const std::uint64_t cap =
            orvella::tests::mapped_bytes() + std::strtoull(argv[1], nullptr, 10);
        const rlimit limit{cap, cap};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    }
    if (raster) {
        auto grid = orvella::data::open_raster_for_mosaic(argv[2]);
        if (grid)
            std::printf("read %u x %u cells", grid->width, grid->height);
        else
            std::printf("%s", grid.error().c_str());
        return 0;
    }
    auto r = orvella::data::io::open_path(argv[2]);
    if (r) {
        std::printf("read %zu features", r->dataset.feature_count());
    } else {
        std::printf("%s", r.error().to_text().c_str());
    }
    return 0;
}
