// Page decompression. The output must come out at exactly the size the page
// header declares; room is taken only as far as the compressed bytes can
// expand (a length read from the stream is checked against the ratio its
// codec can reach, and streaming codecs grow their output as it comes).
#include <brotli/decode.h>
#include <lz4.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "base/bytes.hpp"
#include "data/parquet/reader.hpp"

namespace orvella::data::parquet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Result = std::variant<Bytes, std::string>;

const std::string kSizeMismatch = "a page decompressed to another size than declared";

// A page whose stream goes on past the size its header declares.
std::string past_declared(std::string_view codec, std::uint64_t expected) {
    return "a " + std::string(codec) + " page inflates past its declared size of " +
           std::to_string(expected) + " bytes";
}

// A page whose stream ends before the size its header declares.
std::string short_of_declared(std::string_view codec, std::uint64_t produced,
                              std::uint64_t expected) {
    return "a " + std::string(codec) + " page inflates to " + std::to_string(produced) +
           " bytes, short of its "
           "declared size of " +
           std::to_string(expected) + " bytes";
}

// Room to take first for a streaming codec: what the input could plausibly
// give, never more than declared.
std::size_t first_room(std::size_t in, std::uint64_t expected) {
    std::uint64_t guess = std::uint64_t{in} * 8 + 4096;
    return static_cast<std::size_t>(std::min(expected, guess));
}

// Grows `out` (doubling, capped at `expected`) when `produced` has filled it;
// false when it already holds `expected` bytes.
bool grow(Bytes& out, std::size_t produced, std::uint64_t expected) {
    if (produced < out.size()) return true;
    if (out.size() >= expected) return false;
    out.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(expected, std::uint64_t{out.size()} * 2 + 1024)));
    return true;
}

Result snappy(std::span<const std::uint8_t> in, std::uint64_t expected) {
    std::size_t len = 0;
    if (snappy_uncompressed_length(reinterpret_cast<const char*>(in.data()), in.size(), &len) !=
        SNAPPY_OK) {
        return std::string("a Snappy page is malformed");
    }
    if (len > expected) return past_declared("Snappy", expected);
    if (len < expected) return short_of_declared("Snappy", len, expected);
    // A Snappy copy of 64 bytes takes 3 bytes at least.
    if (len / 22 > in.size()) return std::string("a Snappy page is malformed");
    Bytes out(len);
    std::size_t got = len;
    if (snappy_uncompress(reinterpret_cast<const char*>(in.data()), in.size(),
                          reinterpret_cast<char*>(out.data()), &got) != SNAPPY_OK) {
        return std::string("a Snappy page is malformed");
    }
    if (got != expected) return kSizeMismatch;
    return out;
}

Result gzip(std::span<const std::uint8_t> in, std::uint64_t expected) {
    z_stream z{};
    // 15 + 32: a gzip or zlib header, told apart by its first bytes.
    if (inflateInit2(&z, 15 + 32) != Z_OK) return std::string("gzip decompression failed to start");
    Bytes out(first_room(in.size(), expected));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    std::size_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (!grow(out, produced, expected)) {
            // Full: only the end of the stream may remain.
            std::uint8_t probe = 0;
            z.next_out = &probe;
            z.avail_out = 1;
            rc = inflate(&z, Z_NO_FLUSH);
            if (z.avail_out == 0) {
                inflateEnd(&z);
                return past_declared("gzip", expected);
            }
            break;
        }
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        rc = inflate(&z, Z_NO_FLUSH);
        produced = out.size() - z.avail_out;
        if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    const bool trailing = z.avail_in != 0;
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return std::string(rc == Z_DATA_ERROR ? "a gzip page is malformed"
                                              : "a gzip page ends early");
    // The page is the stream: bytes after its end are a fault, not padding.
    if (trailing) return std::string("a compressed page has bytes after its end");
    if (produced != expected) return short_of_declared("gzip", produced, expected);
    out.resize(produced);
    return out;
}

