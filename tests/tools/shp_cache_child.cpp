// shp_cache_child: a second process for the shapefile index cache tests, run
// fresh (never forked from the threaded test program, whose locks a fork
// could copy in a held state). Commands come one byte at a time on standard
// input; answers go to standard output.
//
//   shp_cache_child claim ROOT KEY CONTENT
//     'g': claims KEY in ROOT, answers 'f' (the key's own name) or 'w' (a
//     work name); 'c': writes CONTENT into the claimed file and commits,
//     answers 'd'; then waits for any byte (or the end of input) and ends
//     without letting go of the lease, as a process that dies would.
//     Exit status 1-5 names the step that failed.
//
//   shp_cache_child open SHP
//     Waits for one byte, opens SHP as a streamed source, prints
//     "features N index I" and the warnings one per line (or the error),
//     drops the source and ends (status 1 when the open failed).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "data/provider.hpp"
#include "data/shp/cache.hpp"
#include "data/shp/source.hpp"

namespace {

namespace shp = orvella::data::shp;

char read_byte() {
    char c = 0;
    ssize_t n = 0;
    do {
        n = ::read(0, &c, 1);
    } while (n < 0);
    return n == 1 ? c : '\0';
}

void write_byte(char c) {
    while (::write(1, &c, 1) < 0) {
    }
}

int claim(const char* root, const char* key, const std::string& content) {
    if (read_byte() != 'g') return 1;
    // Never released: the lease must outlive every step below and go only
    // with the process.
    auto* claimed = new auto(shp::index_cache::open_cached(root, key, std::uint64_t{1} << 40));
    if (!*claimed) return 2;
    write_byte((*claimed)->is_work() ? 'w' : 'f');
    if (read_byte() != 'c') return 3;
    const int fd = ::open((*claimed)->index_file().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 ||
        ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        return 4;
    ::close(fd);
    if ((*claimed)->commit()) return 5;
    write_byte('d');
    read_byte();
    return 0;
}

int open(const char* path) {
    read_byte();
    std::string out;
    int status = 0;
    {
        auto opened = shp::open_source(path, "layer", std::nullopt);
        if (auto* e = std::get_if<orvella::data::DataError>(&opened)) {
            out = e->to_text() + "\n";
            status = 1;
        } else {
            const auto& info =
                std::get<std::unique_ptr<orvella::data::FeatureProvider>>(opened)->info();
            out = "features " + std::to_string(info.feature_count.value_or(0)) + " index " +
                  (info.has_index ? "1" : "0") + "\n";
            for (const std::string& w : info.warnings) out += w + "\n";
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "claim") == 0) ::_exit(claim(argv[2], argv[3], argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "open") == 0) return open(argv[2]);
    std::fprintf(stderr, "usage: shp_cache_child claim ROOT KEY CONTENT | open SHP\n");
    return 2;
}
