// Reads and checks every plugin.json file of a folder as the plugin loader
// does (`Manifest::from_json`: the strict reading, then every manifest
// check), then prints "checked N of M manifests" (N: the ones accepted).
// Files are read in name order, each whole and at most 512 KiB as the plugin
// loader reads them; the first refusal is printed on standard error.
//
//   bench_manifest_check_tool FOLDER
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/read_file.hpp"
#include "plugins/manifest/manifest.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(argv[1]))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::size_t ok = 0;
    bool told = false;
    for (const auto& f : files) {
        auto text = orvella::base::read_capped(f, 512 * 1024);
        if (!text || !*text) {
            std::fprintf(stderr, "%s: cannot be read whole\n", f.c_str());
            return 1;
        }
        auto m = orvella::plugins::Manifest::from_json(**text);
        if (m) {
            ++ok;
        } else if (!told) {
            std::fprintf(stderr, "%s: %s\n", f.c_str(), m.error().c_str());
            told = true;
        }
    }
    std::printf("checked %zu of %zu manifests\n", ok, files.size());
    return 0;
}
