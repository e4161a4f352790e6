// libtiff behind our byte sources. Every decoder owns one libtiff handle whose
// client procedures read from the decoder's ByteSource; libtiff's errors are
// caught per handle (the first error of an operation is the one reported) and
// its warnings are dropped.
#include "data/raster/tiff_decoder.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

namespace orvella::data::geotiff {

namespace {

// Turns an errno value into the system's text, so that a failed file read and a bad seek in memory
// give messages in the same wording.
std::string errno_text(int e) {
    return std::generic_category().message(e);
}

// A file read through stdio with a read buffer of the asked size.
class FileSource final : public ByteSource {
  public:
    // stdio uses buffer_ from here on, so the vector must never be resized or replaced while the
    // file is open. setvbuf has to come before the first read or seek on the stream. A request for
    // 0 bytes becomes 1, since the buffer can't be empty.
    FileSource(std::FILE* f, std::size_t buffer_bytes)
        : f_(f), buffer_(std::max<std::size_t>(buffer_bytes, 1)) {
        std::setvbuf(f_, reinterpret_cast<char*>(buffer_.data()), _IOFBF, buffer_.size());
    }
    // The body of a destructor runs before the members are destroyed, so the stream is closed
    // while buffer_, which stdio still uses, exists.
    ~FileSource() override { std::fclose(f_); }
    // A copy would close the same FILE twice and share one buffer, so this source can't be copied.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Gives fewer bytes than asked only at the end of the file, and 0 there or for an empty `out`.
    // When an error cuts the read short, the bytes already read aren't counted: the result is the
    // failure alone.
    base::Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (out.empty()) return std::size_t{0};
        // errno is cleared first so that a value left by some earlier call isn't reported as this
        // read's error. If fread fails without setting it, EIO stands in.
        errno = 0;
        const std::size_t n = std::fread(out.data(), 1, out.size(), f_);
        // A short count alone may just be the end of the file; ferror tells the two apart. The
        // flag is cleared afterwards, or a later short read at the end would be taken for a
        // failure again.
        if (n < out.size() && std::ferror(f_)) {
            const int e = errno != 0 ? errno : EIO;
            std::clearerr(f_);
            return base::fail(errno_text(e));
        }
        return n;
    }

    // Returns the new position counted from the start, whichever origin was used. A seek by 0 from
    // Current is therefore the way to ask for the position, as size_proc does.
    base::Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) override {
        const int whence = from == SeekFrom::Start     ? SEEK_SET
                           : from == SeekFrom::Current ? SEEK_CUR
                                                       : SEEK_END;
        if (::fseeko(f_, static_cast<off_t>(offset), whence) != 0)
            return base::fail(errno_text(errno));
        const off_t at = ::ftello(f_);
        if (at < 0) return base::fail(errno_text(errno));
        return static_cast<std::uint64_t>(at);
    }

  private:
    std::FILE* f_;
    std::vector<std::uint8_t> buffer_;
};

