// Cutting a server-sent-events body into its JSON data events, in one pass
// over the body and without copying it: a reply of 64 MiB is read event by
// event, each parsed as it is reached.
#include "assistant/provider/transport.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace orvella::assistant::transport {

void for_each_sse_payload(std::string_view body,
                          const std::function<bool(std::string_view)>& visit) {
    // The event's data: its one line read in place (the rule), or its lines
    // joined in `joined` when there are several.
    std::string joined;
    std::string_view data;
    int lines = 0;
    // An event ends at a blank line; a carriage return before a line feed
    // belongs to the line end, and one more at the end of a line is dropped.
    auto finish_event = [&]() -> bool {
        if (lines == 0) return true;
        const bool go_on = visit(lines == 1 ? data : std::string_view(joined));
        lines = 0;
        joined.clear();
        return go_on;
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
        const std::string_view piece = base::text::trim_start(line.substr(5));
        if (lines == 1) joined.assign(data);
        if (lines >= 1) {
            joined.push_back('\n');
            joined.append(piece);
        }
        data = piece;
        ++lines;
    }
    finish_event();
}

void for_each_sse_event(std::string_view body, const std::function<bool(nlohmann::json&&)>& visit) {
    for_each_sse_payload(body, [&](std::string_view data) {
        auto value = base::json::parse(data);
        return !value || visit(std::move(*value));
    });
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
