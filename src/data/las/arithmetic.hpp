#pragma once
// The entropy coder of LAZ point chunks: the adaptive arithmetic decoder with
// its symbol and bit models, and the integer decompressor that codes a
// value's difference from a prediction by its bit-length class ("k") and the
// low bits. The models are shared with the encoder the tests use to make
// files (tests/data/las/), so both sides keep exactly the same tables.
//
// The decoder reads only from the span it was given: past its end it reads
// zero bytes and marks `overrun`, so a damaged chunk decodes to wrong points
// (which the caller then refuses) but never reads outside its bytes.
//
// The per-symbol functions are defined here, inline: they are the inner loop
// of every compressed point.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvella::data::las {

// Interval renormalisation threshold and the models' precision.
inline constexpr std::uint32_t kAcMinLength = 0x01000000u;
inline constexpr std::uint32_t kAcMaxLength = 0xFFFFFFFFu;
inline constexpr std::uint32_t kBmLengthShift = 13;
inline constexpr std::uint32_t kBmMaxCount = 1u << kBmLengthShift;
inline constexpr std::uint32_t kDmLengthShift = 15;
inline constexpr std::uint32_t kDmMaxCount = 1u << kDmLengthShift;

// An adaptive model of `symbols` symbols (2 to 2048).
class ArithmeticModel {
  public:
    explicit ArithmeticModel(std::uint32_t symbols, bool compress = false);
    // Resets to the initial (flat, or `table`) distribution.
    void init(const std::uint32_t* table = nullptr);
    void update();

    std::uint32_t symbols = 0;
    bool compress = false;
    std::vector<std::uint32_t> distribution;
    std::vector<std::uint32_t> symbol_count;
    // Empty unless decoding a model of more than 16 symbols: a lookup of
    // the first candidate symbol by the top bits of the scaled value.
    std::vector<std::uint32_t> decoder_table;
    std::uint32_t total_count = 0, update_cycle = 0, symbols_until_update = 0;
    std::uint32_t last_symbol = 0, table_size = 0, table_shift = 0;
};

// An adaptive model of one bit.
class ArithmeticBitModel {
  public:
    ArithmeticBitModel();
    void init();
    void update();

    std::uint32_t update_cycle = 0, bits_until_update = 0;
    std::uint32_t bit_0_prob = 0, bit_0_count = 0, bit_count = 0;
};

class ArithmeticDecoder {
  public:
    // Starts on `bytes` (the first four are the initial value; fewer is an
    // overrun).
    void init(std::span<const std::uint8_t> bytes);
    std::uint32_t decode_bit(ArithmeticBitModel& m);
    std::uint32_t decode_symbol(ArithmeticModel& m);
    // Raw bits, 1 to 32 of them.
    std::uint32_t read_bits(std::uint32_t bits);
    std::uint32_t read_short();  // 16 raw bits
    std::uint32_t read_int();    // 32 raw bits
    std::uint64_t read_int64();  // 64 raw bits
    // The decoder read past the end of its bytes.
    bool overrun() const { return overrun_; }
    // Bytes consumed so far.
    std::size_t position() const { return pos_; }

  private:
    std::uint8_t next_byte() {
        if (pos_ < bytes_.size()) return bytes_[pos_++];
        overrun_ = true;
        return 0;
    }
    void renorm() {
        do {
            value_ = (value_ << 8) | next_byte();
        } while ((length_ <<= 8) < kAcMinLength);
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::uint32_t value_ = 0, length_ = 0;
    bool overrun_ = false;
};

// Codes integers as corrector = real - prediction: a symbol for its bit
// length class k (per context), then its bits (the high ones through a model
// for k up to `bits_high`, the rest raw).
class IntegerDecompressor {
  public:
    explicit IntegerDecompressor(std::uint32_t bits = 16, std::uint32_t contexts = 1,
                                 std::uint32_t bits_high = 8, std::uint32_t range = 0);
    // Makes (or resets) the models; called before the first value of a chunk.
    void init();
    std::int32_t decompress(ArithmeticDecoder& dec, std::int32_t prediction,
                            std::uint32_t context = 0);
    // The class of the last value decoded.
    std::uint32_t k() const { return k_; }

    // The parameters the encoder mirrors.
    std::uint32_t contexts = 1, bits_high = 8, corr_bits = 0, corr_range = 0;
    std::int32_t corr_min = 0, corr_max = 0;