// Reads from bytes it doesn't own: the memory behind the span must stay alive and unchanged for as
// long as the source is used.
class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // A position at or past the end reads 0 bytes, which callers take as the end of input. The
    // test comes first so that the subtraction below can't wrap.
    base::Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (pos_ >= bytes_.size()) return std::size_t{0};
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - pos_));
        std::memcpy(out.data(), bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

    // Positions past the end are accepted, and the next read then gives 0 bytes. Positions before
    // the start are refused.
    base::Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) override {
        const std::int64_t base = from == SeekFrom::Start ? 0
                                  : from == SeekFrom::Current
                                      ? static_cast<std::int64_t>(pos_)
                                      : static_cast<std::int64_t>(bytes_.size());
        // Both ways out of range are caught before the sum is stored. With 10 bytes and a position
        // of 4, an offset of -5 from Current gives -1 and fails with EINVAL, leaving the position
        // at 4. The second test is written as a subtraction so that a large positive offset can't
        // overflow the signed sum.
        if ((offset < 0 && base + offset < 0) ||
            (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
            return base::fail(errno_text(EINVAL));
        pos_ = static_cast<std::uint64_t>(base + offset);
        return pos_;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

// A tag's values as libtiff hands them over, by class.
struct TagData {
    // Says which one of the four members below holds the values; the others stay empty. The tag_*
    // readers look at this before touching a list.
    enum class Type : std::uint8_t { Unsigned, Signed, Real, Ascii };
    Type type = Type::Unsigned;
    std::vector<std::uint64_t> u;
    std::vector<std::int64_t> i;
    std::vector<double> r;
    std::string text;
};

// Rationals count as real because libtiff hands them over already divided, as float or double, and
// not as pairs of integers.
bool is_real(TIFFDataType t) {
    return t == TIFF_FLOAT || t == TIFF_DOUBLE || t == TIFF_RATIONAL || t == TIFF_SRATIONAL;
}
bool is_signed(TIFFDataType t) {
    return t == TIFF_SBYTE || t == TIFF_SSHORT || t == TIFF_SLONG || t == TIFF_SLONG8;
}

// Reads `count` elements of `size` bytes at `p` into `out` by the class of
// the field type.
void decode_elements(const void* p, std::uint64_t count, int size, TIFFDataType type,
                     TagData& out) {
    const auto* b = static_cast<const unsigned char*>(p);
    // The count may take in the terminating NUL or text after it, so the string is cut at the
    // first NUL: "ab\0c" with a count of 4 becomes "ab".
    if (type == TIFF_ASCII) {
        out.type = TagData::Type::Ascii;
        out.text.assign(reinterpret_cast<const char*>(b), static_cast<std::size_t>(count));
        const auto nul = out.text.find('\0');
        if (nul != std::string::npos) out.text.resize(nul);
        return;
    }
    if (is_real(type)) {
        out.type = TagData::Type::Real;
        out.r.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t k = 0; k < count; ++k) {
            // The width in memory decides between float and double, not the field type: a rational
            // takes 8 bytes in a file but may be held by libtiff as a 4-byte float.
            if (size == 4) {
                float f;
                // memcpy is used here and below since nothing about `p` promises the alignment
                // that a typed read would need.
                std::memcpy(&f, b + k * 4, 4);
                out.r.push_back(f);
            } else {
                double d;
                std::memcpy(&d, b + k * 8, 8);
                out.r.push_back(d);
            }
        }
        return;
    }
    const bool sig = is_signed(type);
    out.type = sig ? TagData::Type::Signed : TagData::Type::Unsigned;
    if (sig)
        out.i.reserve(static_cast<std::size_t>(count));
    else
        out.u.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t k = 0; k < count; ++k) {
        const unsigned char* e = b + k * static_cast<std::uint64_t>(size);
        std::uint64_t u = 0;
        std::int64_t s = 0;
        // Each width fills both the unsigned and the signed reading of the same bits, and `sig`
        // picks one below. The byte 0xFF gives u = 255 and s = -1. The narrow signed cast is what
        // extends the sign; casting `u` straight to 64 bits would give 255 for both.
        switch (size) {
            case 1:
                u = e[0];
                s = static_cast<std::int8_t>(e[0]);
                break;
            case 2: {
                std::uint16_t v;
                std::memcpy(&v, e, 2);
                u = v;
                s = static_cast<std::int16_t>(v);
                break;
            }
            case 4: {
                std::uint32_t v;
                std::memcpy(&v, e, 4);
                u = v;
                s = static_cast<std::int32_t>(v);
                break;
            }
            default: {
                std::uint64_t v;
                std::memcpy(&v, e, 8);
                u = v;
                s = static_cast<std::int64_t>(v);
                break;
            }
        }
        if (sig)
            out.i.push_back(s);
        else
            out.u.push_back(u);
    }
}

// Bytes per sample of a kind. chunk() turns byte counts into element counts with it, so it must
// agree with the element type that the variant holds for that kind.
std::size_t kind_size(ChunkSamples::Kind k) {
    switch (k) {
        case ChunkSamples::U8:
        case ChunkSamples::I8:
            return 1;
        case ChunkSamples::U16:
        case ChunkSamples::I16:
        case ChunkSamples::F16:
            return 2;
        case ChunkSamples::U32:
        case ChunkSamples::I32:
        case ChunkSamples::F32:
            return 4;
        default:
            return 8;
    }
}

// Calls f(std::integral_constant<size_t, k>) so that the variant
// alternative of a kind can be named by index (U16 and F16 share a type).
template <class F, std::size_t... I>
void with_kind_impl(std::size_t k, F&& f, std::index_sequence<I...>) {
    ((k == I ? (f(std::integral_constant<std::size_t, I>{}), 0) : 0), ...);
}
// Runs `f` for the one index equal to `k`, which turns a value known at run time into a
// compile-time constant. When `k` is outside the variant's alternatives, `f` isn't called at all.
template <class F>
void with_kind(std::size_t k, F&& f) {
    with_kind_impl(k, std::forward<F>(f),
                   std::make_index_sequence<std::variant_size_v<ChunkSamples::Variant>>{});
}

}  // namespace

// The kind's number is used as the variant's index, so the order of Kind and of the variant's
// alternatives must stay the same. The list starts with `n` zero samples, ready to be decoded
// into.
ChunkSamples ChunkSamples::make(Kind k, std::size_t n) {
    ChunkSamples s;
    with_kind(k, [&](auto index) { s.v.emplace<decltype(index)::value>(n); });
    return s;
}

std::size_t ChunkSamples::size() const {
    return std::visit([](const auto& v) { return v.size(); }, v);
}

std::string ColorType::text() const {
    // Indexed by the number of the kind, so the names must keep the order of ColorType::Kind. RGB
    // with 8 bits gives "RGB(8)".
    static constexpr const char* names[] = {"Gray", "RGB",       "Palette", "GrayA",
                                            "RGBA", "CMYK",      "CMYKA",   "YCbCr",
                                            "Lab",  "Multiband", "Other"};
    return std::string(names[static_cast<std::size_t>(kind)]) + "(" + std::to_string(bits) + ")";
}

// Opens in binary mode, and the source returned owns the stream and closes it. errno is read
// straight after fopen, before another call can change it.
base::Result<std::unique_ptr<ByteSource>> open_file_source(const std::string& path,
                                                           std::size_t buffer_bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return base::fail(errno_text(errno));
    return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(f, buffer_bytes));
}

std::unique_ptr<ByteSource> memory_source(std::span<const std::uint8_t> bytes) {
    return std::make_unique<MemorySource>(bytes);
}

