// Reading item files: the text given by "data", "text" or "path", and the
// project or map document inside a package.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "base/codec.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/zip/zip.hpp"
#include "engine/items.hpp"
#include "engine/params.hpp"

namespace orvella::engine::items {
namespace {

namespace zip = data::zip;

constexpr const char* kTooLarge = "the file is too large";

bool starts_with_pk(std::string_view bytes) {
    return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'K';
}

std::span<const std::uint8_t> byte_span(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// "{path}: {error}", unless the error already names the path.
std::string at_path(const std::string& path, const std::string& error) {
    if (error.starts_with(path)) return error;
    return path + ": " + error;
}

// An entry name that could reach outside the folder it is unpacked into:
// absolute ("/", "\" or a drive letter first) or with a ".." segment.
bool is_unsafe_entry_name(std::string_view name) {
    if (name.empty()) return true;
    if (name[0] == '/' || name[0] == '\\') return true;
    if (name.size() >= 2 && base::text::is_ascii_letter(name[0]) && name[1] == ':') return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t cut = name.find_first_of("/\\", start);
        const std::string_view part = name.substr(
            start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
        if (part == "..") return true;
        if (cut == std::string_view::npos) return false;
        start = cut + 1;
    }
}

// A project or map document of a package: ".ovra" or ".ovrax" in any letter
// case, ".ovramap" in lower case only.
bool is_package_document(const zip::EntryInfo& entry) {
    if (entry.is_link || is_unsafe_entry_name(entry.name)) return false;
    return base::text::ends_with_ignore_case(entry.name, ".ovra") ||
           base::text::ends_with_ignore_case(entry.name, ".ovrax") ||
           entry.name.ends_with(".ovramap");
}

}  // namespace

base::Result<std::string> read_package(std::span<const std::uint8_t> bytes) {
    // No document above what a project file or item file may hold is ever
    // read, so a small archive cannot make the reader inflate more.
    auto entries = zip::read_entries(bytes, kMaxItemFileBytes, is_package_document);
    if (!entries) return base::fail(std::move(entries.error()));
    if (entries->empty()) return base::fail("the package holds no project or map");
    std::vector<std::uint8_t> first = std::move(entries->front().bytes);
    entries->clear();
    std::string text(first.begin(), first.end());
    first = {};
    if (!base::text::is_valid_utf8(text)) return base::fail("the package's project is damaged");
    return text;
}

base::Result<std::string> read_file_param(const nlohmann::json& params) {
    if (!params.is_object()) return base::fail("path or text is required");

    if (const auto data = params::get_str(params, "data")) {
        if (data->size() > kMaxItemDataChars) return base::fail(kTooLarge);
        auto bytes = base::base64_decode_to_string(base::text::trim(*data));
        if (!bytes) return base::fail("data must be base64");
        if (starts_with_pk(*bytes)) return read_package(byte_span(*bytes));
        if (!base::text::is_valid_utf8(*bytes)) return base::fail("not an Orvella file");
        return std::move(*bytes);
    }

    if (const auto text = params::get_str(params, "text")) {
        if (text->size() > kMaxItemFileBytes) return base::fail(kTooLarge);
        return std::string(*text);
    }

    const auto path_param = params::get_str(params, "path");
    if (!path_param) return base::fail("path or text is required");
    const std::string path(*path_param);
    auto read = base::read_capped(path, kMaxItemFileBytes);
    if (!read) return base::fail(at_path(path, read.error().message));
    if (!*read) return base::fail(kTooLarge);
    std::string& content = **read;
    if (starts_with_pk(content)) return read_package(byte_span(content));
    if (!base::text::is_valid_utf8(content)) return base::fail(path + " isn't an Orvella file");
    return std::move(content);
}

}  // namespace orvella::engine::items
