// Reading hostile scripts of commands: never throws; every entry is a line
// that may run (an id without white space or a trailing '=', not one of the
// refused families), in line order within the line limit; faults name their
// line and stay short; and writing the entries out again reads back to the
// same entries at the same lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "check.hpp"
#include "engine/script.hpp"

namespace script = orvella::engine::script;
namespace text = orvella::base::text;

namespace {

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const text::Decoded d = text::decode_one(s.substr(i));
        if (d.valid && text::is_white_space(d.cp)) return true;
        i += d.len;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Nothing is left unread within the limit, and what is counted past it is
    // a line each.
    const auto line_ends = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
    const std::size_t unread = script::unread_commands(input);
    fuzz::check(line_ends >= script::kMaxLines ? unread <= line_ends - script::kMaxLines + 1
                                               : unread == 0);
    const auto entries = script::parse(input);
    if (!entries) {
        fuzz::check(entries.error().starts_with("line "));
        fuzz::check(entries.error().size() < 400);
        return 0;
    }

    std::uint64_t last = 0;
    for (const auto& e : *entries) {
        fuzz::check(e.line > last && e.line <= script::kMaxLines);
        last = e.line;
        fuzz::check(!e.id.ends_with('=') && !has_white_space(e.id));
        fuzz::check(!e.id.starts_with("script.") && !e.id.starts_with("ui.") &&
                    e.id != "notebook.run");
        fuzz::check(e.id.empty() || e.id.front() != '#');
    }

    // The entries written out again, each on its own line number; "=" after
    // the id keeps an empty id apart from its parameters.
    std::string again;
    std::uint64_t at = 1;
    for (const auto& e : *entries) {
        for (; at < e.line; ++at) again += '\n';
        again += e.id;
        again += '=';
        if (!e.params.is_null()) {
            std::string dumped;
            try {
                dumped = e.params.get().dump();
            } catch (const nlohmann::json::exception&) {
                return 0;  // text that is not UTF-8 is not written back
            }
            again += ' ';
            again += dumped;
        }
        again += '\n';
        ++at;
    }
    const auto reread = script::parse(again);
    fuzz::check(reread.has_value());
    fuzz::check(*reread == *entries);
    return 0;
}
