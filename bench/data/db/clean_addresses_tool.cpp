// A whole-process timing of address cleaning, for the comparison script
// beside it: reads a file of addresses, one a line, and writes each without
// its passwords and secret query parameters (split_url_credentials, then
// strip_secret_params, through credentials::url_without_secrets), one a line,
// so that wall time and peak memory under /usr/bin/time are those of the
// cleaning plus the file's bytes.
//
//   bench_clean_addresses_tool IN OUT
//
// An address with nothing to take out is written from the input's own bytes:
// the cleaning gives nothing back for it and nothing is copied. Prints
// "lines N", "cleaned N" (lines that changed) and "clean_s X" on stderr.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "data/db/credentials.hpp"

namespace cred = orvella::data::db::credentials;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    std::string text;
    text.resize_and_overwrite(size, [&](char* p, std::size_t n) {
        in.read(p, static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(in.gcount());
    });

    const auto t0 = std::chrono::steady_clock::now();
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t lines = 0;
    std::size_t cleaned = 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        ++lines;
        if (const auto clean = cred::url_without_secrets(line)) {
            ++cleaned;
            out.append(*clean);
        } else {
            out.append(line);
        }
        out.push_back('\n');
    }
    const auto t1 = std::chrono::steady_clock::now();

    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    std::fprintf(stderr, "lines %zu\ncleaned %zu\nclean_s %.3f\n", lines, cleaned,
                 std::chrono::duration<double>(t1 - t0).count());
    return 0;
}
