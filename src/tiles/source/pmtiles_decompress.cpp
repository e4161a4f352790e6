// Decompression of PMTiles directories, metadata and tiles. Every decoder is
// bounded: archives come from anywhere, and a few hostile bytes must not
// expand into gigabytes.
#include <brotli/decode.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "data/inflate.hpp"
#include "tiles/source/pmtiles.hpp"

namespace orvella::tiles::pmtiles {
namespace pmtiles_decompress_detail {

using Bytes = std::vector<std::uint8_t>;

// The output limit of Brotli and Zstandard data, and the budget one more
// byte than it, so that "exactly the limit" and "past it" tell apart.
constexpr std::uint64_t kMaxOutput = 64ull << 20;
constexpr std::uint64_t kOutputBudget = kMaxOutput + 1;
constexpr std::size_t kBrotliInputBuffer = 4096;
// A Zstandard window above 32 MiB (2^25) is refused.
constexpr int kZstdWindowLogMax = 25;

base::Result<Bytes> brotli(std::span<const std::uint8_t> input) {
    struct Decoder {
        BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        ~Decoder() {
            if (state) BrotliDecoderDestroyInstance(state);
        }
    } decoder;
    if (!decoder.state) return base::fail("Brotli: out of memory");
    Bytes out;
    std::array<std::uint8_t, 65536> chunk;
    std::size_t used = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    // The input goes in through a buffer of 4096 bytes at a time, as a
    // reader over a stream would hand it over.
    while (true) {
        const std::size_t take = std::min(kBrotliInputBuffer, input.size() - used);
        std::size_t avail_in = take;
        const std::uint8_t* next_in = input.data() + used;
        do {
            std::size_t avail_out = chunk.size();
            std::uint8_t* next_out = chunk.data();
            result = BrotliDecoderDecompressStream(decoder.state, &avail_in, &next_in, &avail_out,
                                                   &next_out, nullptr);
            const std::size_t produced = chunk.size() - avail_out;
            const std::size_t room = static_cast<std::size_t>(kOutputBudget - out.size());
            out.insert(out.end(), chunk.data(), chunk.data() + std::min(produced, room));
            if (out.size() > kMaxOutput) return base::fail("Brotli: too large once decompressed");
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        used += take - avail_in;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_ERROR) {
            const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(decoder.state);
            // Allocation failures keep the decoder's own words; every fault
            // of the data itself reads the same.
            if (code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES &&
                code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES)
                return base::fail(std::string("Brotli: ") + BrotliDecoderErrorString(code));
            return base::fail("Brotli: Invalid Data");
        }
        // Needs more input: a stream cut before its end is damaged data.
        if (used >= input.size()) return base::fail("Brotli: Invalid Data");
    }
}

std::uint32_t u32_le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

base::Result<Bytes> zstd(std::span<const std::uint8_t> input) {
    struct Context {
        ZSTD_DCtx* ctx = ZSTD_createDCtx();
        ~Context() {
            if (ctx) ZSTD_freeDCtx(ctx);
        }
    } context;
    if (!context.ctx) return base::fail("Zstandard: out of memory");
    const std::size_t set =
        ZSTD_DCtx_setParameter(context.ctx, ZSTD_d_windowLogMax, kZstdWindowLogMax);
    if (ZSTD_isError(set)) return base::fail(std::string("Zstandard: ") + ZSTD_getErrorName(set));
    Bytes out;
    std::array<std::uint8_t, 65536> chunk;
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t left = input.size() - at;
        const std::uint8_t* frame = input.data() + at;
        if (left >= 4) {
            const std::uint32_t magic = u32_le(frame);
            if (magic >= 0x184D2A50u && magic <= 0x184D2A5Fu) {
                if (left < 8) return base::fail("Zstandard: a cut frame");
                const std::uint64_t size = u32_le(frame + 4);
                if (left - 8 < size) return base::fail("Zstandard: a cut frame");
                at += 8 + static_cast<std::size_t>(size);
                continue;
            }
        }
        // One data frame, decoded in pieces so that the output budget holds
        // however large the frame claims to be.
        ZSTD_DCtx_reset(context.ctx, ZSTD_reset_session_only);
        ZSTD_inBuffer in{frame, left, 0};
        while (true) {
            ZSTD_outBuffer piece{chunk.data(), chunk.size(), 0};
            const std::size_t rc = ZSTD_decompressStream(context.ctx, &piece, &in);
            if (ZSTD_isError(rc))
                return base::fail(std::string("Zstandard: ") + ZSTD_getErrorName(rc));
            const std::size_t room = static_cast<std::size_t>(kOutputBudget - out.size());
            out.insert(out.end(), chunk.data(), chunk.data() + std::min(piece.pos, room));
            if (out.size() >= kOutputBudget)
                return base::fail("Zstandard: too large once decompressed");
            if (rc == 0) break;  // the frame is complete
            if (in.pos == in.size && piece.pos < piece.size)
                return base::fail("Zstandard: the input ends inside a frame");
        }
        at += in.pos;
    }
    return out;
}

}  // namespace pmtiles_decompress_detail

base::Result<std::vector<std::uint8_t>> decompress(Compression compression,
                                                   std::span<const std::uint8_t> bytes) {
    namespace d = pmtiles_decompress_detail;
    switch (compression) {
        case Compression::None:
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        case Compression::Gzip:
            return data::inflate_if_compressed(bytes);
        case Compression::Brotli:
            return d::brotli(bytes);
        case Compression::Zstd:
            return d::zstd(bytes);
    }
    return base::fail("unknown compression");
}

}  // namespace orvella::tiles::pmtiles
