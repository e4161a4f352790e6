/*
 * Turns pixels held in memory into the bytes of a PNG, through libpng, or of a JPEG, through
 * libjpeg. export_png picks bands from a raster, converts their float samples to interleaved 8- or
 * 16-bit ones and hands the result to encode_png, which checks the shape and drives the row-by-row
 * writing. encode_jpeg is a separate path that takes finished 8-bit samples. Both libraries report
 * failure by longjmp, so each encoder keeps its output and error text in a struct that outlives
 * the jump and turns them into a failed Result.
 */
#include "data/raster/picture_write.hpp"

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "data/dataset.hpp"
#include "data/raster/cogwrite.hpp"
#include "data/raster/png_errors.hpp"

namespace orvella::data::picture {

namespace {

// ---- PNG (libpng reports through longjmp; everything that must survive one
// lives in this caller-owned context) ----

struct PngWriteContext {
    // Grows as libpng hands over chunks through png_append, and is moved out as the result only
    // once writing has succeeded.
    std::vector<std::uint8_t> out;
    // One row in file order, sized once by encode_png and refilled for each scanline.
    std::vector<std::uint8_t> row;
    char error[256] = {};
};

// An allocation failure becomes a libpng error here, because a C++ exception must not unwind
// through the library's C frames.
void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* ctx = static_cast<PngWriteContext*>(png_get_io_ptr(png));
    try {
        ctx->out.insert(ctx->out.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

// Bytes land straight in a vector, so there is nothing to flush. A null callback would make libpng
// fall back to its default, which treats the io pointer as a FILE.
void png_flush_nothing(png_structp) {}

// A palette wins over the channel count, since indexed pixels also have one channel. The default
// case means 4, as encode_png has already limited the count to 1 to 4.
int png_colour_type(const PngPicture& p) {
    if (!p.palette.empty()) return PNG_COLOR_TYPE_PALETTE;
    switch (p.channels) {
        case 1:
            return PNG_COLOR_TYPE_GRAY;
        case 2:
            return PNG_COLOR_TYPE_GRAY_ALPHA;
        case 3:
            return PNG_COLOR_TYPE_RGB;
        default:
            return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

// One row in file order: 16-bit samples big-endian.
void png_fill_row(const PngPicture& p, std::uint32_t y, std::vector<std::uint8_t>& row) {
    // Samples per row, widened before multiplying so that a wide picture can't overflow 32 bits.
    // The row buffer must hold n bytes at 8 bits and 2n at 16.
    const std::size_t n = std::size_t{p.width} * p.channels;
    if (p.bit_depth == 8) {
        std::memcpy(row.data(), p.samples8.data() + n * y, n);
        return;
    }
    const std::uint16_t* from = p.samples16.data() + n * y;
    for (std::size_t i = 0; i < n; ++i) {
        // High byte first: 0x1234 is stored as 0x12, 0x34 whatever the byte order of the machine.
        row[2 * i] = static_cast<std::uint8_t>(from[i] >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(from[i] & 0xFF);
    }
}

bool png_write_all(png_structp png, png_infop info, const PngPicture& p, PngWriteContext& ctx) {
    // Has to come before the libpng calls below: an error in any of them lands here a second time
    // with a non-zero value, and the function returns false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &ctx, png_append, png_flush_nothing);
    png_set_IHDR(png, info, p.width, p.height, static_cast<int>(p.bit_depth), png_colour_type(p),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    std::vector<png_byte> alphas;
    if (!p.palette.empty()) {
        for (const PaletteEntry& e : p.palette) colours.push_back(png_color{e.r, e.g, e.b});
        // The alpha table is written only if some entry isn't fully opaque; an all-opaque palette
        // needs no tRNS chunk.
        bool translucent = false;
        for (const PaletteEntry& e : p.palette) {
            alphas.push_back(e.a);
            translucent = translucent || e.a != 255;
        }
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
        if (translucent)
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    } else if (!p.transparent.empty()) {
        // A single colour key: one value for grey, three for RGB. The list must hold that many,
        // and PNG allows no key beside an alpha channel.
        png_color_16 value{};
        if (p.channels == 1) {
            value.gray = p.transparent[0];
        } else {
            value.red = p.transparent[0];
            value.green = p.transparent[1];
            value.blue = p.transparent[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &value);
    }
    // Writes the header chunks, so the palette and transparency must be set before this call.
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < p.height; ++y) {
        png_fill_row(p, y, ctx.row);
        png_write_row(png, ctx.row.data());
    }
    png_write_end(png, info);
    return true;
}

// ---- JPEG ----

struct JpegWriteError {
    // Must stay the first member: libjpeg knows only this part, and jpeg_write_failed casts its
    // pointer back to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
    // The encoder's output buffer lives here, out of the frame that longjmp
    // returns to.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

// Replaces libjpeg's default handler, which ends the process. The message is formatted before the
// jump, and the function must not return to the library.
void jpeg_write_failed(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegWriteError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

void jpeg_write_quiet(j_common_ptr, int) {}

}  // namespace

// The sample list matching bit_depth must hold exactly width x height x channels values: a 10 x 10
// RGB picture needs 300.
base::Result<std::vector<std::uint8_t>> encode_png(const PngPicture& p) {
    if (p.width == 0 || p.height == 0) return base::fail("the picture has no pixels");
    // Palette pixels are one-byte indices, hence one channel, 8 bits and at most 256 entries.
    const bool palette = !p.palette.empty();
    const bool shape =
        palette ? p.channels == 1 && p.bit_depth == 8 && p.palette.size() <= 256
                : p.channels >= 1 && p.channels <= 4 && (p.bit_depth == 8 || p.bit_depth == 16);
    const std::size_t n = std::size_t{p.width} * p.height * p.channels;
    const std::size_t held = p.bit_depth == 8 ? p.samples8.size() : p.samples16.size();
    if (!shape || held != n) return base::fail("a PNG holds 1 to 4 channels of 8 or 16 bits");
    if (p.width > PNG_UINT_31_MAX || p.height > PNG_UINT_31_MAX)
        return base::fail("the picture is too large for a PNG");

    // Lives in this frame rather than in png_write_all, so the output and the error text are still
    // intact after a jump back there.
    PngWriteContext ctx;
    ctx.row.resize(std::size_t{p.width} * p.channels * (p.bit_depth / 8));
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, &ctx, png_errors::failed<PngWriteContext>, png_errors::warned);
    if (png == nullptr) return base::fail("the PNG encoder couldn't start");
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return base::fail("the PNG encoder couldn't start");
    }
    const bool ok = png_write_all(png, info, p, ctx);
    // Runs on success and failure alike; the error text is in ctx, so it can still be read
    // afterwards.
    png_destroy_write_struct(&png, &info);
    if (!ok) return base::fail(std::string("PNG: ") + ctx.error);
    return std::move(ctx.out);
}

base::Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> samples,
                                                    std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t channels, int quality) {
    if (width == 0 || height == 0) return base::fail("the picture has no pixels");
    if ((channels != 1 && channels != 3) ||
        samples.size() != std::size_t{width} * height * channels) {
        return base::fail("a JPEG holds grey or RGB samples of 8 bits");
    }
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return base::fail("the picture is too large for a JPEG");

    jpeg_compress_struct cinfo;
    JpegWriteError err;
    err.text[0] = '\0';
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_write_failed;
    err.pub.emit_message = jpeg_write_quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(err.buffer);
        return base::fail(std::string("JPEG: ") + err.text);
    }
    jpeg_create_compress(&cinfo);
    // With a null buffer libjpeg allocates and grows its own, which the caller must free. The
    // pointer and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &err.buffer, &err.size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = static_cast<int>(channels);
    cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the input colour space set above, and resets the quality, so jpeg_set_quality has to
    // follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = std::size_t{width} * channels;
    // jpeg_write_scanlines advances next_scanline, which both picks the row and ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes non-const rows but only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> out(err.buffer, err.buffer + err.size);
    std::free(err.buffer);
    return out;
}

base::Result<std::vector<std::uint8_t>> export_png(const RasterGrid& raster,
                                                   std::optional<std::uint64_t> band) {
    const auto refused = [](const std::string& why) {
        return base::fail(DataError::unsupported_file_type(why).to_text());
    };
    const std::uint64_t nb = raster.bands.size();
    const auto& interp = raster.interpretation;
    // An RGB raster is exported with all its bands and the `band` argument is ignored; otherwise a
    // given band is exported alone.
    const bool colour = interp.kind == BandInterpretation::Kind::Rgb && nb >= 3;
    std::vector<std::uint64_t> bands;
    if (colour || !band) {
        for (std::uint64_t b = 0; b < nb; ++b) bands.push_back(b);
    } else {
        // Bands count from 0 here but from 1 in the message: index 3 of a three-band raster
        // reports band 4.
        if (*band >= nb) return base::fail("the raster has no band " + std::to_string(*band + 1));
        bands = {*band};
    }
    if (bands.empty() || bands.size() > 4) {
        return refused("a PNG of " + std::to_string(bands.size()) +
                       " bands (it holds 1 grey, 2 grey and alpha, 3 RGB or 4 RGBA)");
    }
    const std::string_view type = export_sample_type(raster, bands);
    if (type != "UInt8" && type != "UInt16") {
        return refused("a PNG of " + std::string(type) + " samples (it holds Byte or UInt16 ones)");
    }

    PngPicture p;
    p.width = raster.width;
    p.height = raster.height;
    p.channels = static_cast<std::uint32_t>(bands.size());
    p.bit_depth = type == "UInt8" ? 8 : 16;
    const double top = p.bit_depth == 8 ? 255.0 : 65535.0;
    const std::optional<float> nd = raster.nodata_f32();
    const double fill = raster.nodata.value_or(0.0);
    const std::size_t cells = std::size_t{p.width} * p.height;
    if (p.bit_depth == 8) {
        p.samples8.resize(cells * p.channels);
    } else {
        p.samples16.resize(cells * p.channels);
    }
    for (std::size_t c = 0; c < p.channels; ++c) {
        const std::vector<float>& from = raster.bands[bands[c]].samples;
        for (std::size_t i = 0; i < cells; ++i) {
            const float v = from[i];
            // NaN, infinite and nodata cells all take the nodata value, or 0 when the raster has
            // none.
            const bool none = !std::isfinite(v) || (nd && v == *nd);
            // Clamping keeps the narrowing casts below in range: at 8 bits 12.6 gives 13 and 300
            // gives 255.
            const double x = std::clamp(none ? fill : std::round(static_cast<double>(v)), 0.0, top);
            if (p.bit_depth == 8) {
                // Channels are interleaved by pixel: in RGB, channel 1 of pixel 2 goes to index 7.
                p.samples8[i * p.channels + c] = static_cast<std::uint8_t>(x);
            } else {
                p.samples16[i * p.channels + c] = static_cast<std::uint16_t>(x);
            }
        }
    }
    const bool palette = interp.kind == BandInterpretation::Kind::Palette && p.channels == 1 &&
                         p.bit_depth == 8 && !interp.table.empty();
    if (palette) {
        // Cut to 256 entries, the most encode_png accepts.
        p.palette.assign(interp.table.begin(),
                         interp.table.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                    interp.table.size(), 256)));
        if (raster.nodata && *raster.nodata < static_cast<double>(p.palette.size()))
            p.palette[static_cast<std::size_t>(*raster.nodata)].a = 0;
    } else if (raster.nodata && (p.channels == 1 || p.channels == 3)) {
        // Grey and RGB have no alpha channel, so nodata becomes the colour key. In RGB the same
        // value fills all three parts, so a pixel turns transparent only when every band holds it.
        p.transparent.assign(p.channels, static_cast<std::uint16_t>(*raster.nodata));
    }
    return encode_png(p);
}

}  // namespace orvella::data::picture
