#pragma once
// The declarations of a file embedded at build time (cmake/embed.cmake
// defines `const unsigned char SYMBOL[]`, its bytes and a trailing zero, and
// `SYMBOL_size`); written inside the namespace the embedding names.
#include <cstddef>

#define ORVELLA_EMBEDDED(symbol)         \
    extern const unsigned char symbol[]; \
    extern const std::size_t symbol##_size;
