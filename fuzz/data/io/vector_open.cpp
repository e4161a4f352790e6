// Content sniffing and opening of a named byte string: the first byte picks
// the name's extension (its low seven bits) and the opener (its high bit:
// by content, which takes zipped file sets, or as one file), the rest is the
// content.
#include <cstddef>
#include <cstdint>
#include <span>

#include "data/io/vector_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kNames[] = {"in.csv", "in.tsv", "in.json", "in.geojson", "in.topojson",
                                         "in.xml", "in.txt", "in.shp",  "in.kml",     "in",
                                         "in.fgb", "in.dbf", "in.zip",  "in.mif"};
    if (size == 0) return 0;
    const char* name = kNames[(data[0] & 0x7F) % (sizeof kNames / sizeof kNames[0])];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    (void)orvella::data::sniff_format(bytes);
    if (data[0] & 0x80) {
        auto r = orvella::data::io::open_by_content(name, bytes);
        (void)r;
    } else {
        auto r = orvella::data::io::open_vector_file(name, bytes);
        (void)r;
    }
    return 0;
}
