// Reads a registry document as the registry listing does (the whole file,
// decoded as UTF-8 with U+FFFD for invalid sequences, then `registry::parse`
// against an https registry address) and prints
// "read N entries" (N: the entries that passed the checks, sorted by name).
//
//   bench_registry_parse_tool FILE
#include <cstdio>
#include <cstdlib>

#include "base/read_file.hpp"
#include "base/text.hpp"
#include "plugins/registry.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    namespace registry = orvella::plugins::registry;
    auto text = orvella::base::read_capped(argv[1], registry::kMaxRegistryBytes);
    if (!text || !*text) {
        std::fprintf(stderr, "%s: cannot be read whole\n", argv[1]);
        return 1;
    }
    const std::string decoded = orvella::base::text::decode_lossy(**text);
    auto entries = registry::parse(decoded, "https://plugins.example/registry.json");
    if (!entries) {
        std::fprintf(stderr, "%s: %s\n", argv[1], entries.error().c_str());
        return 1;
    }
    std::printf("read %zu entries\n", entries->size());
    // The entries are not taken apart one by one at the end: the process
    // ends here, as python3 leaves its objects to the end of its process.
    std::fflush(stdout);
    std::_Exit(0);
}