// Formats are those of the TIFF SampleFormat tag: 1 unsigned, 2 signed, 3 floating point and 4
// undefined, which is read as unsigned. Unsigned widths from 1 to 8 bits share U8, since chunk()
// unpacks the narrow ones to a byte each. Signed samples below 8 bits and widths such as 12 are
// refused, so code after this check may rely on a width of 1 to 8, 16, 32 or 64.
base::Result<ChunkSamples::Kind> sample_kind_for(std::uint16_t format, std::uint16_t bits) {
    if (format == 1 || format == 4) {
        if (bits >= 1 && bits <= 8) return ChunkSamples::U8;
        if (bits == 16) return ChunkSamples::U16;
        if (bits == 32) return ChunkSamples::U32;
        if (bits == 64) return ChunkSamples::U64;
    } else if (format == 2) {
        if (bits == 8) return ChunkSamples::I8;
        if (bits == 16) return ChunkSamples::I16;
        if (bits == 32) return ChunkSamples::I32;
        if (bits == 64) return ChunkSamples::I64;
    } else if (format == 3) {
        if (bits == 16) return ChunkSamples::F16;
        if (bits == 32) return ChunkSamples::F32;
        if (bits == 64) return ChunkSamples::F64;
    }
    return base::fail(std::to_string(bits) + "-bit samples of format " + std::to_string(format) +
                      " aren't supported");
}

// State behind one Decoder. libtiff keeps the address of this object as its client handle and as
// the user pointer of its message handlers, so it must not move in memory; it lives behind a
// unique_ptr, and moving a Decoder moves only that pointer.
struct Decoder::Impl {
    std::unique_ptr<ByteSource> source;
    DecoderLimits limits;
    TIFF* tif = nullptr;
    std::string error;     // first libtiff error of the current operation
    std::string io_error;  // first input failure of the current operation

    // The handle is closed in the destructor's body, while `source` and the error strings that
    // libtiff's callbacks may use are still alive.
    ~Impl() {
        if (tif != nullptr) TIFFClose(tif);
    }

    // Has to run before an operation whose failure text will be reported: both strings keep their
    // first message, so one left from an earlier operation would otherwise be given as the cause.
    void begin() {
        error.clear();
        io_error.clear();
    }
    // An input error comes before libtiff's own, because libtiff's message then only describes the
    // result, such as a short read. The fallback serves when neither was recorded.
    std::string failure(const std::string& fallback) const {
        if (!io_error.empty()) return io_error;
        if (!error.empty()) return error;
        return fallback;
    }

    // libtiff client procedures.
    static tmsize_t read_proc(thandle_t h, void* buf, tmsize_t size) {
        auto* self = static_cast<Impl*>(h);
        if (size <= 0) return 0;
        auto* out = static_cast<std::uint8_t*>(buf);
        std::size_t done = 0;
        const auto want = static_cast<std::size_t>(size);
        // A source may give fewer bytes than asked without being at its end, so reads go on until
        // the request is filled or a read gives 0.
        while (done < want) {
            auto got = self->source->read(std::span<std::uint8_t>(out + done, want - done));
            if (!got) {
                // A failed read is handed to the library as a short one: some
                // of its readers add a -1 to their fill count and write before
                // their buffer. The error itself is kept for the message.
                if (self->io_error.empty()) self->io_error = got.error();
                return static_cast<tmsize_t>(done);
            }
            if (*got == 0) break;
            done += *got;
        }
        return static_cast<tmsize_t>(done);
    }
    // The handle is opened for reading only, so a write is answered with failure.
    static tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t seek_proc(thandle_t h, toff_t off, int whence) {
        auto* self = static_cast<Impl*>(h);
        const SeekFrom from = whence == SEEK_SET   ? SeekFrom::Start
                              : whence == SEEK_CUR ? SeekFrom::Current
                                                   : SeekFrom::End;
        // An absolute offset above the signed 64-bit range would turn negative in the cast below.
        // For the other origins the cast is wanted: a negative offset arrives wrapped in the
        // unsigned type and becomes negative again.
        if (whence == SEEK_SET &&
            off > static_cast<toff_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<toff_t>(-1);
        auto at = self->source->seek(from, static_cast<std::int64_t>(off));
        if (!at) {
            if (self->io_error.empty()) self->io_error = at.error();
            return static_cast<toff_t>(-1);
        }
        return *at;
    }
    // Nothing is closed here, because the source belongs to Impl and is released with it after
    // TIFFClose.
    static int close_proc(thandle_t) { return 0; }
    static toff_t size_proc(thandle_t h) {
        auto* self = static_cast<Impl*>(h);
        // The size is found by going to the end, so the position is noted first and put back
        // afterwards; libtiff would otherwise go on reading from the wrong place. A failure is
        // reported as size 0.
        auto here = self->source->seek(SeekFrom::Current, 0);
        if (!here) return 0;
        auto end = self->source->seek(SeekFrom::End, 0);
        (void)self->source->seek(SeekFrom::Start, static_cast<std::int64_t>(*here));
        return end ? *end : 0;
    }
    // Returning 0 tells libtiff that mapping isn't available, so it uses read_proc.
    static int map_proc(thandle_t, void**, toff_t*) { return 0; }
    static void unmap_proc(thandle_t, void*, toff_t) {}
    static int error_handler(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
        auto* self = static_cast<Impl*>(user);
        // Later messages are often consequences of the first, so only the first is kept. Text
        // beyond 511 characters is cut off. Returning 1 marks the message as handled, which keeps
        // libtiff from also passing it to its global handler.
        if (self->error.empty()) {
            char buf[512];
            std::vsnprintf(buf, sizeof buf, fmt, ap);
            self->error = buf;
        }
        return 1;
    }
    static int warning_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    // After every move to a directory: JPEG-compressed YCbCr comes out RGB.
    void after_directory() {
        std::uint16_t compression = 0, photometric = 0;
        if (TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression) &&
            compression == COMPRESSION_JPEG &&
            TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) &&
            photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }

