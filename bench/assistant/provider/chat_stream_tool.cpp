// The whole-process side of the streamed-reply benchmark
// (chat_stream_vs_openai.sh beside it):
//
//   bench_chat_stream_tool make OUT MIB   writes a Chat Completions event stream
//                                         of about MIB mebibytes to OUT
//   bench_chat_stream_tool serve FILE PORT_FILE
//                                         serves FILE as the answer to every POST
//                                         on 127.0.0.1 (a free port, written to
//                                         PORT_FILE) until standard input closes
//   bench_chat_stream_tool read BASE_URL  one streamed request through the
//                                         assistant's transport and reply reader;
//                                         prints {"arguments_bytes","calls","text_bytes"}
//
// The stream is what a model sends when it answers at length and then asks
// for three tool calls: one chunk per word or two of text, then each call's
// arguments in small fragments, then the finish reason and "[DONE]".
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <variant>

#include "assistant/provider/reply.hpp"
#include "assistant/provider/request.hpp"
#include "assistant/provider/transport.hpp"

namespace {

using namespace orvella::assistant;

constexpr const char* kWords[] = {
    "The ",  "largest ", "economies ", "by ", "GDP ",     "are ",      "listed ",       "below, ",
    "with ", "their ",   "values ",    "in ", "current ", "dollars. ", "\u00e9t\u00e9 "};

std::string chunk(std::string_view delta_json, std::string_view finish = "null") {
    std::string s =
        R"(data: {"id":"chatcmpl-bench","object":"chat.completion.chunk","created":1766361600,)"
        R"("model":"gpt-5.5","choices":[{"index":0,"delta":)";
    s += delta_json;
    s += R"(,"finish_reason":)";
    s += finish;
    s += "}]}\n\n";
    return s;
}

int make(const char* out_path, double mib) {
    // A little under the size asked for, so that 64 stays within a stream's cap.
    const auto target = static_cast<std::size_t>(mib * 1024 * 1024) - 65536;
    std::ofstream out(out_path, std::ios::binary);
    std::size_t written = 0;
    auto put = [&](const std::string& s) {
        out << s;
        written += s.size();
    };
    put(chunk(R"({"role":"assistant","content":""})"));
    // About nine tenths of the stream is text, the rest the three calls.
    std::size_t w = 0;
    while (written < target * 9 / 10) {
        nlohmann::json d = {{"content", std::string(kWords[w % std::size(kWords)]) +
                                            kWords[(w + 3) % std::size(kWords)]}};
        put(chunk(d.dump()));
        ++w;
    }
    const std::size_t per_call = (target - written) / 3;
    // One tool-call fragment: {"tool_calls":[{"index":c, ...}]}.
    auto fragment = [](int c, nlohmann::json function, const char* id) {
        nlohmann::json call = {{"index", c}, {"function", std::move(function)}};
        if (id != nullptr) {
            call["id"] = id;
            call["type"] = "function";
        }
        nlohmann::json delta = nlohmann::json::object();
        delta["tool_calls"] = nlohmann::json::array({std::move(call)});
        return delta.dump();
    };
    const char* ids[] = {"call_0", "call_1", "call_2"};
    for (int c = 0; c < 3; ++c) {
        put(chunk(fragment(c, {{"name", "read_features"}, {"arguments", R"({"rows":[)"}}, ids[c])));
        const std::size_t start = written;
        int row = 0;
        while (written - start < per_call) {
            std::string piece = row == 0 ? "" : ",";
            piece += R"({"id":)" + std::to_string(row++) + R"(,"name":"feature"})";
            put(chunk(fragment(c, {{"arguments", piece}}, nullptr)));
        }
        put(chunk(fragment(c, {{"arguments", "]}"}}, nullptr)));
    }
    put(chunk("{}", R"("tool_calls")"));
    put("data: [DONE]\n\n");
    return out ? 0 : 1;
}

int serve(const char* file, const char* port_file) {
    std::ifstream in(file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    httplib::Server server;
    server.Post(".*", [&](const httplib::Request&, httplib::Response& r) {
        r.status = 200;
        r.set_content(body, "text/event-stream");
    });
    server.set_tcp_nodelay(true);
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::ofstream(port_file) << port << "\n";
    std::thread stopper([&] {
        // Ends the server when the script closes our standard input.
        while (std::cin.get() != EOF) {
        }
        server.stop();
    });
    server.listen_after_bind();
    stopper.join();
    return 0;
}

int read(const char* base_url) {
    AssistantConfig config;
    config.provider = "openai";
    config.base_url = base_url;
    config.model = "gpt-5.5";
    config.api_key = "sk-test";
    std::vector<ConversationItem> items{{ConversationItem::User{"hello"}}};
    const ProviderRequest request = build_provider_request(config, "", items, {});
    SendResult sent = transport::send(request, std::chrono::seconds(600));
    if (auto* e = std::get_if<ChatgptError>(&sent)) {
        std::cerr << e->fmt() << "\n";
        return 1;
    }
    ReadResult read = transport::read_reply(WireKind::Chat, std::get<TransportReply>(sent));
    if (auto* e = std::get_if<ChatgptError>(&read)) {
        std::cerr << e->fmt() << "\n";
        return 1;
    }
    const ModelReply& reply = std::get<ModelReply>(read);
    std::size_t arguments = 0;
    for (const ToolCall& call : reply.tool_calls)
        arguments += provider::compact(call.arguments).size();
    std::cout << R"({"arguments_bytes":)" << arguments << R"(,"calls":)" << reply.tool_calls.size()
              << R"(,"text_bytes":)" << reply.text.size() << "}\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) return make(argv[2], std::stod(argv[3]));
    if (mode == "serve" && argc == 4) return serve(argv[2], argv[3]);
    if (mode == "read" && argc == 3) return read(argv[2]);
    std::cerr
        << "usage: bench_chat_stream_tool make OUT MIB | serve FILE PORT_FILE | read BASE_URL\n";
    return 2;
}
