#pragma once
// What a writer hands back before anything reaches the disk.
#include <cstdint>
#include <string>
#include <vector>

namespace orvella::data::io {

// One file of a written set: its extension and bytes.
struct WrittenPiece {
    std::string ext;
    std::vector<std::uint8_t> bytes;
};

}  // namespace orvella::data::io
