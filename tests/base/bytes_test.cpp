/*
 * Checks the loads and stores that turn raw bytes into integers and floating-point values in a
 * chosen byte order. Part of the tests compare them with an independent computation over a
 * generated pattern: by_shifts builds the expected number and bits_of brings the loaded value into
 * the same 64-bit form. The others use fixed numbers for signs, special floating-point values and
 * reads past the end. Loads come in two forms: one takes a bare pointer and returns the value, the
 * other takes a byte range with an offset and returns a result that may be empty.
 */
#include "base/bytes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

namespace orvella::base {
namespace {

using ByteList = std::vector<std::uint8_t>;

// The reference the reader is checked against: the number spelled out one
// byte at a time, most significant first for big-endian.
std::uint64_t by_shifts(const std::uint8_t* p, std::size_t width, bool little) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // The most significant byte has to come first, so little-endian input is walked from its
        // last byte. For bytes 01 02 that takes 02, then 01, and gives 0x0201.
        const std::uint64_t byte = p[little ? width - 1 - i : i];
        v = v << 8 | byte;
    }
    return v;
}

// Compares by bit pattern, so a NaN can be matched and -0.0 differs from 0.0. Going through the
// unsigned type of the same size also stops sign extension: an int16_t of -2 becomes 0xFFFE, which
// is what by_shifts yields for two bytes.
template <class T>
std::uint64_t bits_of(T v) {
    using U = std::conditional_t<
        sizeof(T) == 1, std::uint8_t,
        std::conditional_t<sizeof(T) == 2, std::uint16_t,
                           std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    return std::bit_cast<U>(v);
}

// Every offset of a 17-byte pattern (so most reads are unaligned), both
// orders, through both forms of read, against the byte-by-byte reference.
template <class T>
void check_against_shifts() {
    ByteList bytes;
    // The multiplier is odd, so the 17 bytes all differ after truncation (0x31, 0xCE, 0x6B, ...)
    // and a read at a wrong offset or in a wrong order shows up.
    for (int i = 0; i < 17; ++i) bytes.push_back(static_cast<std::uint8_t>(0x9D * i + 0x31));
    for (std::size_t at = 0; at + sizeof(T) <= bytes.size(); ++at) {
        const std::uint8_t* p = bytes.data() + at;
        const std::uint64_t le = by_shifts(p, sizeof(T), true);
        const std::uint64_t be = by_shifts(p, sizeof(T), false);
        EXPECT_EQ(bits_of(load_le<T>(p)), le) << sizeof(T) << " at " << at;
        EXPECT_EQ(bits_of(load_be<T>(p)), be) << sizeof(T) << " at " << at;
        EXPECT_EQ(bits_of(load_as<T>(p, std::endian::little)), le);
        EXPECT_EQ(bits_of(load_as<T>(p, std::endian::big)), be);
        const auto checked_le = load_le<T>(bytes, at);
        const auto checked_be = load_be<T>(bytes, at);
        // Guards the dereferences below. A failed ASSERT leaves only this helper, so the calls for
        // the other types still run.
        ASSERT_TRUE(checked_le && checked_be) << sizeof(T) << " at " << at;
        EXPECT_EQ(bits_of(*checked_le), le);
        EXPECT_EQ(bits_of(*checked_be), be);

        // Writing the value back gives the bytes it was read from.
        ByteList out(sizeof(T) + 2, 0xEE);
        store_le(out.data() + 1, load_le<T>(p));
        EXPECT_EQ(ByteList(out.begin() + 1, out.end() - 1), ByteList(p, p + sizeof(T)));
        store_be(out.data() + 1, load_be<T>(p));
        EXPECT_EQ(ByteList(out.begin() + 1, out.end() - 1), ByteList(p, p + sizeof(T)));
        EXPECT_EQ(out.front(), 0xEE);
        EXPECT_EQ(out.back(), 0xEE);
    }
}

TEST(ByteReads, EveryWidthAndOrderMatchesTheByteByByteReading) {
    check_against_shifts<std::uint8_t>();
    check_against_shifts<std::uint16_t>();
    check_against_shifts<std::int16_t>();
    check_against_shifts<std::uint32_t>();
    check_against_shifts<std::int32_t>();
    check_against_shifts<std::uint64_t>();
    check_against_shifts<std::int64_t>();
    check_against_shifts<float>();
    check_against_shifts<double>();
}