    // Gives the file's value or the default that the TIFF standard sets for the tag, and 0 if
    // libtiff has neither.
    std::uint16_t u16_defaulted(ttag_t tag) const {
        std::uint16_t v = 0;
        TIFFGetFieldDefaulted(tif, tag, &v);
        return v;
    }
    // Never 0, so row lengths in chunk() and repeated lists in read_tag() have at least one
    // sample.
    std::uint16_t samples_per_pixel() const {
        return std::max<std::uint16_t>(u16_defaulted(TIFFTAG_SAMPLESPERPIXEL), 1);
    }
    std::uint16_t bits() const { return u16_defaulted(TIFFTAG_BITSPERSAMPLE); }
    // Takes 0 as 1, unsigned integers, which is the standard's default.
    std::uint16_t sample_format() const {
        std::uint16_t f = u16_defaulted(TIFFTAG_SAMPLEFORMAT);
        return f == 0 ? 1 : f;
    }
    bool planar() const { return u16_defaulted(TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE; }

    std::optional<TagData> read_tag(std::uint16_t tag) const;
    base::Result<ChunkSamples> chunk(std::uint64_t n);
};

// Reads one tag of the current directory, or nothing if it is absent, over the limit or of a shape
// not handled. TIFFGetField takes untyped pointers and writes through them, so each group of cases
// must pass exactly the types libtiff uses for its tags; a tag put in the wrong group would have
// memory of the wrong size written. Tags without a case go by libtiff's field description at the
// end.
std::optional<TagData> Decoder::Impl::read_tag(std::uint16_t tag) const {
    TagData out;
    const std::uint16_t spp = samples_per_pixel();
    // Written as a division so that count times size can't overflow. With a limit of 1000 bytes
    // and 8-byte values, 125 values fit and 126 don't.
    const auto fits = [&](std::uint64_t count, std::uint64_t size) {
        return size == 0 || count <= limits.max_tag_bytes / size;
    };
    // Numbers are held as 8-byte values whatever their stored width, so the
    // limit is checked at that width: a list of short numbers within the
    // limit as stored could otherwise take several times it once read.
    constexpr std::uint64_t kHeldWidth = 8;
    switch (tag) {
        case TIFFTAG_IMAGEWIDTH:
        case TIFFTAG_IMAGELENGTH:
        case TIFFTAG_TILEWIDTH:
        case TIFFTAG_TILELENGTH:
        case TIFFTAG_ROWSPERSTRIP:
        case TIFFTAG_IMAGEDEPTH:
        case TIFFTAG_TILEDEPTH: {
            std::uint32_t v = 0;
            if (!TIFFGetField(tif, tag, &v)) return std::nullopt;
            out.u.push_back(v);
            return out;
        }
        case TIFFTAG_BITSPERSAMPLE:
        case TIFFTAG_SAMPLEFORMAT: {
            // libtiff keeps one value for every sample (it refuses files
            // whose samples differ), so the list repeats it.
            std::uint16_t v = 0;
            if (!TIFFGetField(tif, tag, &v)) return std::nullopt;
            out.u.assign(spp, v);
            return out;
        }
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_STRIPBYTECOUNTS:
        case TIFFTAG_TILEOFFSETS:
        case TIFFTAG_TILEBYTECOUNTS: {
            const bool tile_tag = tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_TILEBYTECOUNTS;
            // libtiff keeps strip and tile lists in the same place, so a tile tag asked of a
            // stripped image would return the strips' numbers. Such a mismatch is answered as an
            // absent tag.
            if (tile_tag != (TIFFIsTiled(tif) != 0)) return std::nullopt;
            const std::uint64_t count = tile_tag ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
            // The loop below counts in 32 bits, as libtiff's getters do; a count above that range
            // would never be reached and the loop wouldn't end.
            if (!fits(count, kHeldWidth) || count > std::numeric_limits<std::uint32_t>::max())
                return std::nullopt;
            // Entry by entry through the getters, which check each number
            // against the list libtiff actually holds.
            const bool offsets = tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS;
            out.u.reserve(static_cast<std::size_t>(count));
            for (std::uint32_t k = 0; k < count; ++k) {
                int err = 0;
                const std::uint64_t v = offsets ? TIFFGetStrileOffsetWithErr(tif, k, &err)
                                                : TIFFGetStrileByteCountWithErr(tif, k, &err);
                if (err != 0) return std::nullopt;
                out.u.push_back(v);
            }
            return out;
        }
        case TIFFTAG_COLORMAP: {
            std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            const std::uint16_t bps = bits();
            // The width is checked before the shift below. It also bounds the result in place of
            // `fits`: at most 3 x 65536 values.
            if (bps > 16 || !TIFFGetField(tif, tag, &r, &g, &b) || r == nullptr || g == nullptr ||
                b == nullptr)
                return std::nullopt;
            // Each table has one entry per possible index. With 8 bits that is 256, and the list
            // holds 768 values: all the reds, then the greens, then the blues.
            const std::size_t n = std::size_t{1} << bps;
            out.u.reserve(3 * n);
            for (const std::uint16_t* plane : {r, g, b})
                out.u.insert(out.u.end(), plane, plane + n);
            return out;
        }
        case TIFFTAG_EXTRASAMPLES: {
            std::uint16_t count = 0;
            std::uint16_t* p = nullptr;
            if (!TIFFGetField(tif, tag, &count, &p) || (count > 0 && p == nullptr))
                return std::nullopt;
            out.u.assign(p, p + count);
            return out;
        }
        case TIFFTAG_YCBCRSUBSAMPLING:
        case TIFFTAG_PAGENUMBER:
        case TIFFTAG_HALFTONEHINTS:
        case TIFFTAG_DOTRANGE: {
            std::uint16_t a = 0, b = 0;
            if (!TIFFGetField(tif, tag, &a, &b)) return std::nullopt;
            out.u = {a, b};
            return out;
        }
        case TIFFTAG_XRESOLUTION:
        case TIFFTAG_YRESOLUTION:
        case TIFFTAG_XPOSITION:
        case TIFFTAG_YPOSITION: {
            float v = 0;
            if (!TIFFGetField(tif, tag, &v)) return std::nullopt;
            out.type = TagData::Type::Real;
            out.r.push_back(v);
            return out;
        }
        case TIFFTAG_SMINSAMPLEVALUE:
        case TIFFTAG_SMAXSAMPLEVALUE: {
            double v = 0;
            if (!TIFFGetField(tif, tag, &v)) return std::nullopt;
            out.type = TagData::Type::Real;
            out.r.push_back(v);
            return out;
        }
        // libtiff hands these over in shapes the generic path below cannot
        // take: TransferFunction as one to three tables, InkNames as a bare
        // text pointer though its field says it passes a count (asking for
        // a count would overwrite it with the pointer).
        case TIFFTAG_TRANSFERFUNCTION:
        case TIFFTAG_INKNAMES:
            return std::nullopt;
        default:
            break;
    }

    // Any other tag, known or anonymous, by what libtiff says of its field.
    const TIFFField* f = TIFFFindField(tif, tag, TIFF_ANY);
    if (f == nullptr) return std::nullopt;
    // A field made for a tag of an unknown type carries a number outside
    // the enumeration: such tags are never read.
    const int type_code = TIFFFieldDataType(f);
    if (type_code < TIFF_BYTE || type_code > TIFF_IFD8) return std::nullopt;
    const auto type = static_cast<TIFFDataType>(type_code);
    // This is the width of an element in libtiff's memory, which may differ from the width in the
    // file. decode_elements steps through the data by it, so widths it can't read are refused
    // here; text is taken as bytes.
    int size = TIFFFieldSetGetSize(f);
    if (type == TIFF_ASCII) size = 1;
    if (size != 1 && size != 2 && size != 4 && size != 8) return std::nullopt;
    if (TIFFFieldPassCount(f)) {
        void* data = nullptr;
        std::uint64_t count = 0;
        // The count is written through a pointer, so the variable has to have the width that the
        // field declares, 4 or 2 bytes.
        if (TIFFFieldSetGetCountSize(f) == 4) {
            std::uint32_t c = 0;
            if (!TIFFGetField(tif, tag, &c, &data)) return std::nullopt;
            count = c;
        } else {
            std::uint16_t c = 0;
            if (!TIFFGetField(tif, tag, &c, &data)) return std::nullopt;
            count = c;
        }
        if (count > 0 && data == nullptr) return std::nullopt;
        // The limit is checked on the count before anything is copied: text at a byte per
        // character, numbers at the 8 bytes each takes in TagData.
        if (!fits(count, type == TIFF_ASCII ? 1 : kHeldWidth)) return std::nullopt;
        decode_elements(data, count, size, type, out);
        return out;
    }
    if (type == TIFF_ASCII) {
        char* s = nullptr;
        if (!TIFFGetField(tif, tag, &s) || s == nullptr) return std::nullopt;
        out.type = TagData::Type::Ascii;
        out.text = s;
        if (!fits(out.text.size(), 1)) return std::nullopt;
        return out;
    }
    const int read_count = TIFFFieldReadCount(f);
    if (read_count == 1) {
        // A single value is written straight into the caller's memory. The zeroed buffer is larger
        // than the widest element accepted above, 8 bytes, and aligned for it.
        alignas(8) unsigned char buf[16] = {};
        if (!TIFFGetField(tif, tag, buf)) return std::nullopt;
        decode_elements(buf, 1, size, type, out);
        return out;
    }
    // For a fixed count above one libtiff gives a pointer to its own array, which is copied into
    // `out`. The variable counts, which libtiff marks with negative numbers, fall through to the
    // last line and give nothing.
    if (read_count > 1) {
        void* p = nullptr;
        if (!TIFFGetField(tif, tag, &p) || p == nullptr) return std::nullopt;
        decode_elements(p, static_cast<std::uint64_t>(read_count), size, type, out);
        return out;
    }
    return std::nullopt;
}

namespace {

// Sub-byte samples of one decoded chunk unpacked one per value; rows of
// `row_values` values each start on a byte boundary.
ChunkSamples unpack_sub_byte(const std::vector<std::uint8_t>& raw, std::uint16_t bits,
                             std::uint64_t row_values) {
    // Rows are padded to whole bytes: 10 values of 1 bit take (10 + 7) / 8 = 2 bytes, the last 6
    // bits unused. An incomplete row at the end of `raw` is left out of the result.
    const std::uint64_t row_bytes = (row_values * bits + 7) / 8;
    const std::uint64_t rows = row_bytes == 0 ? 0 : raw.size() / row_bytes;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(rows * row_values));
    // Needs `bits` from 1 to 7, which chunk() ensures by taking this path only after
    // sample_kind_for has accepted the width.
    const unsigned mask = (1u << bits) - 1;
    std::size_t o = 0;
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = raw.data() + r * row_bytes;
        for (std::uint64_t k = 0; k < row_values; ++k) {
            const std::uint64_t bit = k * bits;
            // A sample may straddle two bytes when bits do not divide 8.
            unsigned word = static_cast<unsigned>(row[bit / 8]) << 8;
            if (bit / 8 + 1 < row_bytes) word |= row[bit / 8 + 1];
            // The sample is cut out of a 16-bit window whose high byte is the one it starts in.
            // With 6 bits and k = 1, it starts at bit 6 of byte 0, so the shift is 16 - 6 - 6 = 4
            // and the mask 63 keeps 2 bits of byte 0 and 4 bits of byte 1. At the last byte of a
            // row the low half stays 0, so nothing is read from the next row.
            const unsigned shift = 16 - static_cast<unsigned>(bit % 8) - bits;
            out[o++] = static_cast<std::uint8_t>((word >> shift) & mask);
        }
    }
    ChunkSamples s;
    s.v.emplace<ChunkSamples::U8>(std::move(out));
    return s;
}

}  // namespace

