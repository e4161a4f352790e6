// Runs arbitrary text through the event-stream splitting. Nothing may
// crash; there are never more events than "data:" lines; a "[DONE]" event
// added after a finished stream changes nothing; and each value survives
// being written out and read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assistant/provider/transport.hpp"
#include "base/json.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    namespace transport = orvella::assistant::transport;
    const auto events = transport::sse_events(body);

    std::size_t data_lines = 0;
    for (std::size_t at = body.find("data:"); at != std::string_view::npos;
         at = body.find("data:", at + 1))
        ++data_lines;
    fuzz::check(events.size() <= data_lines);

    if (body.ends_with("\n\n"))
        fuzz::check(transport::sse_events(std::string(body) + "data: [DONE]\n\n") == events);

    for (const auto& value : events) {
        const auto again = orvella::base::json::parse(value.dump());
        fuzz::check(again && *again == value);
    }
    return 0;
}
