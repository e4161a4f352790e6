#pragma once
// The program's logo, kept inside it as eight square PNG pictures (16 to
// 512 pixels): as a picture of any side from 16 to 1024, as an icon file of
// seven sizes, or on a white canvas as a 24-bit BMP file. Each gives nothing
// when a stored picture can't be decoded.
#include <cstdint>
#include <optional>
#include <vector>

#include "render/pixmap.hpp"

namespace orvella::render::logo {

// A picture of side clamp(size, 16, 1024), scaled from the smallest stored
// side at least the request (bicubic) unless it is that side.
std::optional<Pixmap> image(std::uint32_t size);

// The same picture with straight alpha.
struct StraightLogo {
    std::uint32_t side = 0;
    std::vector<std::uint8_t> rgba;  // side x side x 4, rows from the top
};
std::optional<StraightLogo> rgba(std::uint32_t size);

// A canvas of canvas_width x canvas_height (each 0 taken as 1, at most 2048)
// white where the logo is not, the logo's top-left corner at (at_x, at_y),
// composed over white by its alpha.
std::optional<std::vector<std::uint8_t>> write_bmp(std::uint32_t size, std::uint32_t canvas_width,
                                                   std::uint32_t canvas_height, std::int32_t at_x,
                                                   std::int32_t at_y);
// The BMP file of write_bmp for a given straight picture in place of the logo
// (write_bmp hands it the logo): the canvas sides bounded the same way.
std::vector<std::uint8_t> bmp_canvas(const StraightLogo& logo, std::uint32_t canvas_width,
                                     std::uint32_t canvas_height, std::int32_t at_x,
                                     std::int32_t at_y);
// An ICO file of the logo at 16, 24, 32, 48, 64, 128 and 256 pixels, each a PNG.
std::optional<std::vector<std::uint8_t>> write_ico();

}  // namespace orvella::render::logo
