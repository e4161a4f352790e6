// The shapefile fuzz targets' private folder: made once per process under the
// temporary folder, holding the input files and the index cache (pointed at
// by ORVELLA_SHP_CACHE, with a small budget), and removed at exit.
#pragma once
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz::shp_work {

inline const std::filesystem::path& folder() {
    static const std::filesystem::path* made = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvella-fuzz-shp-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        auto* dir = new std::filesystem::path(pattern);  // immortal: the exit hook reads it
        ::setenv("ORVELLA_SHP_CACHE", (*dir / "cache").c_str(), 1);
        // A small budget keeps the cache from growing with every input.
        ::setenv("ORVELLA_SHP_CACHE_MIB", "64", 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder(), ignored);
        });
        return dir;
    }();
    return *made;
}

// A name not used before in this process, `stem` + a counter: a cache entry
// of an earlier input (same size, same time) can never stand for this one,
// so each input behaves the same run alone as after any others.
inline std::filesystem::path fresh_stem(const std::string& stem) {
    static std::uint64_t counter = 0;
    return folder() / (stem + "-" + std::to_string(counter++));
}

}  // namespace fuzz::shp_work
