#include "data/io/ground_overlays.hpp"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <system_error>
#include <tuple>

#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/io/facades.hpp"
#include "data/io/vector_io.hpp"
#include "data/raster/picture.hpp"

namespace orvella::data::io {

namespace {

// A picture beside a KML file must be smaller than this.
constexpr std::uint64_t kMaxOverlayPictureBytes = 268435456;

// The components of a picture reference that may be looked up beside the KML
// file: a relative path of ordinary names ("." passed over). None for an
// empty reference or one with "..", a root or a drive, which could reach
// files outside the KML's folder. Windows separators count as separators.
std::optional<std::vector<std::string>> relative_components(std::string_view reference) {
    if (reference.empty() || reference.front() == '/' || reference.front() == '\\')
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= reference.size()) {
        std::size_t end = reference.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = reference.size();
        const std::string_view part = reference.substr(start, end - start);
        if (part == "..") return std::nullopt;
        const bool drive =
            parts.empty() && start == 0 && part.size() == 2 && part[1] == ':' &&
            ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
        if (drive) return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

// Whether `path` is `folder` or lies below it (both without links, "." or "..").
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the empty last element of a folder written with a trailing "/"
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// The real path of an open file; none when the system does not tell it.
std::optional<std::filesystem::path> open_file_path(int fd) {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec) return std::nullopt;
    return p;
}

// The bytes of the picture a KML file names beside itself: the reference
// joined to the KML file's folder, which the resolved file (links followed)
// must still lie in, and a regular file below the size limit. None otherwise.
std::optional<std::string> picture_beside(std::string_view source, std::string_view reference) {
    if (reference.find("://") != std::string_view::npos) return std::nullopt;  // never fetched
    const auto parts = relative_components(reference);
    if (!parts) return std::nullopt;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(std::string(source)).parent_path();
    if (folder.empty()) folder = ".";
    const std::filesystem::path real_folder = std::filesystem::canonical(folder, ec);
    if (ec) return std::nullopt;
    std::filesystem::path candidate = real_folder;
    for (const auto& part : *parts) candidate /= part;
    const std::filesystem::path real = std::filesystem::canonical(candidate, ec);
    if (ec || !lies_within(real, real_folder)) return std::nullopt;
    // The resolved path holds no link; refusing one at its end, and checking
    // the opened file's own path, keeps a link swapped in meanwhile out.
    auto handle = base::ReadHandle::open(real, base::Links::Refuse);
    if (!handle) return std::nullopt;
    // Where that check cannot be made the picture is refused.
    if (const auto opened = open_file_path(handle->fd());
        !opened || !lies_within(*opened, real_folder))
        return std::nullopt;
    if (handle->size() >= kMaxOverlayPictureBytes) return std::nullopt;
    auto bytes =
        handle->read_up_to(static_cast<std::size_t>(kMaxOverlayPictureBytes), handle->size());
    if (!bytes || bytes->size() >= kMaxOverlayPictureBytes) return std::nullopt;
    return std::move(*bytes);
}

// The picture an overlay names by reference, or why there is none: a web
// address is fetched through the fetch road, whose address checks decide what
// may be reached; anything else is looked for beside the file.
struct ReferencedPicture {
    std::optional<std::string> beside;
    std::optional<std::vector<std::uint8_t>> fetched;
    std::string fetch_failure;  // for a web address that could not be fetched