TEST(ByteReads, ValuesAndSignsInBothOrders) {
    const ByteList ones{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const ByteList high{0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8};
    EXPECT_EQ(load_le<std::uint16_t>(ones.data()), 0x0201u);
    EXPECT_EQ(load_be<std::uint16_t>(ones.data()), 0x0102u);
    EXPECT_EQ(load_le<std::uint32_t>(ones.data()), 0x04030201u);
    EXPECT_EQ(load_be<std::uint32_t>(ones.data()), 0x01020304u);
    EXPECT_EQ(load_le<std::uint64_t>(ones.data()), 0x0807060504030201u);
    EXPECT_EQ(load_be<std::uint64_t>(ones.data()), 0x0102030405060708u);
    // The top bit of the assembled number decides the sign: FF FE read as little-endian is 0xFEFF,
    // and 65279 - 65536 = -257.
    EXPECT_EQ(load_le<std::int16_t>(high.data()), -257);  // 0xFEFF
    EXPECT_EQ(load_be<std::int16_t>(high.data()), -2);    // 0xFFFE
    EXPECT_EQ(load_le<std::int32_t>(high.data()), -50462977);
    EXPECT_EQ(load_be<std::int32_t>(high.data()), -66052);
    EXPECT_EQ(load_le<std::int64_t>(high.data()), std::int64_t(0xF8F9FAFBFCFDFEFFu));
    EXPECT_EQ(load_be<std::int64_t>(high.data()), std::int64_t(0xFFFEFDFCFBFAF9F8u));

    // Doubles and floats by bit pattern: 1.5, -0.0 and a NaN with a payload.
    const ByteList one_and_half_le{0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    const ByteList one_and_half_be{0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(load_le<double>(one_and_half_le.data()), 1.5);
    EXPECT_EQ(load_be<double>(one_and_half_be.data()), 1.5);
    // -0.0 compares equal to 0.0, so the sign bit needs a check of its own.
    const ByteList minus_zero{0, 0, 0, 0, 0, 0, 0, 0x80};
    const double z = load_le<double>(minus_zero.data());
    EXPECT_EQ(z, 0.0);
    EXPECT_TRUE(std::signbit(z));
    // A NaN is unequal even to itself, so only its bits can show that the low payload bit survived
    // the load.
    const ByteList nan{0x01, 0, 0, 0, 0, 0, 0xF8, 0x7F};
    EXPECT_EQ(std::bit_cast<std::uint64_t>(load_le<double>(nan.data())), 0x7FF8000000000001u);
    const ByteList quarter_be{0x3E, 0x80, 0, 0};
    EXPECT_EQ(load_be<float>(quarter_be.data()), 0.25f);
}

// Short input: every read that would pass the end answers none, whatever
// the width, the order, or how far past the end the offset lies.
TEST(ByteReads, ShortInputAnswersNone) {
    const ByteList six{1, 2, 3, 4, 5, 6};
    const std::span<const std::uint8_t> all(six);
    struct Case {
        std::size_t size;  // bytes kept of `six`
        std::size_t at;
        bool u8, u16, u32, u64;  // which widths fit
    };
    // Offsets this large make a plain `at + width` wrap: far + 2 is 1, which would seem to fit in
    // six bytes. The bounds check must not be fooled by that.
    const std::size_t far = std::numeric_limits<std::size_t>::max();
    const Case cases[] = {
        {0, 0, false, false, false, false},       {1, 0, true, false, false, false},
        {3, 0, true, true, false, false},         {4, 0, true, true, true, false},
        {6, 2, true, true, true, false},          {6, 3, true, true, false, false},
        {6, 5, true, false, false, false},        {6, 6, false, false, false, false},
        {6, 7, false, false, false, false},       {6, far, false, false, false, false},
        {6, far - 1, false, false, false, false},
    };
    for (const Case& c : cases) {
        // The memory behind the shortened range still holds six bytes, so it is the size of the
        // range that has to stop the read.
        const auto bytes = all.first(c.size);
        const auto at = ::testing::Message() << "size " << c.size << " at " << c.at;
        EXPECT_EQ(load_le<std::uint8_t>(bytes, c.at).has_value(), c.u8) << at;
        EXPECT_EQ(load_le<std::uint16_t>(bytes, c.at).has_value(), c.u16) << at;
        EXPECT_EQ(load_be<std::int16_t>(bytes, c.at).has_value(), c.u16) << at;
        EXPECT_EQ(load_le<std::int32_t>(bytes, c.at).has_value(), c.u32) << at;
        EXPECT_EQ(load_be<float>(bytes, c.at).has_value(), c.u32) << at;
        EXPECT_EQ(load_le<double>(bytes, c.at).has_value(), c.u64) << at;
        EXPECT_EQ(load_be<std::uint64_t>(bytes, c.at).has_value(), c.u64) << at;
    }
    // A read that just fits reads the last bytes.
    EXPECT_EQ(load_be<std::uint16_t>(all, 4), 0x0506u);
    EXPECT_EQ(load_le<std::uint32_t>(all, 2), 0x06050403u);
}

}  // namespace
}  // namespace orvella::base
