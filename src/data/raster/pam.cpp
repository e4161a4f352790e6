#include "data/raster/pam.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"

namespace orvella::data {

namespace {

namespace xml = base::xml;

// Elements are matched by their plain names; a prefixed name is another element.
bool is_named(const xml::XmlElement& e, std::string_view name) {
    return e.prefix().empty() && e.name() == name;
}

std::optional<double> number_of(std::string_view text) {
    return base::parse_f64(base::text::trim(text));
}

std::optional<std::uint32_t> band_number(std::optional<std::string_view> attr) {
    if (!attr) return std::nullopt;
    const std::string_view t = base::text::trim(*attr);
    if (t.empty() || t.size() > 10 ||
        !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto n = base::parse_u64(t, false);
    if (!n || *n < 1 || *n > kMaxPamBand) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

// The eight bytes of a double, least significant first, as 16 hex digits.
std::optional<double> le_hex_double(std::string_view text) {
    text = base::text::trim(text);
    if (text.size() != 16) return std::nullopt;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const int hi = base::text::hex_digit(text[2 * i]);
        const int lo = base::text::hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bits |= std::uint64_t(hi * 16 + lo) << (8 * i);
    }
    return std::bit_cast<double>(bits);
}

// A value that its decimal text does not give exactly is also written as the
// hexadecimal of its bytes, which is taken first when it reads.
std::optional<double> nodata_of(const xml::XmlElement& e) {
    if (auto hex = e.attr("", "le_hex_equiv")) {
        if (auto v = le_hex_double(*hex)) return v;
    }
    return number_of(e.text());
}

void read_band(const xml::XmlElement& element, PamBand& band) {
    for (const xml::XmlElement& child : element.children()) {
        if (is_named(child, "Description")) {
            band.description = child.text();
        } else if (is_named(child, "NoDataValue")) {
            if (auto v = nodata_of(child)) band.nodata = v;
        } else if (is_named(child, "Metadata")) {
            // Statistics live in the default domain only.
            if (auto domain = child.attr("", "domain"); domain && !domain->empty()) continue;
            for (const xml::XmlElement& item : child.children()) {
                if (!is_named(item, "MDI")) continue;
                const auto key = item.attr("", "key");
                if (!key) continue;
                std::optional<double>* slot = nullptr;
                if (*key == "STATISTICS_MINIMUM")
                    slot = &band.minimum;
                else if (*key == "STATISTICS_MAXIMUM")
                    slot = &band.maximum;
                else if (*key == "STATISTICS_MEAN")
                    slot = &band.mean;
                else if (*key == "STATISTICS_STDDEV")
                    slot = &band.stddev;
                if (!slot) continue;
                if (auto v = number_of(item.text())) *slot = v;
            }
        }
    }
}

// Where band `number` is, or would go, in a list kept in band order.
template <class Bands>
auto band_position(Bands& bands, std::uint32_t number) {
    return std::lower_bound(bands.begin(), bands.end(), number,
                            [](const PamBand& b, std::uint32_t n) { return b.band < n; });
}

}  // namespace

const PamBand* PamDocument::band(std::uint32_t number) const {
    auto it = band_position(bands, number);
    return it != bands.end() && it->band == number ? &*it : nullptr;
}

std::optional<PamDocument> parse_pam_document(std::string_view bytes) {
    auto doc = xml::parse_tree(bytes);
    if (!doc) return std::nullopt;
    const xml::XmlElement root = doc->root();
    if (!is_named(root, "PAMDataset")) return std::nullopt;
    PamDocument out;
    for (const xml::XmlElement& element : root.children()) {
        if (!is_named(element, "PAMRasterBand")) continue;
        const auto number = band_number(element.attr("", "band"));
        if (!number) continue;
        auto it = band_position(out.bands, *number);
        if (it == out.bands.end() || it->band != *number) {
            PamBand fresh;
            fresh.band = *number;
            it = out.bands.insert(it, std::move(fresh));
        }
        read_band(element, *it);
    }
    return out;
}

namespace {

// The whole of a regular file of at most kMaxSideFileBytes bytes; none for
// anything else. The file is opened without following a link and without
// waiting on a pipe, and checked again once open.
std::optional<std::string> read_side_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return std::nullopt;  // folders, links, pipes, devices
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSideFileBytes) return std::nullopt;

    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSideFileBytes) return std::nullopt;

    // One byte of room beyond the limit tells a file that grew meanwhile.
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (bytes.size() > kMaxSideFileBytes) return std::nullopt;
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxSideFileBytes + 1));
        }
        const ::ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > kMaxSideFileBytes) return std::nullopt;
    bytes.resize(have);
    return bytes;
}

}  // namespace

std::optional<PamDocument> read_first_side_file(std::span<const std::filesystem::path> candidates) {
    for (const std::filesystem::path& candidate : candidates) {
        auto bytes = read_side_file(candidate);
        if (!bytes) continue;
        if (auto doc = parse_pam_document(*bytes)) return doc;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> side_file_candidates(const std::filesystem::path& raster_path) {
    std::filesystem::path appended = raster_path;
    appended += ".aux.xml";
    std::filesystem::path replaced = raster_path;
    replaced.replace_extension("aux.xml");
    if (replaced == appended) return {std::move(appended)};
    return {std::move(appended), std::move(replaced)};
}

}  // namespace orvella::data