// Decodes chunk `n` of the current directory, a tile or a strip. The checks run from cheap to
// costly: the number, the sample type and the sizes are settled before a buffer is allocated. With
// separate planes the numbers run on through the planes, and a chunk holds samples of one plane.
base::Result<ChunkSamples> Decoder::Impl::chunk(std::uint64_t n) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint64_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (n >= count) return base::fail("chunk " + std::to_string(n) + " doesn't exist");
    const std::uint16_t b = bits();
    auto kind = sample_kind_for(sample_format(), b);
    if (!kind) return base::fail(kind.error());
    begin();
    const std::uint64_t size = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    if (size == 0) return base::fail(failure("a chunk has no size"));
    if (size > limits.max_decoded || size > limits.max_intermediate)
        return base::fail("a chunk is too large to decode");
    std::uint32_t cw = 0;
    if (tiled)
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &cw);
    else
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &cw);
    // Values in one row of the chunk. A tile's row is as wide as the tile, even where it reaches
    // past the image's edge. With separate planes each pixel gives one value, else one for each
    // sample.
    const std::uint64_t row_values =
        static_cast<std::uint64_t>(cw) * (planar() ? 1 : samples_per_pixel());
    if (b < 8) {
        // Unpacked, every sample takes a byte.
        const std::uint64_t row_bytes = (row_values * b + 7) / 8;
        // Unpacking can grow a chunk up to eightfold, so the limit is checked on the result too.
        // At 1 bit and 1000 values a row, a row takes 125 bytes; 1250 bytes are 10 rows, which
        // pass if max_decoded / 1000 is at least 10. Dividing on both sides avoids an overflowing
        // product.
        if (row_bytes == 0 ||
            size / row_bytes > limits.max_decoded / std::max<std::uint64_t>(row_values, 1))
            return base::fail("a chunk is too large to decode");
    }
    const auto chunk_no = static_cast<std::uint32_t>(n);
    const auto decode_into = [&](void* buf) {
        return tiled ? TIFFReadEncodedTile(tif, chunk_no, buf, static_cast<tmsize_t>(size))
                     : TIFFReadEncodedStrip(tif, chunk_no, buf, static_cast<tmsize_t>(size));
    };
    if (b < 8) {
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(size));
        const tmsize_t got = decode_into(raw.data());
        if (got < 0)
            return base::fail(failure("chunk " + std::to_string(n) + " couldn't be decoded"));
        // libtiff may return fewer bytes than the full chunk size, as for a last strip with fewer
        // rows. Trimming to that count keeps rows that weren't decoded out of the result.
        raw.resize(static_cast<std::size_t>(got));
        return unpack_sub_byte(raw, b, row_values);
    }
    // Decoded straight into the typed list (libtiff leaves the samples in
    // the machine's byte order): no second copy of the chunk.
    const std::size_t es = kind_size(*kind);
    // Rounded up so that the list has room for all `size` bytes libtiff may write: 7 bytes of
    // 2-byte samples need 4 elements, where plain division would give 3.
    ChunkSamples out = ChunkSamples::make(*kind, static_cast<std::size_t>((size + es - 1) / es));
    tmsize_t got = -1;
    std::visit([&](auto& v) { got = decode_into(v.data()); }, out.v);
    if (got < 0) return base::fail(failure("chunk " + std::to_string(n) + " couldn't be decoded"));
    // `got` counts bytes, the list counts samples. The zeros that make() put after the decoded
    // part are dropped here.
    std::visit([&](auto& v) { v.resize(static_cast<std::size_t>(got) / es); }, out.v);
    return out;
}

