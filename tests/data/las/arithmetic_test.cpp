// The arithmetic coder round trip: what the test encoder writes, the decoder
// reads back exactly, over every kind of call the point items make, and the
// decoder never reads beyond its bytes.
#include "data/las/arithmetic.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "data/las/laz_coder.hpp"

namespace laz_arith_test {

using namespace orvella::data::las;
using lazenc::ArithmeticEncoder;
using lazenc::IntegerCompressor;

// Plays one pseudo-random script of calls into an encoder and then into a decoder, and compares
// the values step by step. make_steps draws the script, encode turns it into bytes, and two tests
// replay it: one over the whole bytes, one over shortened copies. Both sides keep models that
// adapt as they go, so calls, order and model indices must agree, or what follows the first
// difference decodes as something else. The other two tests use fixed integer pairs and random
// bytes.
enum class Op { Bit, Sym, Bits, Short, Int, Int64, Integer };
struct Step {
    Op op;
    std::uint32_t model;  // model index / bit count / context
    std::uint64_t value;
    std::int32_t prediction;
};

// A mixed, skewed stream of calls (skewed so the models adapt and the
// interval renormalises unevenly), with its values.
std::vector<Step> make_steps(std::uint32_t seed, std::size_t count) {
    std::mt19937 rng(seed);
    std::vector<Step> steps;
    // The same sizes in the same order as in Models: s.model indexes both lists, and a value drawn
    // against a size here has to fit the alphabet of the model there.
    const std::uint32_t sizes[] = {2, 3, 13, 16, 17, 128, 256, 515, 2048};
    for (std::size_t i = 0; i < count; ++i) {
        Step s{};
        const std::uint32_t pick = rng() % 7;
        // The modulus 7 matches the enumerators 0 to 6 of Op; a new kind of call needs a larger
        // modulus, or it is never drawn.
        s.op = static_cast<Op>(pick);
        switch (s.op) {
            case Op::Bit:
                s.model = rng() % 2;
                s.value = (rng() % 10) < 8 ? 0 : 1;
                break;
            case Op::Sym: {
                s.model = rng() % 9;
                const std::uint32_t n = sizes[s.model];
                // Three draws in four take one of the lowest three symbols, and % n folds that for
                // the two-symbol model, where 2 becomes 0.
                s.value = (rng() % 4 == 0) ? rng() % n : (rng() % 3) % n;
                // The last symbol of the alphabet is forced now and then, because the skew above
                // would rarely reach it in the large models.
                if (rng() % 11 == 0) s.value = n - 1;
                break;
            }
            case Op::Bits:
                s.model = 1 + rng() % 32;
                // The value is cut to the width it is written with: for 5 bits the mask is 31, so
                // read_bits(5) can return it unchanged.
                s.value = (static_cast<std::uint64_t>(rng()) << 1 ^ rng()) &
                          ((s.model == 32) ? 0xFFFFFFFFull : ((1ull << s.model) - 1));
                break;
            case Op::Short:
                s.value = rng() & 0xFFFF;
                break;
            case Op::Int:
                s.value = rng();
                break;
            case Op::Int64:
                s.value = (static_cast<std::uint64_t>(rng()) << 32) | rng();
                break;
            case Op::Integer: {
                // Contexts 0 to 2, matching the 3 given to both the compressor and the
                // decompressor.
                s.model = rng() % 3;
                s.prediction = static_cast<std::int32_t>(rng());
                const std::uint32_t spread = rng() % 4;
                // Four sizes of miss: none, -25 to 24, -100000 to 99999, and any 32-bit
                // difference.
                std::int32_t delta = spread == 0   ? 0
                                     : spread == 1 ? static_cast<std::int32_t>(rng() % 50) - 25
                                     : spread == 2
                                         ? static_cast<std::int32_t>(rng() % 200000) - 100000
                                         : static_cast<std::int32_t>(rng());
                // Added as unsigned, since signed overflow is undefined: prediction 2147483647
                // with delta 1 wraps to 0x80000000.
                s.value =
                    static_cast<std::uint32_t>(s.prediction) + static_cast<std::uint32_t>(delta);
                // Now and then the value lies exactly 2^31 from the prediction, the largest
                // distance there is modulo 2^32.
                if (rng() % 50 == 0)
                    s.value = static_cast<std::uint32_t>(s.prediction) + 0x80000000u;
                break;
            }
        }
        steps.push_back(s);
    }
    return steps;
}

// The adaptive state of one stream. Each encoding or decoding run builds its own, because a model
// that has already adapted would no longer match the other side.
struct Models {
    explicit Models(bool compress) {
        for (std::uint32_t n : {2u, 3u, 13u, 16u, 17u, 128u, 256u, 515u, 2048u})
            sym.emplace_back(n, compress);
        // Runs once the vector is full, so no model is moved by a growing vector after its init.
        for (auto& m : sym) m.init();
    }
    std::vector<ArithmeticModel> sym;
    ArithmeticBitModel bit[2];
};

// The decompressor that reads these bytes needs the same int_bits and the same 3 contexts; the
// tests that call this use 32.
std::vector<std::uint8_t> encode(const std::vector<Step>& steps, std::uint32_t int_bits) {
    ArithmeticEncoder enc;
    Models m(true);
    IntegerCompressor ic(int_bits, 3);
    ic.init();
    for (const Step& s : steps) {
        switch (s.op) {
            case Op::Bit:
                enc.encode_bit(m.bit[s.model], static_cast<std::uint32_t>(s.value));
                break;
            case Op::Sym:
                enc.encode_symbol(m.sym[s.model], static_cast<std::uint32_t>(s.value));
                break;
            case Op::Bits:
                enc.write_bits(s.model, static_cast<std::uint32_t>(s.value));
                break;
            case Op::Short:
                enc.write_short(static_cast<std::uint32_t>(s.value));
                break;
            case Op::Int:
                enc.write_int(static_cast<std::uint32_t>(s.value));
                break;
            case Op::Int64:
                enc.write_int64(s.value);
                break;
            case Op::Integer:
                ic.compress(enc, s.prediction,
                            static_cast<std::int32_t>(static_cast<std::uint32_t>(s.value)),
                            s.model);
                break;
        }
    }
    // Ends the stream, so it comes after the last step and before the bytes are taken.
    enc.done();
    return enc.bytes();
}

TEST(LazArithmetic, RoundTripsEveryKindOfCall) {
    for (std::uint32_t seed : {1u, 2u, 3u, 77u}) {
        const auto steps = make_steps(seed, 20000);
        const auto bytes = encode(steps, 32);
        ArithmeticDecoder dec;
        dec.init(bytes);
        Models m(false);
        IntegerDecompressor ic(32, 3);
        ic.init();
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            std::uint64_t got = 0;
            switch (s.op) {
                case Op::Bit:
                    got = dec.decode_bit(m.bit[s.model]);
                    break;
                case Op::Sym:
                    got = dec.decode_symbol(m.sym[s.model]);
                    break;
                case Op::Bits:
                    got = dec.read_bits(s.model);
                    break;
                case Op::Short:
                    got = dec.read_short();
                    break;
                case Op::Int:
                    got = dec.read_int();
                    break;
                case Op::Int64:
                    got = dec.read_int64();
                    break;
                case Op::Integer:
                    // Goes through uint32_t before widening: a result of -1 must become
                    // 0xFFFFFFFF, as make_steps stored it, and not a sign-extended 64-bit value.
                    got = static_cast<std::uint32_t>(ic.decompress(dec, s.prediction, s.model));
                    break;
            }
            // Stops at the first mismatch, since the decoder's state is off from there and later
            // steps would only repeat the failure.
            ASSERT_EQ(got, s.value) << "seed " << seed << " step " << i;
        }
        EXPECT_FALSE(dec.overrun());
        EXPECT_LE(dec.position(), bytes.size());
    }
}