    bool found() const { return beside || fetched; }
    std::span<const std::uint8_t> bytes() const {
        if (fetched) return *fetched;
        if (beside) return {reinterpret_cast<const std::uint8_t*>(beside->data()), beside->size()};
        return {};
    }
    // Lets the bytes go (once they are past the budget).
    void release() {
        beside.reset();
        fetched.reset();
    }
};

ReferencedPicture referenced_picture(std::string_view source, std::string_view href,
                                     const PictureFetch& fetch) {
    ReferencedPicture out;
    if (!base::text::starts_with_ignore_case(href, "http://") &&
        !base::text::starts_with_ignore_case(href, "https://")) {
        out.beside = picture_beside(source, href);
        return out;
    }
    auto fetched = fetch(href, kMaxOverlayPictureBytes - 1);
    if (fetched)
        out.fetched = std::move(*fetched);
    else
        out.fetch_failure = std::move(fetched.error());
    return out;
}

std::uint64_t grid_bytes(const data::RasterGrid& grid) {
    std::uint64_t n = 0;
    for (const data::RasterBand& b : grid.bands) n += b.samples.size() * sizeof(float);
    return n;
}

}  // namespace

std::vector<OverlayRaster> overlay_rasters(std::string_view source,
                                           std::span<const std::uint8_t> bytes,
                                           std::vector<std::string>& notes,
                                           std::uint64_t raster_budget, const PictureFetch& fetch) {
    std::vector<OverlayRaster> out;
    auto listed = ground_overlays(source, bytes);
    if (!listed) return out;
    std::map<std::string, ReferencedPicture, std::less<>> referenced;  // by reference
    std::map<std::tuple<const void*, double, double, double, double, double>, std::size_t>
        decoded;  // into `out`
    std::uint64_t raster_bytes = 0;
    std::uint64_t held_bytes = 0;  // of referenced pictures
    bool budget_spent = false;
    const auto too_large = [&](const data::GroundOverlay& overlay) {
        notes.push_back(overlay.name +
                        " (left out: the ground-overlay pictures of one file may take " +
                        std::to_string(raster_budget) + " bytes decoded)");
    };
    for (const data::GroundOverlay& overlay : listed->overlays) {
        // Past the budget nothing more is read or decoded.
        if (budget_spent) {
            too_large(overlay);
            continue;
        }
        std::span<const std::uint8_t> picture;
        if (overlay.picture) {
            picture = *overlay.picture;
        } else {
            auto at = referenced.find(overlay.href);
            if (at == referenced.end()) {
                at = referenced
                         .emplace(overlay.href, referenced_picture(source, overlay.href, fetch))
                         .first;
                // The pictures' own bytes are held for the whole loop: they
                // count against the budget too, so many large pictures a
                // document names cannot pile up.
                held_bytes += at->second.bytes().size();
                if (held_bytes > raster_budget) {
                    at->second.release();
                    budget_spent = true;
                    too_large(overlay);
                    continue;
                }
            }
            const ReferencedPicture& found = at->second;
            if (!found.found()) {
                notes.push_back(overlay.name + " (its picture " + overlay.href +
                                (found.fetch_failure.empty()
                                     ? std::string(" isn't in the file or beside it")
                                     : " could not be fetched: " + found.fetch_failure) +
                                ")");
                continue;
            }
            picture = found.bytes();
        }
        const auto key = std::tuple(static_cast<const void*>(picture.data()), overlay.west,
                                    overlay.south, overlay.east, overlay.north, overlay.rotation);
        data::RasterGrid grid;
        if (const auto same = decoded.find(key); same != decoded.end()) {
            if (raster_bytes + grid_bytes(out[same->second].grid) > raster_budget) {
                budget_spent = true;
                too_large(overlay);
                continue;
            }
            grid = out[same->second].grid;
        } else {
            const data::LonLatBox box = {overlay.west, overlay.south, overlay.east, overlay.north};
            auto opened = data::picture::open_in_box(overlay.name, picture, box, overlay.rotation);
            if (!opened) {
                // The picture reader heads its messages with the name already.
                std::string_view why = opened.error();
                const std::string head = overlay.name + ": ";
                if (why.starts_with(head)) why.remove_prefix(head.size());
                notes.push_back(overlay.name + " (" + std::string(why) + ")");
                continue;
            }
            grid = std::move(*opened);
        }
        raster_bytes += grid_bytes(grid);
        if (raster_bytes > raster_budget) {
            budget_spent = true;
            too_large(overlay);
            continue;
        }
        if (picture.data()) decoded.try_emplace(key, out.size());
        out.push_back(OverlayRaster{overlay.name, std::move(grid)});
    }
    if (listed->left_out > 0)
        notes.push_back(std::to_string(listed->left_out) +
                        " ground overlays without a picture or a box (LatLonBox)");
    return out;
}

}  // namespace orvella::data::io
