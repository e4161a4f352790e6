/*
 * Arithmetic-codes symbols and integers into a byte vector. IntegerCompressor takes a value's
 * difference from a prediction and splits it into model symbols and raw bits; for each,
 * ArithmeticEncoder narrows the interval held in base_ and length_ and moves finished top bytes to
 * out_. An IntegerCompressor needs init() before compress(), and done() comes last.
 */
#include "data/las/laz_coder.hpp"

namespace orvella::data::las::lazenc {

ArithmeticEncoder::ArithmeticEncoder() {
    out_.reserve(1024);
}

// Called when base_ has wrapped past 32 bits. The lost 1 belongs to the last byte written, so 12
// FF FF becomes 13 00 00.
void ArithmeticEncoder::propagate_carry() {
    // The carry ripples back through bytes already written.
    std::size_t p = out_.size();
    while (p > 0) {
        --p;
        if (out_[p] == 0xFF) {
            out_[p] = 0;
        } else {
            ++out_[p];
            return;
        }
    }
}

// Writes at least one byte, so callers test length_ first. A carry must be settled before this,
// because the top byte leaves base_ here.
void ArithmeticEncoder::renorm() {
    do {
        out_.push_back(static_cast<std::uint8_t>(base_ >> 24));
        base_ <<= 8;
    } while ((length_ <<= 8) < kAcMinLength);
}

void ArithmeticEncoder::encode_bit(ArithmeticBitModel& m, std::uint32_t bit) {
    const std::uint32_t x = m.bit_0_prob * (length_ >> kBmLengthShift);
    if (bit == 0) {
        length_ = x;
        ++m.bit_0_count;
    } else {
        const std::uint32_t init_base = base_;
        base_ += x;
        length_ -= x;
        if (init_base > base_) propagate_carry();
    }
    if (length_ < kAcMinLength) renorm();
    if (--m.bits_until_update == 0) m.update();
}

void ArithmeticEncoder::encode_symbol(ArithmeticModel& m, std::uint32_t sym) {
    std::uint32_t x;
    const std::uint32_t init_base = base_;
    // The last symbol takes the whole rest of the interval, so what the shift rounds off is not
    // lost and distribution[sym + 1] is not read.
    if (sym == m.last_symbol) {
        x = m.distribution[sym] * (length_ >> kDmLengthShift);
        base_ += x;
        length_ -= x;
    } else {
        x = m.distribution[sym] * (length_ >>= kDmLengthShift);
        base_ += x;
        length_ = m.distribution[sym + 1] * length_ - x;
    }
    if (init_base > base_) propagate_carry();
    if (length_ < kAcMinLength) renorm();
    ++m.symbol_count[sym];
    if (--m.symbols_until_update == 0) m.update();
}

void ArithmeticEncoder::write_bits(std::uint32_t bits, std::uint32_t value) {
    // Wide values go out low 16 bits first, since one long shift would leave length_ too small: 23
    // bits become 16 and then 7.
    if (bits > 19) {
        write_short(value & 0xFFFFu);
        value >>= 16;
        bits -= 16;
    }
    const std::uint32_t init_base = base_;
    base_ += value * (length_ >>= bits);
    if (init_base > base_) propagate_carry();
    if (length_ < kAcMinLength) renorm();
}

void ArithmeticEncoder::write_short(std::uint32_t value) {
    const std::uint32_t init_base = base_;
    base_ += (value & 0xFFFFu) * (length_ >>= 16);
    if (init_base > base_) propagate_carry();
    if (length_ < kAcMinLength) renorm();
}

void ArithmeticEncoder::write_int(std::uint32_t value) {
    write_short(value & 0xFFFFu);
    write_short(value >> 16);
}

void ArithmeticEncoder::write_int64(std::uint64_t value) {
    write_int(static_cast<std::uint32_t>(value));
    write_int(static_cast<std::uint32_t>(value >> 32));
}

void ArithmeticEncoder::done() {
    const std::uint32_t init_base = base_;
    bool another_byte = true;
    // Both branches end in four bytes: one from renorm() and three zeros here, or two and two
    // below, where the shorter length_ needs a second pass.
    if (length_ > 2 * kAcMinLength) {
        base_ += kAcMinLength;
        length_ = kAcMinLength >> 1;
    } else {
        base_ += kAcMinLength >> 1;
        length_ = kAcMinLength >> 9;
        another_byte = false;
    }
    if (init_base > base_) propagate_carry();
    renorm();
    // The decoder reads four bytes ahead: pad so that it never runs past.
    out_.push_back(0);
    out_.push_back(0);
    if (another_byte) out_.push_back(0);
}

IntegerCompressor::IntegerCompressor(std::uint32_t bits, std::uint32_t context_count,
                                     std::uint32_t high, std::uint32_t range) {
    // The parameters are derived exactly as the decompressor's.
    const IntegerDecompressor twin(bits, context_count, high, range);
    contexts = twin.contexts;
    bits_high = twin.bits_high;
    corr_bits = twin.corr_bits;
    corr_range = twin.corr_range;
    corr_min = twin.corr_min;
    corr_max = twin.corr_max;
}

void IntegerCompressor::init() {
    // Later calls only reset the models. Slot 0 of m_corrector_ is a placeholder that keeps the
    // index equal to k_.
    if (!initialised_) {
        for (std::uint32_t i = 0; i < contexts; ++i) m_bits_.emplace_back(corr_bits + 1, true);
        m_corrector_.emplace_back(2, true);
        for (std::uint32_t i = 1; i <= corr_bits; ++i)
            m_corrector_.emplace_back(i <= bits_high ? (1u << i) : (1u << bits_high), true);
        initialised_ = true;
    }
    for (auto& m : m_bits_) m.init();
    m_corrector0_.init();
    for (std::uint32_t i = 1; i <= corr_bits; ++i) m_corrector_[i].init();
}

void IntegerCompressor::compress(ArithmeticEncoder& enc, std::int32_t prediction, std::int32_t real,
                                 std::uint32_t context) {
    // Unsigned arithmetic lets the difference wrap. With corr_range 65536 and corr_min -32768,
    // prediction 65000 and real 100 give -64900, folded to 636.
    std::int32_t corr = static_cast<std::int32_t>(static_cast<std::uint32_t>(real) -
                                                  static_cast<std::uint32_t>(prediction));
    if (corr_range != 0) {
        if (corr < corr_min)
            corr = static_cast<std::int32_t>(static_cast<std::uint32_t>(corr) + corr_range);
        else if (corr > corr_max)
            corr = static_cast<std::int32_t>(static_cast<std::uint32_t>(corr) - corr_range);
    }
    write_corrector(enc, corr, m_bits_[context]);
}

void IntegerCompressor::write_corrector(ArithmeticEncoder& enc, std::int32_t c,
                                        ArithmeticModel& model) {
    // k_ is the bit length of c1: 0 and 1 give 0, -1 and 2 give 1, and -3, -2, 3 and 4 give 2.
    std::uint32_t c1 =
        c <= 0 ? 0u - static_cast<std::uint32_t>(c) : static_cast<std::uint32_t>(c) - 1u;
    k_ = 0;
    while (c1) {
        c1 >>= 1;
        ++k_;
    }
    enc.encode_symbol(model, k_);
    if (k_ == 0) {
        enc.encode_bit(m_corrector0_, static_cast<std::uint32_t>(c));
        return;
    }
    // Only c = -2147483648 reaches 32, and k_ alone identifies it.
    if (k_ >= 32) return;
    // u numbers the values that share a k_ from 0: for k_ = 2, -3, -2, 3 and 4 become 0 to 3.
    std::uint32_t u = static_cast<std::uint32_t>(c);
    if (c < 0)
        u += (1u << k_) - 1u;
    else
        u -= 1u;
    if (k_ <= bits_high) {
        enc.encode_symbol(m_corrector_[k_], u);
    } else {
        // With bits_high 8, c = 1000 has k_ = 10 and u = 999: the model gets 249 and the low two
        // bits, 3, go raw.
        const std::uint32_t k1 = k_ - bits_high;
        const std::uint32_t low = u & ((1u << k1) - 1u);
        enc.encode_symbol(m_corrector_[k_], u >> k1);
        enc.write_bits(k1, low);
    }
}

}  // namespace orvella::data::las::lazenc
