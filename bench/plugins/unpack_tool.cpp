// Unpacks a process-plugin package as installing it does, through
// `install_plugin_package` and `replace_dir`: the package's SHA-256 digest,
// every entry name checked, the files streamed into a staging folder beside
// the target with their modes (the program 0755), the marker written and the
// staging folder swapped in. The measured package (512 MiB in 20,000 files)
// is beyond what reading a package accepts on purpose, so `package::read`
// is not called: its 4096-entry and 64 MiB limits are not applied here.
// Prints "unpacked DIGEST".
//
//   bench_unpack_tool PACKAGE TARGET PROGRAM
//
// PROGRAM is the package's own program as its manifest's run names it
// (bin/tool for make_package.py's packages).
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "base/read_file.hpp"
#include "plugins/package.hpp"
#include "plugins/unpack.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PACKAGE TARGET PROGRAM\n", argv[0]);
        return 2;
    }
    auto text = orvella::base::read_capped(argv[1], 1ull << 30);
    if (!text || !*text) {
        std::fprintf(stderr, "%s: cannot be read whole\n", argv[1]);
        return 1;
    }
    const std::string& bytes = **text;
    const std::span<const std::uint8_t> view = orvella::base::text::as_bytes(bytes);
    const std::string digest = orvella::plugins::sha256_hex(view);
    const std::filesystem::path target = argv[2];
    auto outcome = orvella::plugins::install_plugin_package(view, digest, target, argv[3]);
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
