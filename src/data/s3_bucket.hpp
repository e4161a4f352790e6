#pragma once
// Picking a storage bucket name out of texts a listing gave.
#include <optional>
#include <string>
#include <vector>

namespace orvella::data::s3 {

// The first text that, trimmed of white space, is a valid bucket name: 3 to
// 63 bytes of 'a'-'z', '0'-'9', '.' and '-', beginning and ending with a
// letter or digit. The texts before it are skipped.
std::optional<std::string> next_bucket_name(std::vector<std::string> texts);

}  // namespace orvella::data::s3
