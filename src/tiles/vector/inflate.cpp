#include "tiles/vector/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace orvella::tiles {

namespace {

constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
constexpr std::size_t kGzipTrailer = 8;  // CRC-32, then the length, both little-endian

bool is_zlib_header(std::span<const std::uint8_t> b) {
    if (b.size() < 2) return false;
    const unsigned cmf = b[0];
    const unsigned flg = b[1];
    return (cmf & 0x0F) == 8 && (cmf & 0x80) == 0 && ((cmf << 8) | flg) % 31 == 0;
}

// Where the deflate data of a gzip member begins, past its header fields.
base::Result<std::size_t> gzip_data_start(std::span<const std::uint8_t> b) {
    if (b.size() < 10) return base::fail("truncated gzip header");
    if (b[2] != 8) return base::fail("unsupported gzip compression method");
    const std::uint8_t flags = b[3];
    std::size_t at = 10;
    if (flags & kFlagExtra) {
        if (b.size() - at < 2) return base::fail("truncated gzip header");
        const std::size_t len = b[at] | (static_cast<std::size_t>(b[at + 1]) << 8);
        at += 2;
        if (b.size() - at < len) return base::fail("truncated gzip header");
        at += len;
    }
    for (const std::uint8_t flag : {kFlagName, kFlagComment}) {
        if (!(flags & flag)) continue;
        const auto end = std::find(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(), std::uint8_t{0});
        if (end == b.end()) return base::fail("truncated gzip header");
        at = static_cast<std::size_t>(end - b.begin()) + 1;
    }
    if (flags & kFlagHeaderCrc) {
        if (b.size() - at < 2) return base::fail("truncated gzip header");
        at += 2;
    }
    return at;
}

// Inflates `in` (raw deflate, or a zlib stream) into at most
// kMaxInflatedBytes. The output grows as data arrives, so a blob that
// claims much and inflates to little never holds memory it does not use.
// `used`, when given, receives how many input bytes the stream took.
base::Result<std::vector<std::uint8_t>> inflate_stream(std::span<const std::uint8_t> in, int window_bits,
                                                       const char* what, std::size_t* used = nullptr) {
    z_stream zs{};
    if (inflateInit2(&zs, window_bits) != Z_OK) return base::fail(std::string(what) + ": " + (zs.msg ? zs.msg : "init"));
    std::vector<std::uint8_t> out;
    zs.next_in = const_cast<Bytef*>(in.data());
    // The input of one tile is at most 16 MiB, well inside uInt.
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), 0xFFFFFFFFu));
    std::string error;
    for (;;) {
        const std::size_t room = std::min<std::uint64_t>(std::max<std::size_t>(out.size(), 65536),
                                                         kMaxInflatedBytes + 1 - out.size());
        const std::size_t old = out.size();
        out.resize(old + room);
        zs.next_out = out.data() + old;
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(old + (room - zs.avail_out));
        if (out.size() > kMaxInflatedBytes) {
            error = "output larger than " + std::to_string(kMaxInflatedBytes) + " bytes";
            break;
        }
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
            error = "unexpected end of data";
            break;
        }
        error = zs.msg != nullptr ? zs.msg : zError(rc);
        break;
    }
    const std::size_t left = zs.avail_in;
    inflateEnd(&zs);
    if (!error.empty()) return base::fail(std::string(what) + ": " + error);
    if (used) *used = in.size() - left;
    out.shrink_to_fit();
    return out;
}

std::uint32_t le32(std::span<const std::uint8_t> b) {
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// A gzip member's trailer, right after its deflate data, holds the CRC-32
// and the length (modulo 2^32) of the inflated bytes; a member whose body was
// damaged yet still inflates is caught here instead of passing as good bytes.
const char* gzip_trailer_error(std::span<const std::uint8_t> trailer,
                                              std::span<const std::uint8_t> inflated) {
    if (trailer.size() < kGzipTrailer) return "gzip: the member ends before its trailer";
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < inflated.size();) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(inflated.size() - at, 0x40000000u));
        crc = crc32(crc, inflated.data() + at, n);
        at += n;
    }
    if (le32(trailer) != static_cast<std::uint32_t>(crc)) {
        return "gzip: the inflated bytes do not match the member's CRC-32";
    }
    if (le32(trailer.subspan(4)) != static_cast<std::uint32_t>(inflated.size())) {
        return "gzip: the inflated length does not match the member's recorded length";
    }
    return nullptr;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> inflate_if_compressed(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::vector<std::uint8_t>{};
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
        auto start = gzip_data_start(bytes);
        if (!start) return base::fail(start.error());
        const auto data = bytes.subspan(*start);
        std::size_t used = 0;
        auto out = inflate_stream(data, -MAX_WBITS, "gzip", &used);
        if (!out) return out;
        if (const char* error = gzip_trailer_error(data.subspan(used), *out)) return base::fail(error);
        return out;
    }
    if (is_zlib_header(bytes)) return inflate_stream(bytes, MAX_WBITS, "zlib");
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace orvella::tiles