  private:
    std::int32_t read_corrector(ArithmeticDecoder& dec, ArithmeticModel& model);
    std::uint32_t k_ = 0;
    std::vector<ArithmeticModel> m_bits_;
    std::vector<ArithmeticModel> m_corrector_;  // index 0 unused (k = 0 uses the bit model)
    ArithmeticBitModel m_corrector0_;
    bool initialised_ = false;
};

// ---- inline hot paths ----

inline std::uint32_t ArithmeticDecoder::decode_bit(ArithmeticBitModel& m) {
    const std::uint32_t x = m.bit_0_prob * (length_ >> kBmLengthShift);
    const std::uint32_t sym = value_ >= x ? 1u : 0u;
    if (sym == 0) {
        length_ = x;
        ++m.bit_0_count;
    } else {
        value_ -= x;
        length_ -= x;
    }
    if (length_ < kAcMinLength) renorm();
    if (--m.bits_until_update == 0) m.update();
    return sym;
}

inline std::uint32_t ArithmeticDecoder::decode_symbol(ArithmeticModel& m) {
    std::uint32_t n, sym, x, y = length_;
    const std::uint32_t* dist = m.distribution.data();
    if (!m.decoder_table.empty()) {
        length_ >>= kDmLengthShift;
        const std::uint32_t dv = value_ / length_;
        std::uint32_t t = dv >> m.table_shift;
        // A sound stream keeps value below length, so t stays within the
        // table; damaged bytes must not index past it.
        if (t > m.table_size) t = m.table_size;
        sym = m.decoder_table[t];
        n = m.decoder_table[t + 1] + 1;
        while (n > sym + 1) {
            const std::uint32_t k = (sym + n) >> 1;
            if (dist[k] > dv)
                n = k;
            else
                sym = k;
        }
        x = dist[sym] * length_;
        if (sym != m.last_symbol) y = dist[sym + 1] * length_;
    } else {
        x = sym = 0;
        length_ >>= kDmLengthShift;
        n = m.symbols;
        std::uint32_t k = n >> 1;
        do {
            const std::uint32_t z = length_ * dist[k];
            if (z > value_) {
                n = k;
                y = z;
            } else {
                sym = k;
                x = z;
            }
        } while ((k = (sym + n) >> 1) != sym);
    }
    value_ -= x;
    length_ = y - x;
    if (length_ < kAcMinLength) renorm();
    ++m.symbol_count[sym];
    if (--m.symbols_until_update == 0) m.update();
    return sym;
}

inline std::uint32_t ArithmeticDecoder::read_short() {
    length_ >>= 16;
    const std::uint32_t sym = value_ / length_;
    value_ -= length_ * sym;
    if (length_ < kAcMinLength) renorm();
    return sym & 0xFFFFu;
}

inline std::uint32_t ArithmeticDecoder::read_bits(std::uint32_t bits) {
    if (bits > 19) {
        const std::uint32_t low = read_short();
        const std::uint32_t high = read_bits(bits - 16) << 16;
        return high | low;
    }
    length_ >>= bits;
    const std::uint32_t sym = value_ / length_;
    value_ -= length_ * sym;
    if (length_ < kAcMinLength) renorm();
    return sym & ((1u << bits) - 1u);
}

inline std::uint32_t ArithmeticDecoder::read_int() {
    const std::uint32_t low = read_short();
    const std::uint32_t high = read_short();
    return (high << 16) | low;
}

inline std::uint64_t ArithmeticDecoder::read_int64() {
    const std::uint64_t low = read_int();
    const std::uint64_t high = read_int();
    return (high << 32) | low;
}

inline std::int32_t IntegerDecompressor::read_corrector(ArithmeticDecoder& dec,
                                                        ArithmeticModel& model) {
    k_ = dec.decode_symbol(model);
    if (k_ == 0) return static_cast<std::int32_t>(dec.decode_bit(m_corrector0_));
    if (k_ >= 32) return corr_min;
    std::uint32_t c;
    if (k_ <= bits_high) {
        c = dec.decode_symbol(m_corrector_[k_]);
    } else {
        const std::uint32_t k1 = k_ - bits_high;
        c = dec.decode_symbol(m_corrector_[k_]);
        const std::uint32_t c1 = dec.read_bits(k1);
        c = (c << k1) | c1;
    }
    // Back from [0, 2^k) to the class's two intervals
    // [-(2^k - 1), -(2^(k-1))] and [2^(k-1) + 1, 2^k] (k < 32, unsigned
    // arithmetic wraps where the signed value would).
    if (c >= (1u << (k_ - 1)))
        c += 1u;
    else
        c -= (1u << k_) - 1u;
    return static_cast<std::int32_t>(c);
}

inline std::int32_t IntegerDecompressor::decompress(ArithmeticDecoder& dec, std::int32_t prediction,
                                                    std::uint32_t context) {
    if (context >= contexts) context = contexts - 1;
    const std::int32_t corr = read_corrector(dec, m_bits_[context]);
    std::uint32_t real = static_cast<std::uint32_t>(prediction) + static_cast<std::uint32_t>(corr);
    if (corr_range != 0) {
        if (static_cast<std::int32_t>(real) < 0)
            real += corr_range;
        else if (real >= corr_range)
            real -= corr_range;
    }
    return static_cast<std::int32_t>(real);
}

}  // namespace orvella::data::las
