// A plugin.json, hostile in every byte: reading it gives a record or one
// message naming its line and column, never a crash, and the checked reading
// refuses what the reader refuses with the file's name in front (and the
// checks' own refusals besides).
#include "plugins/manifest/manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"

namespace op = orvella::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto read = op::Manifest::parse(text);
    const auto checked = op::Manifest::from_json(text);
    if (!read) {
        fuzz::check(read.error().find(" at line ") != std::string::npos);
        fuzz::check(!checked && checked.error() == "plugin.json: " + read.error());
        return 0;
    }
    return 0;
}
