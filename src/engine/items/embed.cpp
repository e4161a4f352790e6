// Raster files carried inside map files, layer files and packages, and the
// file-name stems of exported items.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/read_file.hpp"
#include "base/text.hpp"
#include "engine/items.hpp"

namespace orvella::engine::items {
namespace {

// How far into a file its format's mark is looked for (an ASCII grid may
// begin with blank lines).
constexpr std::size_t kHeadBytes = 4096;

bool begins(std::string_view head, std::string_view mark) {
    return head.starts_with(mark);
}

// The formats a raster layer opens, told by their first bytes. Only such a
// file is copied into a file meant to leave the machine: a project from
// elsewhere could otherwise point a raster at any private file and have it
// packed.
struct RasterMark {
    std::string_view format;
    bool (*matches)(std::string_view head);
};
constexpr std::array<RasterMark, 9> kRasterMarks{{
    {"TIFF",
     [](std::string_view h) {
         return begins(h, {"II*\0", 4}) || begins(h, {"MM\0*", 4});
     }},
    {"BigTIFF",
     [](std::string_view h) {
         return begins(h, {"II+\0", 4}) || begins(h, {"MM\0+", 4});
     }},
    {"PNG", [](std::string_view h) { return begins(h, "\x89PNG\r\n\x1a\n"); }},
    {"JPEG", [](std::string_view h) { return begins(h, "\xFF\xD8\xFF"); }},
    {"GIF", [](std::string_view h) { return begins(h, "GIF87a") || begins(h, "GIF89a"); }},
    {"WebP",
     [](std::string_view h) {
         return begins(h, "RIFF") && h.size() >= 12 && h.substr(8, 4) == "WEBP";
     }},
    {"BMP", [](std::string_view h) { return begins(h, "BM"); }},
    {"GeoPDF", [](std::string_view h) { return begins(h, "%PDF"); }},
    {"ASCII grid",
     [](std::string_view h) {
         return base::text::starts_with_ignore_case(base::text::trim_start(h), "ncols");
     }},
}};

bool is_raster_file_head(std::string_view head) {
    for (const auto& mark : kRasterMarks) {
        if (mark.matches(head)) return true;
    }
    return false;
}

}  // namespace

std::string file_stem(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        const auto d = base::text::decode_one(name);
        const char32_t cp = d.cp;
        const bool keep = d.valid && (cp == U' ' || cp == U'-' || cp == U'_' ||
                                      base::text::is_alphabetic(cp) || base::text::is_numeric(cp));
        if (keep) {
            out.append(name.substr(0, d.len));
        } else {
            out.push_back('_');
        }
        name.remove_prefix(d.len);
    }
    if (base::text::trim(out).empty()) return "project";
    return out;
}

std::optional<std::string> embed_raster_file(map::Layer& layer, std::uint64_t& budget) {
    if (!layer.raster || !layer.raster->path || layer.raster->embedded) return std::nullopt;
    const std::string path = *layer.raster->path;
    auto file = base::ReadHandle::open(path);
    if (!file || file->size() > budget) return std::nullopt;
    auto head = file->read_up_to(kHeadBytes, kHeadBytes);
    if (!head || !is_raster_file_head(*head)) return std::nullopt;
    // One byte past the budget tells a file that grew since its size was read.
    const std::uint64_t room = budget + 1 - head->size();
    auto rest =
        file->read_up_to(static_cast<std::size_t>(room), static_cast<std::size_t>(file->size()));
    if (!rest) return std::nullopt;
    const std::uint64_t total = head->size() + rest->size();
    if (total > budget) return std::nullopt;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    bytes->reserve(static_cast<std::size_t>(total));
    bytes->insert(bytes->end(), head->begin(), head->end());
    head->clear();
    bytes->insert(bytes->end(), rest->begin(), rest->end());
    budget -= total;
    layer.raster->embedded = std::move(bytes);
    layer.raster->file_name =
        base::text::decode_lossy(std::filesystem::path(path).filename().native());
    layer.raster->path.reset();
    return path;
}

map::Map map_for_package(const map::Map& m, std::uint64_t& budget,
                         std::vector<std::string>* embedded) {
    map::Map copy = m;
    for (auto& layer : copy.layers) {
        auto path = embed_raster_file(layer, budget);
        if (path && embedded) embedded->push_back(std::move(*path));
    }
    return copy;
}

}  // namespace orvella::engine::items
