/*
 * Answers questions about paths for the readers, partly from the text and partly by asking the
 * file system. The file-system calls take an error_code, so a missing or unreadable path gives
 * false or a fallback instead of an exception. side_file goes from cheap to costly: two direct
 * lookups first, then a scan of the folder.
 */
#include "data/read/path_tests.hpp"

#include <optional>
#include <system_error>

#include "base/text.hpp"

namespace orvella::data {

std::string_view strip_trailing_separators(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    return path;
}

bool regular_file_at(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

bool is_directory(std::string_view path) {
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(std::string(path)), ec);
}

std::string absolute_text(std::string_view path) {
    if (path.empty()) return std::string();
    std::error_code ec;
    const auto abs = std::filesystem::absolute(std::filesystem::path(path), ec);
    return ec ? std::string(path) : abs.string();
}

bool is_gdb_folder(std::string_view path) {
    // The separators go first, because the final component of "x.gdb/" would otherwise be empty
    // and have no extension.
    return name_extension(final_component(strip_trailing_separators(path))) == "gdb";
}

bool is_geodatabase(std::string_view path) {
    const std::string_view folder = strip_trailing_separators(path);
    if (!is_gdb_folder(folder) || !is_directory(folder)) return false;
    return regular_file_at(std::filesystem::path(std::string(folder)) / "a00000001.gdbtable");
}

namespace shp {

std::filesystem::path side_file(const std::filesystem::path& shp, std::string_view ext) {
    std::filesystem::path lower = shp;
    lower.replace_extension(std::string(ext));
    if (regular_file_at(lower)) return lower;
    std::filesystem::path upper = shp;
    upper.replace_extension(base::text::ascii_uppercase(ext));
    if (regular_file_at(upper)) return upper;

    // Any other mix of letter cases, stem included: one pass over the folder.
    const std::string wanted = lower.filename().native();
    // A bare file name has an empty parent path, which cannot be listed, so the current folder is
    // named outright.
    const std::filesystem::path folder =
        shp.has_parent_path() ? shp.parent_path() : std::filesystem::path(".");
    std::optional<std::string> best;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        // Folder listings come in no fixed order; keeping the smallest name makes the choice
        // repeatable. The file test comes last, so it is spent just on names that would replace
        // the best so far.
        if (!base::text::eq_ignore_ascii_case(name, wanted) || (best && *best <= name)) continue;
        if (regular_file_at(it->path())) best = name;
    }
    // Nothing was found, so the path returned here need not exist and the caller has to be ready
    // for a failed open.
    if (!best) return lower;
    return lower.parent_path() / *best;
}

}  // namespace shp

}  // namespace orvella::data