Result zstd(std::span<const std::uint8_t> in, std::uint64_t expected) {
    unsigned long long declared = ZSTD_getFrameContentSize(in.data(), in.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR) return std::string("a Zstandard page is malformed");
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > expected)
        return past_declared("Zstandard", expected);
    ZSTD_DStream* ds = ZSTD_createDStream();
    if (ds == nullptr) return std::string("Zstandard decompression failed to start");
    Bytes out(first_room(in.size(), expected));
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    std::size_t produced = 0;
    std::string error;
    bool ended = false;
    for (;;) {
        if (!grow(out, produced, expected)) {
            // Full: what input is left may only close the frame(s).
            // Empty frames may follow; each call must consume some input.
            while (!ended || ib.pos < ib.size) {
                std::uint8_t probe = 0;
                ZSTD_outBuffer ob{&probe, 1, 0};
                const std::size_t at = ib.pos;
                std::size_t rc = ZSTD_decompressStream(ds, &ob, &ib);
                if (ZSTD_isError(rc))
                    error = "a Zstandard page is malformed";
                else if (ob.pos != 0)
                    error = past_declared("Zstandard", expected);
                else
                    ended = rc == 0;
                if (!error.empty() || ib.pos == at) break;
            }
            break;
        }
        ZSTD_outBuffer ob{out.data(), out.size(), produced};
        std::size_t rc = ZSTD_decompressStream(ds, &ob, &ib);
        produced = ob.pos;
        if (ZSTD_isError(rc)) {
            error = "a Zstandard page is malformed";
            break;
        }
        // Only the last frame's end counts: a later frame cut short is a
        // page that ends early.
        ended = rc == 0;
        if (rc == 0) {
            if (ib.pos == ib.size) break;  // further frames may follow
        } else if (ib.pos == ib.size && ob.pos < ob.size) {
            break;  // needs more input than there is
        }
    }
    ZSTD_freeDStream(ds);
    if (!error.empty()) return error;
    if (!ended) return std::string("a Zstandard page ends early");
    if (ib.pos != ib.size) return std::string("a compressed page has bytes after its end");
    if (produced != expected) return short_of_declared("Zstandard", produced, expected);
    return out;
}

Result brotli(std::span<const std::uint8_t> in, std::uint64_t expected) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (st == nullptr) return std::string("Brotli decompression failed to start");
    Bytes out(first_room(in.size(), expected));
    const std::uint8_t* next_in = in.data();
    std::size_t avail_in = in.size();
    std::size_t produced = 0;
    BrotliDecoderResult rc = BROTLI_DECODER_RESULT_ERROR;
    for (;;) {
        if (!grow(out, produced, expected)) {
            std::uint8_t probe = 0;
            std::uint8_t* next_out = &probe;
            std::size_t avail_out = 1;
            rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
            if (avail_out == 0) {
                BrotliDecoderDestroyInstance(st);
                return past_declared("Brotli", expected);
            }
            break;
        }
        std::uint8_t* next_out = out.data() + produced;
        std::size_t avail_out = out.size() - produced;
        rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        produced = out.size() - avail_out;
        if (rc != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    }
    BrotliDecoderDestroyInstance(st);
    if (rc != BROTLI_DECODER_RESULT_SUCCESS) return std::string("a Brotli page is malformed");
    if (avail_in != 0) return std::string("a compressed page has bytes after its end");
    if (produced != expected) return short_of_declared("Brotli", produced, expected);
    return out;
}

// LZ4 expands at most 255 times (one match byte run per input byte).
bool lz4_block(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
               std::size_t out_size) {
    if (in_size > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE) ||
        out_size > static_cast<std::size_t>(INT32_MAX))
        return false;
    int got = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                  static_cast<int>(in_size), static_cast<int>(out_size));
    return got >= 0 && static_cast<std::size_t>(got) == out_size;
}

