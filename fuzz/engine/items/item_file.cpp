// Hostile item files as they arrive in the "data" parameter (base64 of any
// bytes, a zip among them) and hostile packages: the readers answer with a
// text or an error, never crash, and never give back text that is not UTF-8;
// bytes that are no zip come back exactly when they are UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "engine/items.hpp"

namespace items = orvella::engine::items;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    auto text = items::read_package(bytes);
    if (text && !orvella::base::text::is_valid_utf8(*text)) __builtin_trap();

    const nlohmann::json params = {{"data", orvella::base::base64_encode(bytes)}};
    auto read = items::read_file_param(params);
    if (read && !orvella::base::text::is_valid_utf8(*read)) __builtin_trap();
    // Bytes that are not a zip come back as they are when they are text.
    if (size < 2 || data[0] != 'P' || data[1] != 'K') {
        const std::string raw(reinterpret_cast<const char*>(data), size);
        if (orvella::base::text::is_valid_utf8(raw) != static_cast<bool>(read)) __builtin_trap();
        if (read && *read != raw) __builtin_trap();
    }

    // The same bytes given raw as "data" are base64 only by chance; either
    // way the reader must answer.
    const std::string raw(reinterpret_cast<const char*>(data), size);
    if (orvella::base::text::is_valid_utf8(raw))
        (void)items::read_file_param(nlohmann::json{{"data", raw}});
    return 0;
}
