// A whole-process timing of the XML document tree alone, for the comparison
// scripts beside it: reads a file whole, builds its tree through
// base::xml::parse_document (the guarded road every XML vector reader takes)
// and prints what it built, so wall time and peak memory under /usr/bin/time
// are those of the file's bytes plus one tree.
//
//   bench_xml_tree_tool FILE
//
// Prints "nodes N", "elements N", "read_s X" (the file into memory) and
// "parse_s X" (the tree), or the parser's message on stderr.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/xml.hpp"

namespace bx = orvella::base::xml;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    in.seekg(0, std::ios::end);
    std::string text;
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    text.resize_and_overwrite(size, [&](char* p, std::size_t n) {
        in.read(p, static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(in.gcount());
    });
    const auto t1 = std::chrono::steady_clock::now();
    auto doc = bx::parse_document(text, bx::XmlLimits{25'000'000, false});
    const auto t2 = std::chrono::steady_clock::now();
    if (!doc) {
        std::fprintf(stderr, "%s: %s\n", argv[1], doc.error().c_str());
        return 1;
    }
    std::size_t elements = 0;
    for (auto e : doc->root().descendants()) {
        (void)e;
        ++elements;
    }
    std::printf("nodes %zu\nelements %zu\n", doc->node_count(), elements);
    std::printf("read_s %.3f\nparse_s %.3f\n", std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count());
    return 0;
}
