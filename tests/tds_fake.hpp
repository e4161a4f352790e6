// The loopback TDS server of the SQL Server tests (tests/tools/tds_fake/),
// started in a fresh folder and stopped with the value. Needs
// ORVELLA_TDS_FAKE_PATH (set for the test programs that use it).
//
// The script (JSON) says what the server answers:
//   "tls": "ca" | "self-signed" | "none"    (none: PRELOGIN answers NOT_SUP)
//   "encryption": "on" | "off" | "required" (the PRELOGIN answer; both sides
//                 "off" gives login-only encryption)
//   "logins": [{"user","password"[,"ntlm":true]}]  (others: error 18456)
//   "version", "default_schema", "compatibility_level", "database",
//   "probe_rows": the answer to the version probe and SET batches
//   "silent": true  accepts and never answers
//   "browser": {"SQLEXPRESS": true}  instances the UDP Browser knows
//   "statements": [{"sql" | "sql_prefix", "params", "columns", "rows",
//                   "result_sets", "error", "after_rows", "info", "delay_ms",
//                   "drop": "before_reply" | "mid_reply", "times",
//                   "generate": {"rows", "kind": "polygon_grid"}}]
// Log events (one JSON object a line): connection; login {user, database, app,
// encryption: "full" | "login-only" | "none", sign_in: "sql" | "ntlm" | "sspi",
// ok}; batch {sql}; rpc {sql, params}; attention; browser {instance}; closed.
// In C++, write rows of two texts as json::array(...): {{"a", "b"}} reads as
// an object. The server ends when the thread that started it ends.
// Statements match by exact text (trailing blanks aside) and, when given,
// parameter values; unscripted ones get error 50000. Column types: tinyint
// smallint int bigint real float bit nvarchar(n|max) varchar(n) varbinary(n|max)
// uniqueidentifier datetime2 decimal(p,s). Values: numbers, true/false, text,
// {"hex":"..."} for binary, {"guid":"..."} or text for GUIDs, null.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tdsfake {

struct FakeOptions {
    nlohmann::json script;
    std::string host = "127.0.0.1";
    bool browser = false;  // answer UDP Browser requests (on 1434 when it can be bound)
};

class TdsFake {
  public:
    explicit TdsFake(nlohmann::json script) : TdsFake(FakeOptions{std::move(script)}) {}
    explicit TdsFake(FakeOptions o) : host_(std::move(o.host)) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvella_tdsfake_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("tds_fake: no temporary folder");
        dir_ = pattern;
        std::ofstream(dir_ + "/script.json") << o.script.dump();
        std::vector<std::string> args{ORVELLA_TDS_FAKE_PATH,
                                      "--script",
                                      dir_ + "/script.json",
                                      "--dir",
                                      dir_,
                                      "--host",
                                      host_};
        if (o.browser) {
            args.push_back("--browser-port");
            args.push_back(host_.rfind("127.", 0) == 0 && host_ != "127.0.0.1" ? "1434" : "0");
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            cleanup();
            throw std::runtime_error(std::string("tds_fake: cannot start ") +
                                     ORVELLA_TDS_FAKE_PATH);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(dir_ + "/ready.json")) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                const std::string why = slurp(dir_ + "/stderr.txt");
                cleanup();
                throw std::runtime_error("tds_fake ended at start: " + why);
            }
            if (std::chrono::steady_clock::now() > until) {
                stop();
                throw std::runtime_error("tds_fake did not start within 60 s");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A start that fails past the spawn leaves no server behind.
        try {
            const auto ready = nlohmann::json::parse(slurp(dir_ + "/ready.json"));
            port_ = ready.at("port").get<std::uint16_t>();
            if (!ready.at("browser_port").is_null())
                browser_port_ = ready["browser_port"].get<std::uint16_t>();
        } catch (...) {
            stop();
            throw;
        }
    }
    TdsFake(const TdsFake&) = delete;
    TdsFake& operator=(const TdsFake&) = delete;
    ~TdsFake() { stop(); }

    std::uint16_t port() const { return port_; }
    std::optional<std::uint16_t> browser_port() const { return browser_port_; }
    const std::string& host() const { return host_; }
    std::string ca_file() const { return dir_ + "/ca.pem"; }
    std::string other_ca_file() const { return dir_ + "/other-ca.pem"; }
    std::string dir() const { return dir_; }
    pid_t pid() const { return pid_; }

    // The events so far (connection, login, batch, rpc, attention, browser, ...).
    std::vector<nlohmann::json> log() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(slurp(dir_ + "/log.jsonl"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
        return out;
    }
    // The text of every batch and RPC statement so far, in order.
    std::vector<std::string> statements() const {
        std::vector<std::string> out;
        for (const auto& e : log())
            if (e.is_object() && (e.value("event", "") == "batch" || e.value("event", "") == "rpc"))
                out.push_back(e.value("sql", ""));
        return out;
    }
    // "mssql://USER@HOST:PORT/DB?ca=<ca_file>" (+ "&" + options).
    std::string address(std::string_view user = "sa", std::string_view db = "gis",
                        std::string_view options = "") const {
        const bool v6 = host_.find(':') != std::string::npos;
        std::string a = "mssql://" + std::string(user) + "@" + (v6 ? "[" + host_ + "]" : host_) +
                        ":" + std::to_string(port_) + "/" + std::string(db) + "?ca=" + ca_file();
        if (!options.empty()) a += "&" + std::string(options);
        return a;
    }
    // Ends the server (SIGTERM, then SIGKILL after 5 s) and removes its folder.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > until) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            pid_ = -1;
        }
        cleanup();
    }

  private:
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void cleanup() {
        if (dir_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
    std::string host_;
    std::string dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::optional<std::uint16_t> browser_port_;
};

// A random 127.x.y.z (x, y, z in 1..254), for a fake whose Browser must
// listen on the real port 1434.
inline std::string random_loopback() {
    std::random_device rd;
    std::uniform_int_distribution<int> d(1, 254);
    return "127." + std::to_string(d(rd)) + "." + std::to_string(d(rd)) + "." +
           std::to_string(d(rd));
}

}  // namespace tdsfake
