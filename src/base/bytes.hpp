#pragma once
// Fixed-size numbers in a given byte order, read from and written to bytes:
// the one implementation every binary reader shares. Each read copies the
// bytes (no unaligned access) and swaps them when the machine's order is not
// the file's; floating-point values travel by bit pattern.
//
// Two forms of read: `load_le<T>(p)` / `load_be<T>(p)` for a caller that has
// already checked that `sizeof(T)` bytes are there, and
// `load_le<T>(bytes, at)` / `load_be<T>(bytes, at)` that check the bounds and
// answer none on short input.
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace orvella::base {

namespace bytes_detail {

template <std::size_t N>
using Unsigned = std::conditional_t<
    N == 1, std::uint8_t,
    std::conditional_t<N == 2, std::uint16_t,
                       std::conditional_t<N == 4, std::uint32_t, std::uint64_t>>>;

template <class T>
concept Number = (std::integral<T> || std::floating_point<T>)&&(sizeof(T) == 1 || sizeof(T) == 2 ||
                                                                sizeof(T) == 4 || sizeof(T) == 8);

template <class T>
inline T load(const std::uint8_t* p, std::endian order) noexcept {
    using U = Unsigned<sizeof(T)>;
    U bits;
    std::memcpy(&bits, p, sizeof(U));
    if constexpr (sizeof(U) > 1) {
        if (order != std::endian::native) bits = std::byteswap(bits);
    }
    return std::bit_cast<T>(bits);
}

template <class T>
inline void store(std::uint8_t* p, T v, std::endian order) noexcept {
    using U = Unsigned<sizeof(T)>;
    U bits = std::bit_cast<U>(v);
    if constexpr (sizeof(U) > 1) {
        if (order != std::endian::native) bits = std::byteswap(bits);
    }
    std::memcpy(p, &bits, sizeof(U));
}

}  // namespace bytes_detail

// A number in the given byte order at `p`; the caller has checked that
// sizeof(T) bytes are readable there.
template <bytes_detail::Number T>
inline T load_as(const std::uint8_t* p, std::endian order) noexcept {
    return bytes_detail::load<T>(p, order);
}
template <bytes_detail::Number T>
inline T load_le(const std::uint8_t* p) noexcept {
    return bytes_detail::load<T>(p, std::endian::little);
}
template <bytes_detail::Number T>
inline T load_be(const std::uint8_t* p) noexcept {
    return bytes_detail::load<T>(p, std::endian::big);
}

// A number in the given byte order at offset `at` of `bytes`, or none when
// fewer than sizeof(T) bytes lie there (an offset past the end included).
template <bytes_detail::Number T>
inline std::optional<T> load_as(std::span<const std::uint8_t> bytes, std::size_t at,
                                std::endian order) noexcept {
    if (at > bytes.size() || bytes.size() - at < sizeof(T)) return std::nullopt;
    return bytes_detail::load<T>(bytes.data() + at, order);
}
template <bytes_detail::Number T>
inline std::optional<T> load_le(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return load_as<T>(bytes, at, std::endian::little);
}
template <bytes_detail::Number T>
inline std::optional<T> load_be(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return load_as<T>(bytes, at, std::endian::big);
}

// Writes `v` in the given byte order at `p`, which has room for sizeof(T)
// bytes.
template <bytes_detail::Number T>
inline void store_le(std::uint8_t* p, T v) noexcept {
    bytes_detail::store(p, v, std::endian::little);
}
template <bytes_detail::Number T>
inline void store_be(std::uint8_t* p, T v) noexcept {
    bytes_detail::store(p, v, std::endian::big);
}

// Appends `v` in the given byte order to `out`.
template <bytes_detail::Number T>
inline void append_le(std::vector<std::uint8_t>& out, T v) {
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    store_le(out.data() + at, v);
}
template <bytes_detail::Number T>
inline void append_be(std::vector<std::uint8_t>& out, T v) {
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    store_be(out.data() + at, v);
}

}  // namespace orvella::base
