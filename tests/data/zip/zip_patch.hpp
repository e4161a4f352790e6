// Archives for tests of the streaming reader and its callers: written by the
// archive writer, then patched in place to make what the writer never makes
// (links, encrypted or damaged members, members copied under other names,
// directory entries sharing one member's data).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/zip/zip.hpp"

namespace orvella::tests::zip_patch {

using Bytes = std::vector<std::uint8_t>;

inline data::zip::ZipMember member(std::string name, std::string_view content) {
    return data::zip::ZipMember{std::move(name), Bytes(content.begin(), content.end())};
}

inline std::uint32_t get32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint16_t get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void set16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline Bytes archive(const std::vector<data::zip::ZipMember>& members) {
    auto out = data::zip::write_archive(members);
    EXPECT_TRUE(out.has_value());
    return out.value_or(Bytes{});
}

// The end record of an archive the writer made (no comment).
inline std::size_t end_record(const Bytes& zip) {
    return zip.size() - 22;
}
// Where the i-th central-directory header starts (the writer adds no extra
// fields or comments).
inline std::size_t central(const Bytes& zip, std::size_t index) {
    std::size_t h = get32(zip, end_record(zip) + 16);
    for (std::size_t i = 0; i < index; ++i) h += 46 + get16(zip, h + 28);
    return h;
}
inline std::size_t local(const Bytes& zip, std::size_t index) {
    return get32(zip, central(zip, index) + 42);
}

// Marks the member as a Unix symbolic link (host byte 3, S_IFLNK).
inline void make_link(Bytes& zip, std::size_t index) {
    const std::size_t h = central(zip, index);
    set16(zip, h + 4, static_cast<std::uint16_t>((3u << 8) | 20u));
    set32(zip, h + 38, 0120777u << 16);
}
// Sets flag bit 0 (encrypted) in both headers.
inline void make_encrypted(Bytes& zip, std::size_t index) {
    const std::size_t h = central(zip, index);
    set16(zip, h + 8, get16(zip, h + 8) | 1u);
    set16(zip, local(zip, index) + 6, get16(zip, local(zip, index) + 6) | 1u);
}
// Declares a CRC-32 that the data does not have, in both headers.
inline void flip_crc(Bytes& zip, std::size_t index) {
    const std::size_t h = central(zip, index);
    set32(zip, h + 16, get32(zip, h + 16) ^ 1u);
    set32(zip, local(zip, index) + 14, get32(zip, local(zip, index) + 14) ^ 1u);
}

// Where the member of the i-th header ends: at the next member's local
// header, or at the central directory (the writer packs members in order).
inline std::size_t member_end(const Bytes& zip, std::size_t index) {
    const std::size_t count = get16(zip, end_record(zip) + 10);
    const std::size_t at = local(zip, index);
    std::size_t end = get32(zip, end_record(zip) + 16);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t other = local(zip, i);
        if (other > at && other < end) end = other;
    }
    return end;
}

// A new archive with one entry per pair: a copy of member `first` (its local
// header and data) under the name `second` in the directory, so several
// entries can hold the same data and a name can be any bytes, a NUL
// included. Each entry has bytes of its own, as a reader requires.
inline Bytes redirect(const Bytes& zip,
                      const std::vector<std::pair<std::size_t, std::string>>& to) {
    Bytes out;
    Bytes dir;
    for (const auto& [index, name] : to) {
        const std::size_t offset = out.size();
        out.insert(out.end(), zip.begin() + static_cast<std::ptrdiff_t>(local(zip, index)),
                   zip.begin() + static_cast<std::ptrdiff_t>(member_end(zip, index)));
        const std::size_t h = central(zip, index);
        Bytes header(zip.begin() + static_cast<std::ptrdiff_t>(h),
                     zip.begin() + static_cast<std::ptrdiff_t>(h + 46));
        set16(header, 28, static_cast<std::uint16_t>(name.size()));
        set32(header, 42, static_cast<std::uint32_t>(offset));
        header.insert(header.end(), name.begin(), name.end());
        dir.insert(dir.end(), header.begin(), header.end());
    }
    const std::size_t dir_at = out.size();
    out.insert(out.end(), dir.begin(), dir.end());
    Bytes end(zip.begin() + static_cast<std::ptrdiff_t>(end_record(zip)), zip.end());
    set16(end, 8, static_cast<std::uint16_t>(to.size()));
    set16(end, 10, static_cast<std::uint16_t>(to.size()));
    set32(end, 12, static_cast<std::uint32_t>(dir.size()));
    set32(end, 16, static_cast<std::uint32_t>(dir_at));
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// A directory whose entries all point at the first member's bytes: what a
// reader must refuse, or one small archive would make it inflate the same
// data once per entry.
inline Bytes shared_data(const Bytes& zip, std::size_t entries) {
    const std::size_t dir = get32(zip, end_record(zip) + 16);
    Bytes out(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(dir));
    const std::size_t h = central(zip, 0);
    Bytes header(zip.begin() + static_cast<std::ptrdiff_t>(h),
                 zip.begin() + static_cast<std::ptrdiff_t>(h + 46 + get16(zip, h + 28)));
    for (std::size_t i = 0; i < entries; ++i) out.insert(out.end(), header.begin(), header.end());
    Bytes end(zip.begin() + static_cast<std::ptrdiff_t>(end_record(zip)), zip.end());
    set16(end, 8, static_cast<std::uint16_t>(entries));
    set16(end, 10, static_cast<std::uint16_t>(entries));
    set32(end, 12, static_cast<std::uint32_t>(entries * header.size()));
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

}  // namespace orvella::tests::zip_patch