TEST(LazArithmetic, NarrowIntegersWrapIntoTheirRange) {
    // 16-bit values (intensity, scan angle) fold the corrector into the range.
    ArithmeticEncoder enc;
    IntegerCompressor ic(16, 2);
    ic.init();
    // Pairs of prediction and real value. From 0 to 65535 the difference is -1 modulo 65536; 40000
    // and the negative entries lie outside the signed or the unsigned 16-bit range.
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {0, 65535},      {65535, 0}, {-100, 100}, {-32768, 32767},
        {32767, -32768}, {5, 5},     {40000, 1},  {-1, -2}};
    for (const auto& [pred, real] : cases) ic.compress(enc, pred, real, 1);
    enc.done();
    ArithmeticDecoder dec;
    dec.init(enc.bytes());
    IntegerDecompressor dc(16, 2);
    dc.init();
    for (const auto& [pred, real] : cases) {
        const std::int32_t got = dc.decompress(dec, pred, 1);
        // Only the low 16 bits are compared, because the result comes back unsigned: a real value
        // of -2 is read as 65534.
        EXPECT_EQ(static_cast<std::uint16_t>(got), static_cast<std::uint16_t>(real))
            << pred << " -> " << real;
        EXPECT_GE(got, 0);
        EXPECT_LT(got, 65536);
    }
    EXPECT_FALSE(dec.overrun());
}

