#include "data/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.hpp"

namespace orvella::data {

namespace {

constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
constexpr std::size_t kGzipTrailer = 8;  // CRC-32, then the length, both little-endian

// Where the deflate data of a gzip member begins, past its header fields.
// The method byte is looked at before anything else, so that two lone magic
// bytes name the method as the fault.
base::Result<std::size_t> gzip_data_start(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < 3 || b[2] != 8) return base::fail("unsupported gzip compression method");
    if (n == 3) return base::fail("truncated gzip header");
    const std::uint8_t flags = b[3];
    std::size_t at = 10;
    if (flags & kFlagExtra) {
        if (n < 12) return base::fail("truncated gzip header");
        at = 12 + std::size_t{base::load_le<std::uint16_t>(b.data() + 10)};
    }
    for (const std::uint8_t flag : {kFlagName, kFlagComment}) {
        if (!(flags & flag)) continue;
        if (at >= n) return base::fail("truncated gzip header");
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(b.data() + at, 0, n - at));
        if (zero == nullptr) return base::fail("truncated gzip header");
        at = static_cast<std::size_t>(zero - b.data()) + 1;
    }
    if (flags & kFlagHeaderCrc) at += 2;
    if (at > n) return base::fail("truncated gzip header");
    return at;
}

// The name of an inflate failure, as the tile messages report it.
const char* status_name(int rc, const z_stream& zs) {
    switch (rc) {
        case Z_DATA_ERROR:
            // zlib's own words for a stream whose Adler-32 trailer disagrees.
            if (zs.msg != nullptr && std::strcmp(zs.msg, "incorrect data check") == 0)
                return "Adler32Mismatch";
            return "Failed";
        case Z_NEED_DICT:
        case Z_MEM_ERROR:
            return "Failed";
        case Z_STREAM_ERROR:
        case Z_VERSION_ERROR:
            return "BadParam";
        case Z_BUF_ERROR:
            return zs.avail_in == 0 ? "NeedsMoreInput" : "FailedCannotMakeProgress";
        default:
            return "Failed";
    }
}

// Inflates `in` (raw deflate, or a zlib stream) into at most `limit` bytes
// (which lies far below the 64-bit range). The output grows as data arrives,
// so a blob that claims much and inflates to little never holds memory it
// does not use.
// `used`, when given, receives how many input bytes the stream took.
base::Result<std::vector<std::uint8_t>> inflate_stream(std::span<const std::uint8_t> in,
                                                       int window_bits, const char* what,
                                                       std::uint64_t limit,
                                                       std::size_t* used = nullptr,
                                                       std::uint64_t size_hint = 0) {
    z_stream zs{};
    if (inflateInit2(&zs, window_bits) != Z_OK) return base::fail(std::string(what) + ": Failed");
    std::vector<std::uint8_t> out;
    // Deflate expands at most about 1032 to 1: a hint past that (or past the
    // cap) is not believed, so a hostile header cannot make us allocate much.
    const std::uint64_t believable = std::min<std::uint64_t>(limit + 1, 1032 * in.size() + 1024);
    out.reserve(std::max<std::uint64_t>(std::min(size_hint + 1, believable), 65536));
    zs.next_in = const_cast<Bytef*>(in.data());
    // Answers are capped far below 4 GiB before they reach here.
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), 0xFFFFFFFFu));
    const char* error = nullptr;
    for (;;) {
        // One byte of room past the cap tells a stream that stops exactly at
        // it from one that goes on.
        const std::size_t room = std::min<std::uint64_t>(
            std::max<std::size_t>({out.size(), out.capacity() - out.size(), 65536}),
            limit + 1 - out.size());
        const std::size_t old = out.size();
        out.resize(old + room);
        zs.next_out = out.data() + old;
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(old + (room - zs.avail_out));
        if (out.size() > limit) {
            error = "HasMoreOutput";
            break;
        }
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        error = status_name(rc, zs);
        break;
    }
    const std::size_t left = zs.avail_in;
    inflateEnd(&zs);
    if (error != nullptr) return base::fail(std::string(what) + ": " + error);
    if (used) *used = in.size() - left;
    if (out.capacity() - out.size() > out.size() / 8) out.shrink_to_fit();
    return out;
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
    if (base::load_le<std::uint32_t>(trailer.data()) != static_cast<std::uint32_t>(crc)) {
        return "gzip: the inflated bytes do not match the member's CRC-32";
    }
    if (base::load_le<std::uint32_t>(trailer.data() + 4) !=
        static_cast<std::uint32_t>(inflated.size())) {
        return "gzip: the inflated length does not match the member's recorded length";
    }
    return nullptr;
}

}  // namespace

bool starts_gzip(std::span<const std::uint8_t> b) {
    return b.size() >= 2 && b[0] == 0x1F && b[1] == 0x8B;
}

bool starts_zlib(std::span<const std::uint8_t> b) {
    if (b.size() < 2) return false;
    const unsigned cmf = b[0];
    const unsigned flg = b[1];
    return (cmf & 0x8F) == 8 && ((cmf << 8) | flg) % 31 == 0;
}

base::Result<std::vector<std::uint8_t>> inflate_gzip(std::span<const std::uint8_t> bytes) {
    auto start = gzip_data_start(bytes);
    if (!start) return base::fail(std::move(start.error()));
    const auto data = bytes.subspan(*start);
    std::size_t used = 0;
    // The member's last four bytes record its inflated length: a hint for
    // the output's first allocation (checked against the output afterwards).
    const std::uint64_t hint =
        bytes.size() >= 18 ? base::load_le<std::uint32_t>(bytes.data() + bytes.size() - 4) : 0;
    auto out = inflate_stream(data, -MAX_WBITS, "gzip", kMaxInflated, &used, hint);
    if (!out) return out;
    if (const char* error = gzip_trailer_error(data.subspan(used), *out)) return base::fail(error);
    return out;
}

base::Result<std::vector<std::uint8_t>> inflate_zlib(std::span<const std::uint8_t> bytes,
                                                     std::uint64_t limit, std::uint64_t size_hint) {
    return inflate_stream(bytes, MAX_WBITS, "zlib", limit, nullptr, size_hint);
}

base::Result<std::vector<std::uint8_t>> inflate_if_compressed(std::span<const std::uint8_t> bytes) {
    if (starts_gzip(bytes)) return inflate_gzip(bytes);
    if (starts_zlib(bytes)) return inflate_zlib(bytes);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace orvella::data
