// The `logo` subcommand: the program's logo drawn into a PNG, ICO or BMP
// file, chosen by the output path's last four characters, without touching
// the session.
#include "render/logo/logo.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "data/raster/picture_write.hpp"

namespace orvella::cli {

namespace {

constexpr std::uint32_t kDefaultSize = 512;
constexpr std::int64_t kMinSize = 16;
constexpr std::int64_t kMaxSize = 1024;
constexpr std::int64_t kMaxCanvas = 2048;
constexpr std::int64_t kMaxAt = 4096;
constexpr std::string_view kNoLogo = "could not draw the logo";

enum class LogoKind { Png, Ico, Bmp };

LogoKind kind_of(std::string_view path) {
    if (path.ends_with(".ico")) return LogoKind::Ico;
    if (path.ends_with(".bmp")) return LogoKind::Bmp;
    return LogoKind::Png;
}

base::Result<std::uint32_t> size_option(const Args& args) {
    const auto value = option_value(args, "--size");
    if (!value) return kDefaultSize;
    const auto n = base::parse_u64(*value, true);
    if (!n || *n > std::numeric_limits<std::uint32_t>::max())
        return base::fail("--size " + *value + ": expected a whole number");
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*n, kMinSize, kMaxSize));
}

struct Pair {
    std::int64_t first = 0;
    std::int64_t second = 0;
};

// Two whole numbers joined by `separator`, each half trimmed.
base::Result<std::optional<Pair>> pair_option(const Args& args, std::string_view name,
                                              char separator) {
    const auto value = option_value(args, name);
    if (!value) return std::optional<Pair>();
    const auto fault = [&] {
        return base::fail(std::string(name) + " " + *value +
                          ": expected two whole numbers like 10" + separator + "20");
    };
    const std::size_t at = value->find(separator);
    if (at == std::string::npos) return fault();
    const auto first =
        base::parse_i64(base::text::trim(std::string_view(*value).substr(0, at)), true);
    const auto second =
        base::parse_i64(base::text::trim(std::string_view(*value).substr(at + 1)), true);
    if (!first || !second) return fault();
    return std::optional<Pair>(Pair{*first, *second});
}

base::Result<std::vector<std::uint8_t>> draw_bmp(const Args& args, std::uint32_t size) {
    auto canvas = pair_option(args, "--canvas", 'x');
    if (!canvas) return base::fail(std::move(canvas.error()));
    auto at = pair_option(args, "--at", ',');
    if (!at) return base::fail(std::move(at.error()));
    std::int64_t width = size;
    std::int64_t height = size;
    if (*canvas) {
        width = std::clamp<std::int64_t>((*canvas)->first, 1, kMaxCanvas);
        height = std::clamp<std::int64_t>((*canvas)->second, 1, kMaxCanvas);
    }
    std::int64_t x = (width - std::int64_t{size}) / 2;
    std::int64_t y = (height - std::int64_t{size}) / 2;
    if (*at) {
        x = (*at)->first;
        y = (*at)->second;
    }
    x = std::clamp<std::int64_t>(x, -kMaxAt, kMaxAt);
    y = std::clamp<std::int64_t>(y, -kMaxAt, kMaxAt);
    auto bytes = render::logo::write_bmp(
        size, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
        static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    if (!bytes) return base::fail(std::string(kNoLogo));
    return std::move(*bytes);
}

base::Result<std::vector<std::uint8_t>> draw_png(std::uint32_t size) {
    auto logo = render::logo::rgba(size);
    if (!logo) return base::fail(std::string(kNoLogo));
    data::picture::PngPicture picture;
    picture.width = logo->side;
    picture.height = logo->side;
    picture.channels = 4;
    picture.samples8 = std::move(logo->rgba);
    auto png = data::picture::encode_png(picture);
    if (!png) return base::fail(std::move(png.error()));
    return std::move(*png);
}

}  // namespace

base::Result<void> logo_subcommand(const Args& args, engine::Session&) {
    if (args.size() < 2 || is_option(args[1])) return base::fail("logo needs <out.png> first");
    const std::string& path = args[1];
    auto size = size_option(args);
    if (!size) return base::fail(std::move(size.error()));
    const LogoKind kind = kind_of(path);
    if (kind != LogoKind::Bmp &&
        (option_value(args, "--canvas").has_value() || option_value(args, "--at").has_value())) {
        return base::fail("--canvas and --at apply to a .bmp only");
    }
    base::Result<std::vector<std::uint8_t>> bytes = base::fail(std::string(kNoLogo));
    switch (kind) {
        case LogoKind::Ico: {
            auto ico = render::logo::write_ico();
            if (ico) bytes = std::move(*ico);
            break;
        }
        case LogoKind::Bmp:
            bytes = draw_bmp(args, *size);
            break;
        case LogoKind::Png:
            bytes = draw_png(*size);
            break;
    }
    if (!bytes) return base::fail(std::move(bytes.error()));
    const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto written = base::write_atomic(path, content);
    if (!written) {
        const base::IoError& e = written.error();
        return base::fail(path + ": " + (e.code ? e.code.message() : e.message));
    }
    return {};
}

}  // namespace orvella::cli
