// Cutting a server-sent-events body into its JSON data events, in one pass
// over the body and without copying it: a reply of 64 MiB is read event by
// event, each parsed as it is reached.
#include "assistant/provider/transport.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace orvella::assistant::transport {

void for_each_sse_event(std::string_view body, const std::function<bool(nlohmann::json&&)>& visit) {
    std::string data;
    bool any = false;
    // An event ends at a blank line; a carriage return before a line feed
    // belongs to the line end, and one more at the end of a line is dropped.
    auto finish_event = [&]() -> bool {
        if (!any) return true;
        any = false;
        auto value = base::json::parse(data);
        data.clear();
        if (!value) return true;
        return visit(std::move(*value));
    };
    std::size_t i = 0;
    while (i < body.size()) {
        const std::size_t nl = body.find('\n', i);
        const bool has_end = nl != std::string_view::npos;
        std::string_view line = body.substr(i, has_end ? nl - i : std::string_view::npos);
        i = has_end ? nl + 1 : body.size();
        if (has_end && line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() && has_end) {
            if (!finish_event()) return;
            continue;
        }
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("data:")) continue;
        if (any) data.push_back('\n');
        data.append(base::text::trim_start(line.substr(5)));
        any = true;
    }
    finish_event();
}

std::vector<nlohmann::json> sse_events(std::string_view body) {
    std::vector<nlohmann::json> events;
    for_each_sse_event(body, [&](nlohmann::json&& value) {
        events.push_back(std::move(value));
        return true;
    });
    return events;
}

}  // namespace orvella::assistant::transport
