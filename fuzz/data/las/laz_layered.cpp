// Layered LAZ chunks of arbitrary bytes: whatever the bytes, decoding neither
// crashes nor allocates from the declared sizes; it gives an error or at most
// the points asked for, each a whole record, at increasing kept positions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

#include "data/las/laz.hpp"

namespace las = orvella::data::las;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

las::LazInfo info_of(std::uint8_t pick) {
    using T = las::LazItemType;
    las::LazInfo info;
    info.compressor = 3;
    info.chunk_size = 50000;
    info.items.push_back({static_cast<std::uint16_t>(T::Point14), 30, 3});
    switch (pick % 4) {
        case 0:
            info.items.push_back({static_cast<std::uint16_t>(T::Rgb14), 6, 3});
            break;  // format 7
        case 1:
            info.items.push_back({static_cast<std::uint16_t>(T::RgbNir14), 8, 4});
            break;  // format 8
        case 2:     // format 10
            info.items.push_back({static_cast<std::uint16_t>(T::RgbNir14), 8, 3});
            info.items.push_back({static_cast<std::uint16_t>(T::WavePacket14), 29, 3});
            break;
        default:
            break;  // format 6
    }
    if (pick & 4) info.items.push_back({static_cast<std::uint16_t>(T::Byte14), 3, 3});
    return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    const las::LazInfo info = info_of(data[0]);
    std::uint16_t record_length = 0;
    for (const auto& it : info.items)
        record_length = static_cast<std::uint16_t>(record_length + it.size);
    const std::uint64_t points = 1 + data[1] * 8u;
    const std::uint64_t stride = 1 + (data[2] % 5);
    const std::uint64_t first = data[2];
    std::uint64_t kept = 0, last_position = 0;
    const auto result = las::detail::decode_layered_chunk(
        info, std::span<const std::uint8_t>(data + 3, size - 3), first, points, record_length,
        stride,
        [&](std::uint64_t position, std::span<const std::uint8_t> record) {
            check(record.size() == record_length);
            check(position % stride == 0);
            check(position >= first && position < first + points);
            check(kept == 0 || position > last_position);
            last_position = position;
            ++kept;
        },
        // The top bit of the stride byte picks the whole decode or the shown
        // fields alone (whose skipped layers must not upset the others).
        data[2] & 0x80 ? las::LazFields::Shown : las::LazFields::All);
    if (const auto* n = std::get_if<std::uint64_t>(&result))
        check(*n <= points);
    else
        check(!std::get<std::string>(result).empty());
    return 0;
}
