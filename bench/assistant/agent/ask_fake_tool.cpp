// The model server of ask_vs_openai.sh: a stateless fake Chat Completions
// endpoint on loopback that drives a conversation of tool calls.
//
//   bench_ask_fake_tool PORT_FILE [STEPS]
//
// Listens on a free port of 127.0.0.1 (written to PORT_FILE) until standard
// input closes. Every POST answers at once with a streamed reply (server-sent
// events ending in "data: [DONE]"): while the request's messages hold fewer
// than STEPS (default 16) tool results, one `list_layers` call with the
// arguments {} and a call id of its own for each step; otherwise the text
// "Done.". Its answer depends on the request only.
//
//   GET /counts  {"calls":N,"texts":M,"rejected":R}: the POSTs answered so
//                far with a call, with the text, and refused (not JSON, or
//                no message list), so a script can check how many
//                exchanges each run made
//   GET /last    the body of the last POST, to build a peer's conversation
//                out of the same system prompt and tool definitions
#include <httplib.h>

#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "assistant/agent/ask_replies.hpp"
#include "loopback_server.hpp"

namespace {

// How many tool results the request's messages hold, or none when the body
// is not a Chat Completions request.
std::optional<std::size_t> tool_results(const std::string& body) {
    const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("messages") || !request["messages"].is_array())
        return std::nullopt;
    std::size_t n = 0;
    for (const nlohmann::json& message : request["messages"])
        if (message.is_object() && message.value("role", "") == "tool") ++n;
    return n;
}

struct Counts {
    std::mutex lock;
    std::size_t calls = 0;
    std::size_t texts = 0;
    std::size_t rejected = 0;
    std::string last;
};

int serve(const char* port_file, std::size_t steps) {
    Counts counts;
    httplib::Server server;
    server.Post(".*", [&](const httplib::Request& request, httplib::Response& reply) {
        const std::optional<std::size_t> results = tool_results(request.body);
        {
            const std::lock_guard hold(counts.lock);
            counts.last = request.body;
            if (!results)
                ++counts.rejected;
            else if (*results < steps)
                ++counts.calls;
            else
                ++counts.texts;
        }
        if (!results) {
            reply.status = 400;
            reply.set_content(R"({"error":{"message":"not a chat request"}})", "application/json");
            return;
        }
        reply.status = 200;
        reply.set_content(*results < steps ? orvella::bench::list_layers_stream(*results)
                                           : orvella::bench::done_stream(),
                          "text/event-stream");
    });
    server.Get("/counts", [&](const httplib::Request&, httplib::Response& reply) {
        const std::lock_guard hold(counts.lock);
        reply.set_content(
            nlohmann::json{
                {"calls", counts.calls}, {"texts", counts.texts}, {"rejected", counts.rejected}}
                .dump(),
            "application/json");
    });
    server.Get("/last", [&](const httplib::Request&, httplib::Response& reply) {
        const std::lock_guard hold(counts.lock);
        reply.set_content(counts.last, "application/json");
    });
    return orvella::bench::serve_until_stdin_closes(server, port_file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return serve(argv[1], 16);
    if (argc == 3) {
        const int steps = std::atoi(argv[2]);
        if (steps > 0) return serve(argv[1], static_cast<std::size_t>(steps));
    }
    std::cerr << "usage: bench_ask_fake_tool PORT_FILE [STEPS]\n";
    return 2;
}