// The constructor, moves and destructor are defined here, where Impl is complete, as unique_ptr
// needs that to delete it. A Decoder that has been moved from has no Impl, and the other methods
// must not be called on it.
Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

// Takes ownership of the source and leaves the decoder on the first directory. When any step
// fails, `impl` goes out of scope and releases the source, and the handle if there is one.
base::Result<Decoder> Decoder::open(std::unique_ptr<ByteSource> source,
                                    const DecoderLimits& limits) {
    auto impl = std::make_unique<Impl>();
    impl->source = std::move(source);
    impl->limits = limits;
    if (!impl->source) return base::fail("no input");
    if (auto at = impl->source->seek(SeekFrom::Start, 0); !at) return base::fail(at.error());
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (opts == nullptr) return base::fail("out of memory");
    // libtiff has one cap per allocation for both tag data and chunk buffers, so it gets the
    // larger of the two limits. The separate limits are then checked in read_tag() and chunk().
    // The value is held to the range of tmsize_t, since a larger one would turn negative in the
    // cast.
    const std::uint64_t cap = std::max(limits.max_intermediate, limits.max_tag_bytes);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(std::min<std::uint64_t>(
                                                  cap, std::numeric_limits<tmsize_t>::max())));
    TIFFOpenOptionsSetErrorHandlerExtR(opts, &Impl::error_handler, impl.get());
    TIFFOpenOptionsSetWarningHandlerExtR(opts, &Impl::warning_handler, impl.get());
    // "m": never map the input; libtiff reads everything through our
    // procedures. "D": a directory's chunk lists are read when first used,
    // not on every move to the directory. (Reading them entry by entry, "O",
    // reads whole pages around an entry, past the bytes a kept-ranges source
    // holds.)
    impl->tif = TIFFClientOpenExt("input", "rmD", impl.get(), &Impl::read_proc, &Impl::write_proc,
                                  &Impl::seek_proc, &Impl::close_proc, &Impl::size_proc,
                                  &Impl::map_proc, &Impl::unmap_proc, opts);
    // The options are only needed during the open call, and are freed whether it worked or not.
    // The handlers' user pointer stays in use, so `impl` must outlive the handle.
    TIFFOpenOptionsFree(opts);
    if (impl->tif == nullptr) return base::fail(impl->failure("not a TIFF file"));
    impl->after_directory();
    return Decoder(std::move(impl));
}

