// Small TIFF files written with libtiff at test time, in any layout (strips
// or tiles, chunky or planar, either byte order, any compression libtiff can
// write), for the decoder and chunk tests.
#pragma once
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvella::tests::tiff_fx {

// Describes one image to write. The defaults give a single uncompressed 8-bit gray pixel in a
// little-endian classic file. A nonzero tile_w selects tiles and needs tile_h set too, since the
// writer divides by it.
struct TiffSpec {
    std::uint32_t width = 1, height = 1;
    // Plain numbers with the values of libtiff's constants: format 1 is unsigned integer,
    // photometric 1 is min-is-black, planar 1 is chunky, compression 1 is none and predictor 1 is
    // none.
    std::uint16_t spp = 1, bits = 8, format = 1, photometric = 1, planar = 1, compression = 1,
                  predictor = 1;
    std::uint32_t tile_w = 0, tile_h = 0;  // 0: strips
    std::uint32_t rows_per_strip = 0;      // 0: one strip
    bool big_endian = false;
    bool bigtiff = false;
    std::vector<std::uint16_t> extra_samples;
    std::vector<std::uint16_t> colormap;  // 3 * 2^bits values
    // Called last in set_tags, when the compression is already set, so it may also set tags that
    // belong to the codec.
    std::function<void(TIFF*)> more_tags;
};

// Registers the GeoTIFF and GDAL tags on a handle being written.
inline void add_geo_fields(TIFF* tif) {
    // The -1 counts allow any length. The last number before each name says whether TIFFSetField
    // expects a count before the data: the numeric tags take a count and a pointer, the text tags
    // just a string.
    static const TIFFFieldInfo info[] = {
        {33550, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelPixelScale")},
        {33922, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTiepoint")},
        {34264, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTransformation")},
        {34735, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoKeyDirectory")},
        {34736, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoDoubleParams")},
        {34737, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GeoAsciiParams")},
        {42113, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoData")},
    };
    TIFFMergeFieldInfo(tif, info, sizeof info / sizeof info[0]);
}

// Sets the tags of one directory.
inline void set_tags(TIFF* tif, const TiffSpec& s) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    // libtiff knows this tag only once a codec that supports it is selected, so it has to follow
    // the compression tag and is left out when no predictor is wanted.
    if (s.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
    if (!s.extra_samples.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(s.extra_samples.size()),
                     s.extra_samples.data());
    if (!s.colormap.empty()) {
        // libtiff takes red, green and blue as separate arrays. For 2-bit samples the 12 values
        // give n = 4, with the tables starting at 0, 4 and 8.
        const std::size_t n = s.colormap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n,
                     s.colormap.data() + 2 * n);
    }
    if (s.tile_w != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile_w);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile_h);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                     s.rows_per_strip == 0 ? s.height : s.rows_per_strip);
    }
    if (s.more_tags) s.more_tags(tif);
}

// Writes one directory's chunks from a whole image of samples in the
// machine's byte order: pixel-interleaved (planar 1) or plane after plane
// (planar 2). Samples under 8 bits come packed, each row starting on a byte,
// and are written as strips. Empty text on success.
template <class T>
inline std::string write_directory(TIFF* tif, const TiffSpec& s, const std::vector<T>& image) {
    // The tags must be in place before the first chunk, because libtiff works out chunk sizes and
    // the codec from them.
    set_tags(tif, s);
    if (s.bits < 8) {
        // Rounded up to whole bytes: 5 pixels of 2 bits are 10 bits, and (10 + 7) / 8 = 2 bytes a
        // row.
        const std::size_t row_bytes = (static_cast<std::size_t>(s.width) * s.spp * s.bits + 7) / 8;
        const std::uint32_t rps = s.rows_per_strip == 0 ? s.height : s.rows_per_strip;
        std::uint32_t strip = 0;
        for (std::uint32_t y = 0; y < s.height; y += rps, ++strip) {
            // The last strip may be shorter, which keeps the copy below from running past the
            // final row.
            const std::uint32_t rows = std::min(rps, s.height - y);
            std::vector<std::uint8_t> buf(row_bytes * rows);
            std::memcpy(buf.data(),
                        reinterpret_cast<const std::uint8_t*>(image.data()) + y * row_bytes,
                        buf.size());
            if (TIFFWriteEncodedStrip(tif, strip, buf.data(), static_cast<tmsize_t>(buf.size())) <
                0)
                return "strip write failed";
        }
        return TIFFWriteDirectory(tif) ? "" : "directory write failed";
    }
    // Separate planes mean one pass per sample with single-sample chunks (u = 1); chunky data
    // means one pass with spp samples a pixel.
    const std::uint32_t planes = s.planar == 2 ? s.spp : 1;
    const std::uint32_t u = s.planar == 2 ? 1 : s.spp;
    const bool tiled = s.tile_w != 0;
    const std::uint32_t cw = tiled ? s.tile_w : s.width;
    const std::uint32_t ch =
        tiled ? s.tile_h : (s.rows_per_strip == 0 ? s.height : s.rows_per_strip);
    // Rounded up so that partial chunks at the edges count. A 21 x 18 image in tiles of 16 gives
    // (21 + 15) / 16 = 2 across and (18 + 15) / 16 = 2 down. A strip is as wide as the image, so
    // it gives 1 across.
    const std::uint32_t across = (s.width + cw - 1) / cw, down = (s.height + ch - 1) / ch;
    // Never reset between planes: libtiff numbers chunks left to right, then top to bottom, and
    // continues with the next plane.
    std::uint32_t k = 0;
    for (std::uint32_t p = 0; p < planes; ++p) {
        for (std::uint32_t cy = 0; cy < down; ++cy) {
            for (std::uint32_t cx = 0; cx < across; ++cx, ++k) {
                const std::uint32_t y0 = cy * ch, x0 = cx * cw;
                // Tiles are written at full height even past the image's edge, while the last
                // strip has only the rows that remain.
                const std::uint32_t rows = tiled ? ch : std::min(ch, s.height - y0);
                // Starts as zeros, so tile cells outside the image are padding of a known value.
                // It is also a private copy, which matters because libtiff may swap bytes in the
                // buffer it is given.
                std::vector<T> buf(static_cast<std::size_t>(rows) * cw * u, T{});
                for (std::uint32_t r = 0; r < rows && y0 + r < s.height; ++r)
                    for (std::uint32_t c = 0; c < cw && x0 + c < s.width; ++c)
                        for (std::uint32_t b = 0; b < u; ++b) {
                            const std::size_t pix =
                                static_cast<std::size_t>(y0 + r) * s.width + x0 + c;
                            // With separate planes b is always 0 and p selects the plane; with
                            // chunky data p is 0 and b selects the sample within the pixel.
                            const std::size_t from =
                                s.planar == 2
                                    ? static_cast<std::size_t>(p) * s.width * s.height + pix
                                    : pix * s.spp + b;
                            buf[(static_cast<std::size_t>(r) * cw + c) * u + b] = image[from];
                        }
                const auto bytes = static_cast<tmsize_t>(buf.size() * sizeof(T));
                const tmsize_t wrote = tiled ? TIFFWriteEncodedTile(tif, k, buf.data(), bytes)
                                             : TIFFWriteEncodedStrip(tif, k, buf.data(), bytes);
                if (wrote < 0) return "chunk write failed";
            }
        }
    }
    // Finishes this directory and leaves the handle ready for another one, so repeated calls build
    // a multi-image file.
    return TIFFWriteDirectory(tif) ? "" : "directory write failed";
}

// Returns null if the file cannot be created. The mode letters choose the byte order, and "8" asks
// for BigTIFF. The extra tags are registered here because that must happen before any of them is
// set.
inline TIFF* open_for_writing(const std::string& path, const TiffSpec& s) {
    std::string mode = "w";
    mode += s.big_endian ? "b" : "l";
    if (s.bigtiff) mode += "8";
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    if (tif != nullptr) add_geo_fields(tif);
    return tif;
}

// One-image file.
template <class T>
inline std::string write_tiff(const std::string& path, const TiffSpec& s,
                              const std::vector<T>& image) {
    TIFF* tif = open_for_writing(path, s);
    if (tif == nullptr) return "cannot create " + path;
    std::string err = write_directory(tif, s, image);
    // Reached on failure as well, so the handle is released before the error text is returned.
    TIFFClose(tif);
    return err;
}

// TIFF LZW compression as libtiff does it (a clear code first, codes most
// significant bit first, widths growing one code early, a clear when the
// table fills), optionally without the end-of-information code.
inline std::vector<std::uint8_t> lzw_encode(const std::vector<std::uint8_t>& data,
                                            bool end_code = true) {
    std::vector<std::uint8_t> out;
    std::uint64_t acc = 0;
    unsigned held = 0;
    // Appends a code to the bit stream and emits whole bytes from the top, leaving fewer than 8
    // bits held. Code 256 in 9 bits is 100000000: it emits 0x80 and keeps one zero bit.
    const auto put = [&](unsigned code, unsigned width) {
        acc = (acc << width) | code;
        held += width;
        while (held >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc >> (held - 8)));
            held -= 8;
        }
    };
    // Maps a prefix code and the byte after it to the code for the longer string. Codes below 256
    // are the bytes themselves, 256 clears, 257 ends the data, and 258 is the first free one.
    std::map<std::pair<int, int>, int> dict;
    unsigned next = 258, width = 9;
    const auto grow = [&](int w, int c) {
        // The clear code goes out at the current width before the width drops back to 9. The pair
        // that led here is not stored.
        if (next == 4094) {
            put(256, width);
            dict.clear();
            next = 258;
            width = 9;
            return;
        }
        if (w >= 0) dict[{w, c}] = static_cast<int>(next);
        ++next;
        // Adding code 511 brings next to 512, which exceeds 2^9 - 1, so the following code is
        // written in 10 bits.
        if (next > (1u << width) - 1) ++width;
    };
    put(256, width);
    int w = -1;
    // Extends the current string while the table knows it. For bytes 7 7 7 the first pair is new,
    // so 7 is written and the pair becomes 258; the third byte then matches it, and 258 is written
    // after the loop.
    for (std::uint8_t c : data) {
        if (w < 0) {
            w = c;
            continue;
        }
        auto it = dict.find({w, c});
        if (it != dict.end()) {
            w = it->second;
            continue;
        }
        put(static_cast<unsigned>(w), width);
        grow(w, c);
        w = c;
    }
    if (w >= 0) {
        put(static_cast<unsigned>(w), width);
        // Counts a table entry without storing one, so the end code gets the width it would have
        // after any other data code.
        grow(-1, 0);
    }
    if (end_code) put(257, width);
    // Pads the last byte with zero bits on the right. Empty input with an end code is 18 bits, so
    // 2 bits remain and are shifted left by 6.
    if (held > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - held)));
    return out;
}

// The floating-point predictor as an encoder applies it to one row of raw
// sample bit patterns of t bytes, s samples a pixel: byte planes most
// significant first, then byte differences at the pixel stride.
inline std::vector<std::uint8_t> float_predict(const std::vector<std::uint64_t>& samples,
                                               std::size_t s, std::size_t t) {
    const std::size_t m = samples.size();
    std::vector<std::uint8_t> b(m * t);
    // Byte p of each sample goes to plane p, most significant first whatever the machine's byte
    // order. For t = 4 the shifts are 24, 16, 8 and 0.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t p = 0; p < t; ++p)
            b[p * m + i] = static_cast<std::uint8_t>(samples[i] >> (8 * (t - 1 - p)));
    // Runs backwards so that b[j - s] still holds its original value when it is subtracted; the
    // first s bytes stay as they are. One sample 0x3F800000 with s = 1 gives 3F 80 00 00 as planes
    // and 3F 41 80 00 after differencing, modulo 256.
    for (std::size_t j = b.size(); j-- > s;) b[j] = static_cast<std::uint8_t>(b[j] - b[j - s]);
    return b;
}

}  // namespace orvella::tests::tiff_fx
