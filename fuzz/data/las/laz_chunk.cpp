// One LAZ chunk decoded from fuzzed bytes for a fixed description of each of
// point formats 0 to 3 and 6 to 8: the first byte picks the format, the next
// two the point count (at most 4,096), the next the stride. Whatever the
// bytes, the decode stops at the chunk's end, reports at most the points
// asked for, hands on whole records at multiples of the stride only, and
// never crashes or allocates from the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>
#include <vector>

#include "data/las/laz.hpp"

namespace las = orvella::data::las;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Layout {
    std::uint16_t compressor;
    std::uint16_t record_length;
    std::vector<las::LazItem> items;
};

Layout layout_of(std::uint8_t pick) {
    using T = las::LazItemType;
    const auto item = [](T t, std::uint16_t size, std::uint16_t version) {
        return las::LazItem{static_cast<std::uint16_t>(t), size, version};
    };
    switch (pick % 8) {
        case 0:
            return {2, 20, {item(T::Point10, 20, 2)}};
        case 1:
            return {2, 28, {item(T::Point10, 20, 2), item(T::GpsTime11, 8, 2)}};
        case 2:
            return {2, 26, {item(T::Point10, 20, 2), item(T::Rgb12, 6, 2)}};
        case 3:
            return {2,
                    37,
                    {item(T::Point10, 20, 2), item(T::GpsTime11, 8, 2), item(T::Rgb12, 6, 2),
                     item(T::Byte, 3, 2)}};
        case 4:
            return {3, 30, {item(T::Point14, 30, 3)}};
        case 5:
            return {3, 36, {item(T::Point14, 30, 3), item(T::Rgb14, 6, 3)}};
        case 6:
            return {3, 38, {item(T::Point14, 30, 3), item(T::RgbNir14, 8, 3)}};
        default:
            return {
                3, 40, {item(T::Point14, 30, 3), item(T::RgbNir14, 8, 3), item(T::Byte14, 2, 3)}};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const Layout layout = layout_of(data[0]);
    las::LazInfo info;
    info.compressor = layout.compressor;
    info.version_major = 2;
    info.version_minor = layout.compressor == 3 ? 4 : 2;
    info.chunk_size = 50000;
    info.items = layout.items;
    const std::uint64_t points = (std::uint64_t(data[1]) | (std::uint64_t(data[2]) << 8)) % 4097;
    const std::uint64_t stride = 1 + data[3] % 16;
    const std::span<const std::uint8_t> chunk(data + 4, size - 4);
    std::uint64_t handed = 0, last = 0;
    bool any = false;
    auto r = las::decode_chunk(
        info, chunk, 7, points, layout.record_length, stride,
        [&](std::uint64_t position, std::span<const std::uint8_t> record) {
            check(record.size() == layout.record_length);
            check(position % stride == 0 && position >= 7 && position < 7 + points);
            check(!any || position > last);
            any = true;
            last = position;
            ++handed;
        });
    if (const auto* n = std::get_if<std::uint64_t>(&r)) check(*n <= points && handed <= points);
    return 0;
}