Result lz4_raw(std::span<const std::uint8_t> in, std::uint64_t expected) {
    if (expected / 255 > in.size() + 1) {
        return "an LZ4 page of " + std::to_string(in.size()) +
               " bytes can't inflate to its declared size of " + std::to_string(expected) +
               " bytes";
    }
    // One byte of room more than declared tells a block that goes on past
    // the declared size from one that is malformed or ends short.
    Bytes out(static_cast<std::size_t>(expected) + 1);
    if (in.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE) ||
        out.size() > static_cast<std::size_t>(INT32_MAX))
        return std::string("an LZ4 page is malformed");
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data()),
                                        reinterpret_cast<char*>(out.data()),
                                        static_cast<int>(in.size()), static_cast<int>(out.size()));
    if (got < 0) {
        // Malformed, or past even the extra byte: a block that decodes its
        // declared size cleanly before failing went on past it.
        const int head = LZ4_decompress_safe_partial(
            reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
            static_cast<int>(in.size()), static_cast<int>(expected), static_cast<int>(expected));
        if (expected > 0 && head == static_cast<int>(expected))
            return past_declared("LZ4", expected);
        return std::string("an LZ4 page is malformed");
    }
    const auto n = static_cast<std::uint64_t>(got);
    if (n > expected) return past_declared("LZ4", expected);
    if (n < expected) return short_of_declared("LZ4", n, expected);
    out.resize(static_cast<std::size_t>(expected));
    return out;
}

// The Hadoop framing: blocks of a big-endian decompressed size and
// compressed size followed by the compressed bytes; none when the bytes do
// not frame that way (older writers wrote raw blocks under the same codec).
std::optional<Bytes> lz4_hadoop(std::span<const std::uint8_t> in, std::uint64_t expected) {
    // A first pass checks the framing and the declared sizes before any room
    // is taken.
    std::uint64_t total = 0;
    for (std::size_t pos = 0; pos < in.size();) {
        if (in.size() - pos < 8) return std::nullopt;
        std::uint64_t raw = base::load_be<std::uint32_t>(in.data() + pos);
        std::uint64_t comp = base::load_be<std::uint32_t>(in.data() + pos + 4);
        if (comp > in.size() - pos - 8 || raw / 255 > comp + 1) return std::nullopt;
        total += raw;
        pos += 8 + static_cast<std::size_t>(comp);
    }
    if (total != expected || in.empty()) return std::nullopt;
    Bytes out(static_cast<std::size_t>(expected));
    std::size_t at = 0;
    for (std::size_t pos = 0; pos < in.size();) {
        std::size_t raw = base::load_be<std::uint32_t>(in.data() + pos);
        std::size_t comp = base::load_be<std::uint32_t>(in.data() + pos + 4);
        if (!lz4_block(in.data() + pos + 8, comp, out.data() + at, raw)) return std::nullopt;
        at += raw;
        pos += 8 + comp;
    }
    return out;
}

}  // namespace

std::variant<std::vector<std::uint8_t>, std::string> decompress(Codec codec,
                                                                std::span<const std::uint8_t> in,
                                                                std::uint64_t expected) {
    if (expected > kMaxPageBytes) return std::string("a page too large to read");
    try {
        switch (codec) {
            case Codec::Uncompressed:
                // Readers use an uncompressed page's own bytes; this copy is
                // for callers that want them owned.
                if (in.size() != expected) return kSizeMismatch;
                return Bytes(in.begin(), in.end());
            case Codec::Snappy:
                return snappy(in, expected);
            case Codec::Gzip:
                return gzip(in, expected);
            case Codec::Zstd:
                return zstd(in, expected);
            case Codec::Brotli:
                return brotli(in, expected);
            case Codec::Lz4Raw:
                return lz4_raw(in, expected);
            case Codec::Lz4:
                if (auto framed = lz4_hadoop(in, expected)) return std::move(*framed);
                return lz4_raw(in, expected);
            case Codec::Lzo:
                return std::string("LZO compression is not supported");
        }
    } catch (const std::bad_alloc&) {
        return std::string("out of memory decompressing a page");
    }
    return std::string("an unknown compression codec");
}

}  // namespace orvella::data::parquet
