#pragma once
// Seams of the export transaction for tests: the rename step can be replaced
// to make a chosen step fail.
#include <filesystem>
#include <functional>
#include <system_error>

#include "data/io/vector_io.hpp"

namespace orvella::data::io::detail {

using RenameFn =
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;

DataResult<std::monostate> commit_file_set_with(const std::filesystem::path& main_path,
                                                std::vector<WrittenPiece> pieces,
                                                const RenameFn& rename);

}  // namespace orvella::data::io::detail
