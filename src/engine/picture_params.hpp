#pragma once
// The picture a command is given: Base64 text in "image", or a PNG or JPEG
// file named by "path", checked to be a picture whose header reads before
// anything keeps it. The result is the Base64 text a model element stores.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/result.hpp"

namespace orvella::engine::picture {

// The most bytes a picture file may hold, and the most Base64 characters a
// picture text may hold (the text of such a file, padded).
inline constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t{16} << 20;
inline constexpr std::size_t kMaxPictureTextChars = (kMaxPictureFileBytes + 2) / 3 * 4;

// "image" (trimmed) when it is a string, else the file at "path"; the text
// must decode into a PNG or JPEG picture. The text is given back trimmed.
base::Result<std::string> from_params(const nlohmann::json& params);

}  // namespace orvella::engine::picture
