#pragma once
// The picture files a drawn map can be written as.
#include <cstdint>

namespace orvella::render {

// PNG keeps the picture's transparency; JPEG is opaque, its transparent
// parts laid over white.
enum class PictureFormat : std::uint8_t { Png, Jpeg };

}  // namespace orvella::render
