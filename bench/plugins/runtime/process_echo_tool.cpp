// The round-trip benchmark's side of ours: runs the echo plugin with
// run_process_plugin and a host that answers every "echo" request with its
// params, then prints "answered N calls".
//
//   bench_process_echo_tool PLUGIN.py CALLS
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "plugins/runtime/process.hpp"

namespace {

class EchoHost : public orvella::plugins::PluginHost {
  public:
    orvella::base::Result<nlohmann::json> call(std::string_view op,
                                               const nlohmann::json& params) override {
        ++answered;
        if (op != "echo") return orvella::base::fail("no such operation");
        return params;
    }
    void log(std::string_view) override {}
    long answered = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PLUGIN.py CALLS\n", argv[0]);
        return 2;
    }
    const std::filesystem::path plugin = std::filesystem::absolute(argv[1]);
    orvella::plugins::ProcessCommand command;
    command.program = "/usr/bin/python3";
    command.args = {plugin.filename().string()};
    command.folder = plugin.parent_path();
    const nlohmann::json request = {{"abi", 1},
                                    {"id", "echo"},
                                    {"kind", "command"},
                                    {"lang", "en"},
                                    {"params", {{"calls", std::stol(argv[2])}}}};
    EchoHost host;
    auto answer = orvella::plugins::run_process_plugin(command, host, request, std::nullopt);
    if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().c_str());
        return 1;
    }
    std::printf("answered %ld calls\n", host.answered);
    return 0;
}
