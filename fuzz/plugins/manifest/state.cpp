// A state.json or a block list, hostile in every byte: a state file reads as
// a record or one message naming its line and column, and what reads writes
// back to a text that reads as the same record; a block list gives its
// readable entries or one positioned message, never a crash.
#include "plugins/manifest/state.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"

namespace op = orvella::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto state = op::PluginState::parse(text); state) {
        const auto again = op::PluginState::parse(state->to_text());
        fuzz::check(again && *again == *state);
    } else {
        fuzz::check(state.error().find(" at line ") != std::string::npos);
    }

    if (const auto entries = op::read_blocklist(text); entries) {
        fuzz::check(entries->size() <= op::kMaxBlockedEntries);
    } else {
        fuzz::check(entries.error().find(" at line ") != std::string::npos);
    }
    return 0;
}
