// Unpacks a process-plugin package as installing it does: the package read
// whole, its SHA-256 digest, every entry name checked, the files streamed
// into a staging folder beside the target and the staging folder swapped in.
// Prints "unpacked DIGEST".
//
//   bench_unpack_tool PACKAGE TARGET
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "base/read_file.hpp"
#include "plugins/package.hpp"
#include "plugins/unpack.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PACKAGE TARGET\n", argv[0]);
        return 2;
    }
    auto text = orvella::base::read_capped(argv[1], 1ull << 30);
    if (!text || !*text) {
        std::fprintf(stderr, "%s: cannot be read whole\n", argv[1]);
        return 1;
    }
    const std::string& bytes = **text;
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    const std::string digest = orvella::plugins::sha256_hex(view);
    const std::filesystem::path target = argv[2];
    auto outcome = orvella::plugins::install_plugin_package(view, digest, target, "main.py");
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().c_str());
        return 1;
    }
    if (const auto* staging = std::get_if<std::filesystem::path>(&*outcome)) {
        if (auto swapped = orvella::plugins::replace_dir(*staging, target); !swapped) {
            std::fprintf(stderr, "%s\n", swapped.error().c_str());
            return 1;
        }
    }
    std::printf("unpacked %s\n", digest.c_str());
    return 0;
}
