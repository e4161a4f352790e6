// Cutting a server-sent-events body into its JSON data events.
#include "assistant/provider/transport.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace orvella::assistant::transport {

std::vector<nlohmann::json> sse_events(std::string_view body) {
    // Line ends are made plain line feeds first, so that "\r\n\r\n" also
    // ends an event; a lone carriage return stays part of its line.
    std::string text;
    text.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        text.push_back(body[i]);
    }
    std::vector<nlohmann::json> events;
    std::string data;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find("\n\n");
        std::string_view event = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        data.clear();
        bool any = false;
        while (!event.empty()) {
            const std::size_t nl = event.find('\n');
            std::string_view line = event.substr(0, nl);
            event = nl == std::string_view::npos ? std::string_view() : event.substr(nl + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!line.starts_with("data:")) continue;
            if (any) data.push_back('\n');
            data.append(base::text::trim_start(line.substr(5)));
            any = true;
        }
        if (!any) continue;
        if (auto value = base::json::parse(data)) events.push_back(std::move(*value));
    }
    return events;
}

}  // namespace orvella::assistant::transport
