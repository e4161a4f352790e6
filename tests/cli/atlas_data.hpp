#pragma once
// The World Atlas files the command-line tests run the program over.
#include <filesystem>
#include <string>

namespace orvella::cli_testing {

// The sample's cities (243 points), from the program's own assets.
inline std::string atlas_cities() {
    return (std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
            "assets/world-atlas/cities.geojson")
        .string();
}

}  // namespace orvella::cli_testing
