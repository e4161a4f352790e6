#pragma once
// Text in single-byte code pages decoded to UTF-8, as the WHATWG Encoding
// Standard decodes them (the decoders of web browsers).
#include <cstdint>
#include <span>
#include <string>

namespace orvella::data {

// Appends the Windows-1252 text of `bytes` to `out` as UTF-8: bytes 0x00 to
// 0x7F and 0xA0 to 0xFF are the characters of the same number, bytes 0x80 to
// 0x9F go through the code page's table, and its five unassigned bytes (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) stay the control characters of the same number.
// Every byte decodes, so this never fails.
void windows1252_to_text(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace orvella::data
