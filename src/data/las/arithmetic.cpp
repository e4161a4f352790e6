/*
 * Sets up and adapts the models of an arithmetic coder and starts its decoder. A model keeps
 * counts; its update turns them into scaled probabilities and lengthens the wait until the next
 * one. The integer decompressor's constructor works out only the correction range, while its init
 * builds the models on the first call and resets them on every call, so it has to run before the
 * models are used.
 */
#include "data/las/arithmetic.hpp"

namespace orvella::data::las {

ArithmeticModel::ArithmeticModel(std::uint32_t symbol_total, bool compressing)
    : symbols(symbol_total < 2 ? 2 : (symbol_total > 2048 ? 2048 : symbol_total)),
      compress(compressing) {
    last_symbol = symbols - 1;
    // Decoders of larger alphabets find the symbol through a table of the
    // distribution's top bits instead of a full binary search.
    if (!compress && symbols > 16) {
        // 256 symbols end at 6 bits, a table of 64 slots for about four symbols each.
        std::uint32_t table_bits = 3;
        while (symbols > (1u << (table_bits + 2))) ++table_bits;
        table_size = 1u << table_bits;
        table_shift = kDmLengthShift - table_bits;
        // Filling the table writes up to index table_size + 1, hence the two extra entries.
        decoder_table.assign(table_size + 2, 0);
    }
    distribution.assign(symbols, 0);
    symbol_count.assign(symbols, 0);
}

void ArithmeticModel::init(const std::uint32_t* table) {
    total_count = 0;
    // update() adds this to a total of 0, which matches the starting counts of 1 each.
    update_cycle = symbols;
    for (std::uint32_t k = 0; k < symbols; ++k) symbol_count[k] = table ? table[k] : 1u;
    update();
    // This replaces the longer wait update() has just set: 16 symbols are first updated after 11.
    symbols_until_update = update_cycle = (symbols + 6) >> 1;
}

void ArithmeticModel::update() {
    // Halve the counts when their total passes the precision.
    if ((total_count += update_cycle) > kDmMaxCount) {
        total_count = 0;
        // Rounding up keeps a count of 1 at 1, so no symbol in use drops to zero.
        for (std::uint32_t n = 0; n < symbols; ++n)
            total_count += (symbol_count[n] = (symbol_count[n] + 1) >> 1);
    }
    // The cumulative distribution (and the decoder's lookup table).
    std::uint32_t sum = 0, s = 0;
    const std::uint32_t scale = 0x80000000u / total_count;
    if (compress || table_size == 0) {
        for (std::uint32_t k = 0; k < symbols; ++k) {
            distribution[k] = (scale * sum) >> (31 - kDmLengthShift);
            sum += symbol_count[k];
        }
    } else {
        for (std::uint32_t k = 0; k < symbols; ++k) {
            distribution[k] = (scale * sum) >> (31 - kDmLengthShift);
            sum += symbol_count[k];
            // Slots first reached by symbol k get k - 1, the last symbol that starts in an earlier
            // slot. Symbol 0 starts at 0 and fills none, so k - 1 doesn't wrap.
            const std::uint32_t w = distribution[k] >> table_shift;
            while (s < w) decoder_table[++s] = k - 1;
        }
        decoder_table[0] = 0;
        while (s <= table_size) decoder_table[++s] = symbols - 1;
    }
    // Updates grow rarer as the model settles.
    update_cycle = (5 * update_cycle) >> 2;
    const std::uint32_t max_cycle = (symbols + 6) << 3;
    if (update_cycle > max_cycle) update_cycle = max_cycle;
    symbols_until_update = update_cycle;
}

ArithmeticBitModel::ArithmeticBitModel() {
    init();
}

void ArithmeticBitModel::init() {
    bit_0_count = 1;
    bit_count = 2;
    bit_0_prob = 1u << (kBmLengthShift - 1);
    update_cycle = bits_until_update = 4;
}

void ArithmeticBitModel::update() {
    if ((bit_count += update_cycle) > kBmMaxCount) {
        bit_count = (bit_count + 1) >> 1;
        bit_0_count = (bit_0_count + 1) >> 1;
        // Rounding can make the two equal, as 7 of 8 becomes 4 of 4; the extra 1 leaves a one bit
        // some probability.
        if (bit_0_count == bit_count) ++bit_count;
    }
    const std::uint32_t scale = 0x80000000u / bit_count;
    bit_0_prob = (bit_0_count * scale) >> (31 - kBmLengthShift);
    update_cycle = (5 * update_cycle) >> 2;
    if (update_cycle > 64) update_cycle = 64;
    bits_until_update = update_cycle;
}

void ArithmeticDecoder::init(std::span<const std::uint8_t> bytes) {
    bytes_ = bytes;
    pos_ = 0;
    overrun_ = false;
    length_ = kAcMaxLength;
    value_ = 0;
    for (int i = 0; i < 4; ++i) value_ = (value_ << 8) | next_byte();
}

IntegerDecompressor::IntegerDecompressor(std::uint32_t bits, std::uint32_t context_count,
                                         std::uint32_t high, std::uint32_t range)
    : contexts(context_count == 0 ? 1 : context_count), bits_high(high) {
    if (range != 0) {
        corr_bits = 0;
        corr_range = range;
        while (range) {
            range >>= 1;
            ++corr_bits;
        }
        // A power of two needs one bit fewer: 256 is counted as 9 and corrected to 8, while 200
        // stays at 8.
        if (corr_range == (1u << (corr_bits - 1))) --corr_bits;
        corr_min = -static_cast<std::int32_t>(corr_range / 2);
        corr_max = static_cast<std::int32_t>(static_cast<std::uint32_t>(corr_min) + corr_range - 1);
    } else if (bits != 0 && bits < 32) {
        corr_bits = bits;
        corr_range = 1u << bits;
        corr_min = -static_cast<std::int32_t>(corr_range / 2);
        corr_max = static_cast<std::int32_t>(static_cast<std::uint32_t>(corr_min) + corr_range - 1);
    } else {
        corr_bits = 32;
        // The full range of 2^32 doesn't fit in 32 bits, so 0 stands for it.
        corr_range = 0;
        corr_min = INT32_MIN;
        corr_max = INT32_MAX;
    }
}

void IntegerDecompressor::init() {
    if (!initialised_) {
        m_bits_.reserve(contexts);
        for (std::uint32_t i = 0; i < contexts; ++i) m_bits_.emplace_back(corr_bits + 1, false);
        m_corrector_.reserve(corr_bits + 1);
        m_corrector_.emplace_back(2, false);  // placeholder for k = 0
        // Above bits_high the alphabet stops growing, which bounds the size of the models.
        for (std::uint32_t i = 1; i <= corr_bits; ++i)
            m_corrector_.emplace_back(i <= bits_high ? (1u << i) : (1u << bits_high), false);
        initialised_ = true;
    }
    for (auto& m : m_bits_) m.init();
    m_corrector0_.init();
    for (std::uint32_t i = 1; i <= corr_bits; ++i) m_corrector_[i].init();
}

}  // namespace orvella::data::las
