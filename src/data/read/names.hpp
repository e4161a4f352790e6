#pragma once
// The rules every reader names files by: a path's extension, file name, stem
// and layer name, and the grouping of the files of one set.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::data {

// The lower-case extension of a name or path: the text after the file name's
// last full stop when that is not its first character and the name is not
// ".."; ASCII letters lowered. None when there is no such text or it is not
// valid UTF-8.
std::optional<std::string> name_extension(std::string_view path);
// The file name of a path or archive entry name: the text after its last "/".
std::string_view file_name_of(std::string_view path);
// The final component of a path, after its last "/" or "\\".
std::string_view final_component(std::string_view path);
// The layer name a reader gets: the file name without its extension when that
// is valid UTF-8, else "layer".
std::string layer_name_of(std::string_view path);

// The final component up to its last "." (the whole component when it has
// none, or when its only "." is its first character); none when that is
// empty or not valid UTF-8.
std::optional<std::string> file_stem(std::string_view path);

// The variants some callers keep, each differing from the rules above:
// The last component of a slash-separated path ("\\" is no separator),
// trailing "/" and "/." ignored; none for an empty path, "." and "..".
std::optional<std::string_view> last_path_component(std::string_view path);
// The text after the last "." of a file name as written: letter case kept,
// any bytes, empty for a name ending in "."; none without a "." or when the
// only one leads the name.
std::optional<std::string_view> extension_as_written(std::string_view name);
namespace io {

// The grouping key of one file of a set: the path without its extension, ASCII
// letters lowered (the whole path when the extension is missing or not UTF-8).
std::string companion_key(std::string_view path);
// Takes out the first path whose extension (lowered) equals `ext` and whose
// key equals `key`, leaving its slot empty.
std::optional<std::string> take_companion(std::vector<std::optional<std::string>>& paths,
                                          std::string_view key, std::string_view ext);

}  // namespace io

}  // namespace orvella::data