std::uint64_t Decoder::image_index() const {
    return TIFFCurrentDirectory(impl_->tif);
}

// Images are numbered from 0. Sizes, tags and chunk numbers read afterwards are those of the new
// directory, so values kept from the previous one no longer apply.
base::Result<void> Decoder::seek_image(std::uint64_t index) {
    impl_->begin();
    // Checked before the cast to tdir_t, which would otherwise wrap a large index round to some
    // other, existing image.
    if (index >= std::numeric_limits<tdir_t>::max())
        return base::fail("no image " + std::to_string(index));
    if (!TIFFSetDirectory(impl_->tif, static_cast<tdir_t>(index)))
        return base::fail(impl_->failure("no image " + std::to_string(index)));
    impl_->after_directory();
    return {};
}

// Fails after the last image as well as on a damaged directory. The text is "no more images" only
// if neither libtiff nor the source recorded an error.
base::Result<void> Decoder::next_image() {
    impl_->begin();
    if (!TIFFReadDirectory(impl_->tif)) return base::fail(impl_->failure("no more images"));
    impl_->after_directory();
    return {};
}

bool Decoder::little_endian() const {
    return TIFFIsBigEndian(impl_->tif) == 0;
}
bool Decoder::big_tiff() const {
    return TIFFIsBigTIFF(impl_->tif) != 0;
}

// Gives 0 when the directory has no width; height() does the same for its tag.
std::uint32_t Decoder::width() const {
    std::uint32_t v = 0;
    TIFFGetField(impl_->tif, TIFFTAG_IMAGEWIDTH, &v);
    return v;
}

std::uint32_t Decoder::height() const {
    std::uint32_t v = 0;
    TIFFGetField(impl_->tif, TIFFTAG_IMAGELENGTH, &v);
    return v;
}

// Classification, from PhotometricInterpretation (P), SamplesPerPixel (n)
// and the first ExtraSamples value:
//   P 0 or 1: n 1 Gray; n 2 with an alpha extra sample (1 or 2) GrayA;
//             else Multiband(n).
//   P 2:      n 3 RGB; n 4 with an alpha extra sample RGBA; else Multiband(n).
//   P 3:      n 1 Palette; else Multiband(n).
//   P 5:      n 4 CMYK; n 5 CMYKA; else Multiband(n).
//   P 6:      n 3 YCbCr; else Other.
//   P 8, 9, 10 (CIE, ICC, ITU Lab): Lab.
//   anything else: Multiband(n).
// `bits` is BitsPerSample (one value for all samples).
base::Result<ColorType> Decoder::color_type() const {
    TIFF* tif = impl_->tif;
    std::uint16_t photometric = 0;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return base::fail("the image has no colour interpretation");
    ColorType c;
    c.samples = impl_->samples_per_pixel();
    c.bits = impl_->bits();
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    // The order of the tests matters: `extra` is looked at only once libtiff has filled it and the
    // count isn't 0. The array belongs to libtiff and isn't freed here.
    const bool alpha = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) &&
                       extra_count > 0 && extra != nullptr &&
                       (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    using K = ColorType::Kind;
    const std::uint16_t n = c.samples;
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            c.kind = n == 1 ? K::Gray : (n == 2 && alpha) ? K::GrayA : K::Multiband;
            break;
        case PHOTOMETRIC_RGB:
            c.kind = n == 3 ? K::RGB : (n == 4 && alpha) ? K::RGBA : K::Multiband;
            break;
        case PHOTOMETRIC_PALETTE:
            c.kind = n == 1 ? K::Palette : K::Multiband;
            break;
        case PHOTOMETRIC_SEPARATED:
            c.kind = n == 4 ? K::CMYK : n == 5 ? K::CMYKA : K::Multiband;
            break;
        case PHOTOMETRIC_YCBCR:
            c.kind = n == 3 ? K::YCbCr : K::Other;
            break;
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            c.kind = K::Lab;
            break;
        default:
            c.kind = K::Multiband;
            break;
    }
    return c;
}

