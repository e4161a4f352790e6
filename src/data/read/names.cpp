/*
 * Cuts paths into file names, stems and extensions by their text alone, without touching the file
 * system. extension_dot finds the cut that name_extension, layer_name_of and companion_key share,
 * so these agree on where an extension starts; file_stem and extension_as_written look for the
 * full stop themselves. Functions that return a string_view point into the caller's text, which
 * must outlive the result. take_companion combines the extension and the key to pick the files of
 * one set out of a list.
 */
#include "data/read/names.hpp"

#include "base/text.hpp"

namespace orvella::data {

namespace {

// Position of the extension's full stop in `path`, or npos.
std::size_t extension_dot(std::string_view path) {
    const std::string_view file = file_name_of(path);
    if (file.empty() || file == "..") return std::string_view::npos;
    const std::size_t dot = file.rfind('.');
    // A leading full stop marks a hidden file, not an extension: ".shp" has none.
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    // Moves the index from the file name to the whole path. In "a/b.shp" the name starts at 7 - 5
    // = 2 and its full stop is at 1, which gives 3.
    return path.size() - file.size() + dot;
}

}  // namespace

std::string_view final_component(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view file_name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> name_extension(std::string_view path) {
    const std::size_t dot = extension_dot(path);
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view ext = path.substr(dot + 1);
    if (!base::text::is_valid_utf8(ext)) return std::nullopt;
    return base::text::ascii_lowercase(ext);
}

std::string layer_name_of(std::string_view path) {
    const std::string_view file = file_name_of(path);
    std::string_view stem = file;
    const std::size_t dot = extension_dot(path);
    if (dot != std::string_view::npos && base::text::is_valid_utf8(path.substr(dot + 1)))
        stem = path.substr(path.size() - file.size(), dot - (path.size() - file.size()));
    // An empty stem arises when the path ends in "/", and layers still need a name then.
    if (stem.empty() || !base::text::is_valid_utf8(stem)) return "layer";
    return std::string(stem);
}

std::optional<std::string> file_stem(std::string_view path) {
    const std::string_view file = final_component(path);
    if (file == "..") return std::nullopt;
    std::string_view stem = file;
    const std::size_t dot = file.rfind('.');
    if (dot != std::string_view::npos && dot > 0) stem = file.substr(0, dot);
    if (stem.empty() || !base::text::is_valid_utf8(stem)) return std::nullopt;
    return std::string(stem);
}

std::optional<std::string_view> last_path_component(std::string_view path) {
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        // Removing "/." can uncover another trailing "/", so both steps repeat until neither
        // applies: "a/b/./" becomes "a/b/.", then "a/b".
        if (path.size() >= 2 && path.ends_with("/.")) {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

std::optional<std::string_view> extension_as_written(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

namespace io {

std::string companion_key(std::string_view path) {
    std::string_view cut = path;
    const std::size_t dot = extension_dot(path);
    // A cut inside a multi-byte character is impossible at an ASCII full stop;
    // a non-UTF-8 extension keeps the whole path.
    if (dot != std::string_view::npos && base::text::is_valid_utf8(path.substr(dot + 1)))
        cut = path.substr(0, dot);
    return base::text::ascii_lowercase(cut);
}

std::optional<std::string> take_companion(std::vector<std::optional<std::string>>& paths,
                                          std::string_view key, std::string_view ext) {
    for (auto& slot : paths) {
        if (!slot) continue;
        const auto e = name_extension(*slot);
        // The comparison is exact, so the caller must pass `key` as companion_key gives it and
        // `ext` in lower case.
        if (e && *e == ext && companion_key(*slot) == key) {
            std::optional<std::string> out = std::move(slot);
            // A moved-from optional still counts as holding a value; without the reset a later
            // call would look at this slot again.
            slot.reset();
            return out;
        }
    }
    return std::nullopt;
}

}  // namespace io

}  // namespace orvella::data
