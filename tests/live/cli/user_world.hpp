#pragma once
// What the live shell tests share: a new user's world (the program's home,
// configuration, data, cache, state and temporary folders in one fresh
// folder, and a working folder the program runs in) and the reading of the
// JSON answers a run printed.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/program_runner.hpp"
#include "temp_dir.hpp"

namespace live {

struct UserWorld {
    orvella::tests::TempDir dir;
    UserWorld() {
        for (const char* sub : {"home", "config", "data", "cache", "state", "tmp", "work"})
            std::filesystem::create_directories(dir.dir / sub);
    }
    std::string work(const std::string& name) const { return dir.at("work/" + name); }

    // The program run in the working folder with `args`, the world's folders
    // and `more` as its environment.
    orvella::tests::ProgramRan run(
        const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& more = {}) const {
        std::vector<std::string> all = {"-c", "cd \"$0\" && exec \"$@\"", dir.at("work"),
                                        ORVELLA_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<std::pair<std::string, std::string>> env = {
            {"HOME", dir.at("home")},
            {"XDG_CONFIG_HOME", dir.at("config")},
            {"XDG_DATA_HOME", dir.at("data")},
            {"XDG_CACHE_HOME", dir.at("cache")},
            {"XDG_STATE_HOME", dir.at("state")},
            {"TMPDIR", dir.at("tmp")}};
        env.insert(env.end(), more.begin(), more.end());
        return orvella::tests::run_command_line(
            orvella::data::ProgramCommand{"/bin/sh", std::move(all), std::move(env)});
    }
};

// The JSON answers the program printed, one after the other.
inline std::vector<nlohmann::json> json_answers(const std::string& out) {
    std::vector<nlohmann::json> answers;
    std::string current;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        current += line + "\n";
        if (line == "}" || line == "]" ||
            (!line.empty() && line.front() != ' ' && line != "{" && line != "[")) {
            answers.push_back(nlohmann::json::parse(current, nullptr, false));
            current.clear();
        }
        start = end + 1;
    }
    return answers;
}

}  // namespace live