// All or nothing: one value outside 0 to 65535 makes the whole tag absent, so a caller never gets
// a shortened or wrapped list. Real numbers and text aren't converted.
std::optional<std::vector<std::uint16_t>> Decoder::tag_u16s(std::uint16_t tag) const {
    auto d = impl_->read_tag(tag);
    if (!d) return std::nullopt;
    std::vector<std::uint16_t> out;
    out.reserve(d->type == TagData::Type::Unsigned ? d->u.size() : d->i.size());
    if (d->type == TagData::Type::Unsigned) {
        for (std::uint64_t v : d->u) {
            if (v > 0xFFFF) return std::nullopt;
            out.push_back(static_cast<std::uint16_t>(v));
        }
    } else if (d->type == TagData::Type::Signed) {
        for (std::int64_t v : d->i) {
            if (v < 0 || v > 0xFFFF) return std::nullopt;
            out.push_back(static_cast<std::uint16_t>(v));
        }
    } else {
        return std::nullopt;
    }
    return out;
}

// Unsigned values are moved out without a copy. Signed ones are accepted if none is negative; a
// single -1 makes the tag absent.
std::optional<std::vector<std::uint64_t>> Decoder::tag_u64s(std::uint16_t tag) const {
    auto d = impl_->read_tag(tag);
    if (!d) return std::nullopt;
    if (d->type == TagData::Type::Unsigned) return std::move(d->u);
    if (d->type != TagData::Type::Signed) return std::nullopt;
    std::vector<std::uint64_t> out;
    for (std::int64_t v : d->i) {
        if (v < 0) return std::nullopt;
        out.push_back(static_cast<std::uint64_t>(v));
    }
    return out;
}

// Takes integer tags as well as real ones. Integers beyond 2^53 may be rounded, as a double can't
// hold each of them exactly; tag_u64s keeps them exact.
std::optional<std::vector<double>> Decoder::tag_f64s(std::uint16_t tag) const {
    auto d = impl_->read_tag(tag);
    if (!d) return std::nullopt;
    switch (d->type) {
        case TagData::Type::Real:
            return std::move(d->r);
        case TagData::Type::Unsigned:
            return std::vector<double>(d->u.begin(), d->u.end());
        case TagData::Type::Signed:
            return std::vector<double>(d->i.begin(), d->i.end());
        default:
            return std::nullopt;
    }
}

std::optional<std::string> Decoder::tag_ascii(std::uint16_t tag) const {
    auto d = impl_->read_tag(tag);
    if (!d || d->type != TagData::Type::Ascii) return std::nullopt;
    return std::move(d->text);
}

base::Result<ChunkSamples> Decoder::read_chunk(std::uint64_t n) {
    return impl_->chunk(n);
}

// Offset and byte count of a chunk as stored in the file, without decoding it. The numbers come
// from the file's lists as they are and aren't compared with the input's size, so a caller that
// reads the range must allow for an early end.
std::optional<std::pair<std::uint64_t, std::uint64_t>> Decoder::chunk_location(
    std::uint64_t n) const {
    TIFF* tif = impl_->tif;
    const std::uint64_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // The 32-bit test keeps the casts below from turning a large number into that of another
    // chunk.
    if (n >= count || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    impl_->begin();
    // libtiff checks n against its own list as well and says so in `err`.
    int err = 0;
    const std::uint64_t offset =
        TIFFGetStrileOffsetWithErr(tif, static_cast<std::uint32_t>(n), &err);
    if (err != 0) return std::nullopt;
    const std::uint64_t bytes =
        TIFFGetStrileByteCountWithErr(tif, static_cast<std::uint32_t>(n), &err);
    if (err != 0) return std::nullopt;
    return std::pair{offset, bytes};
}

const DecoderLimits& Decoder::limits() const {
    return impl_->limits;
}

// This is the same source that libtiff reads from, so the two share one position. The reference is
// valid while the decoder's state lives, also after the Decoder has been moved.
ByteSource& Decoder::input() {
    return *impl_->source;
}

// Fills the whole of `out`, joining short reads. An early end gives false and a failed read gives
// the error; in both cases the first part of `out` may already be overwritten. An empty `out`
// gives true without a read.
base::Result<bool> read_exact(ByteSource& source, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        auto n = source.read(out.subspan(got));
        if (!n) return base::fail(n.error());
        if (*n == 0) return false;
        got += *n;
    }
    return true;
}

// Builds the number byte by byte from the most significant end, so the machine's own byte order
// and the alignment of `p` don't matter. The bytes 0x34 0x12 give 0x1234 as little-endian and
// 0x3412 as big-endian. `bytes` should be at most 8, since higher bytes are shifted out; 0 gives
// 0.
std::uint64_t uint_at(const std::uint8_t* p, std::size_t bytes, bool little_endian) {
    std::uint64_t v = 0;
    if (little_endian) {
        for (std::size_t k = bytes; k-- > 0;) v = (v << 8) | p[k];
    } else {
        for (std::size_t k = 0; k < bytes; ++k) v = (v << 8) | p[k];
    }
    return v;
}

// Suits tags that hold one number. An absent tag, an empty list and a tag that tag_u64s refuses
// all give nothing, so front() is never called on an empty list.
std::optional<std::uint64_t> first_tag_value(const Decoder& decoder, std::uint16_t tag) {
    auto v = decoder.tag_u64s(tag);
    if (!v || v->empty()) return std::nullopt;
    return v->front();
}

}  // namespace orvella::data::geotiff