TEST(LazArithmetic, TruncatedBytesReadAsZerosAndMarkOverrun) {
    const auto steps = make_steps(9, 3000);
    const auto bytes = encode(steps, 32);
    // No bytes at all, two bytes, and half the stream.
    for (std::size_t keep : {std::size_t{0}, std::size_t{2}, bytes.size() / 2}) {
        std::vector<std::uint8_t> cut(bytes.begin(),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(keep));
        ArithmeticDecoder dec;
        dec.init(cut);
        Models m(false);
        IntegerDecompressor ic(32, 3);
        ic.init();
        for (const Step& s : steps) {
            switch (s.op) {
                case Op::Bit:
                    EXPECT_LE(dec.decode_bit(m.bit[s.model]), 1u);
                    break;
                case Op::Sym:
                    EXPECT_LT(dec.decode_symbol(m.sym[s.model]), m.sym[s.model].symbols);
                    break;
                case Op::Bits:
                    // Any 32-bit result is in range, so that width is not read here; skipping it
                    // does no harm, as this replay checks ranges and not values.
                    if (s.model < 32) {
                        EXPECT_LT(dec.read_bits(s.model), 1ull << s.model);
                    }
                    break;
                case Op::Short:
                    EXPECT_LE(dec.read_short(), 0xFFFFu);
                    break;
                case Op::Int:
                    (void)dec.read_int();
                    break;
                case Op::Int64:
                    (void)dec.read_int64();
                    break;
                case Op::Integer:
                    (void)ic.decompress(dec, s.prediction, s.model);
                    break;
            }
        }
        EXPECT_TRUE(dec.overrun());
        // The position stops at the end of the data, however many steps follow.
        EXPECT_EQ(dec.position(), cut.size());
    }
}

TEST(LazArithmetic, ArbitraryBytesDecodeWithinTheAlphabet) {
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        // Between 64 and 127 bytes that no encoder wrote, decoded by 2000 rounds of one symbol and
        // one bit.
        std::vector<std::uint8_t> noise(64 + rng() % 64);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        ArithmeticDecoder dec;
        dec.init(noise);
        Models m(false);
        for (int i = 0; i < 2000; ++i) {
            const std::uint32_t idx = rng() % 9;
            ASSERT_LT(dec.decode_symbol(m.sym[idx]), m.sym[idx].symbols);
            ASSERT_LE(dec.decode_bit(m.bit[i & 1]), 1u);
        }
    }
}

}  // namespace laz_arith_test
