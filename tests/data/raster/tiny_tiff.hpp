// Small classic little-endian TIFF files built by hand, for the cases no
// well-behaved writer makes: lying sizes, offsets past the end, odd tags.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvella::tests::tiny_tiff {

struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;  // 2 ASCII, 3 SHORT, 4 LONG, 12 DOUBLE
    std::uint32_t count = 0;
    std::vector<std::uint8_t> payload;
};

inline void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline Entry shorts(std::uint16_t tag, const std::vector<std::uint16_t>& v) {
    Entry e{tag, 3, static_cast<std::uint32_t>(v.size()), {}};
    for (auto x : v) put(e.payload, x, 2);
    return e;
}
inline Entry longs(std::uint16_t tag, const std::vector<std::uint32_t>& v) {
    Entry e{tag, 4, static_cast<std::uint32_t>(v.size()), {}};
    for (auto x : v) put(e.payload, x, 4);
    return e;
}
inline Entry doubles(std::uint16_t tag, const std::vector<double>& v) {
    Entry e{tag, 12, static_cast<std::uint32_t>(v.size()), {}};
    for (double x : v) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &x, 8);
        put(e.payload, bits, 8);
    }
    return e;
}
inline Entry ascii(std::uint16_t tag, const std::string& s) {
    Entry e{tag, 2, static_cast<std::uint32_t>(s.size() + 1), {}};
    e.payload.assign(s.begin(), s.end());
    e.payload.push_back(0);
    return e;
}

// A file of `data` at offset 8 followed by one directory per entry list
// (chained in order). Entries are sorted by tag; values longer than four
// bytes go after each directory.
inline std::vector<std::uint8_t> build(const std::vector<std::vector<Entry>>& directories,
                                       const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    put(out, 8 + data.size() + (data.size() % 2), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (out.size() % 2) out.push_back(0);
    for (std::size_t d = 0; d < directories.size(); ++d) {
        std::vector<Entry> entries = directories[d];
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        const std::size_t ifd = out.size();
        const std::size_t extra_at = ifd + 2 + 12 * entries.size() + 4;
        std::vector<std::uint8_t> extra;
        put(out, entries.size(), 2);
        for (const Entry& e : entries) {
            put(out, e.tag, 2);
            put(out, e.type, 2);
            put(out, e.count, 4);
            if (e.payload.size() <= 4) {
                std::vector<std::uint8_t> inl = e.payload;
                inl.resize(4, 0);
                out.insert(out.end(), inl.begin(), inl.end());
            } else {
                put(out, extra_at + extra.size(), 4);
                extra.insert(extra.end(), e.payload.begin(), e.payload.end());
                if (extra.size() % 2) extra.push_back(0);
            }
        }
        const std::size_t next = d + 1 < directories.size() ? extra_at + extra.size() : 0;
        put(out, next, 4);
        out.insert(out.end(), extra.begin(), extra.end());
    }
    return out;
}

// The tags of a north-up image in EPSG:4326 with its corner at (x0, y0) and
// cells of `cell` degrees; `keys` false leaves the GeoKey directory out.
inline std::vector<Entry> lonlat_tags(double x0, double y0, double cell, bool keys = true) {
    std::vector<Entry> e = {doubles(33550, {cell, cell, 0}), doubles(33922, {0, 0, 0, x0, y0, 0})};
    if (keys)
        e.push_back(shorts(34735, {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326}));
    return e;
}

// An 8-bit grey image of one strip (or one tile when `tile` is not 0) at
// offset 8; the strip's offset and byte count may be given.
inline std::vector<Entry> gray8_tags(std::uint32_t w, std::uint32_t h, std::uint32_t offset,
                                     std::uint32_t count, std::uint32_t tile = 0) {
    std::vector<Entry> e = {longs(256, {w}),  longs(257, {h}),  shorts(258, {8}),
                            shorts(259, {1}), shorts(262, {1}), shorts(277, {1})};
    if (tile) {
        e.push_back(longs(322, {tile}));
        e.push_back(longs(323, {tile}));
        e.push_back(longs(324, {offset}));
        e.push_back(longs(325, {count}));
    } else {
        e.push_back(longs(273, {offset}));
        e.push_back(longs(278, {h}));
        e.push_back(longs(279, {count}));
    }
    return e;
}

inline std::vector<Entry> operator+(std::vector<Entry> a, const std::vector<Entry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace orvella::tests::tiny_tiff
