// The built program ends cleanly while its web reads are still under way: a
// project whose layer is read by web address, from a loopback server that
// answers a FlatGeobuf file (made by ogr2ogr) or a 404, or from a closed
// loopback port, is run 50 times each. Every run exits 0 with no sanitizer
// report: no fetcher thread may touch an object the exit has destroyed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_remote_exit {

using namespace orvella;
using nlohmann::json;

constexpr int kRuns = 50;
constexpr int kAtOnce = 10;

// A loopback port nothing listens on: bound, read and closed again.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// What went wrong in a run, or nothing.
std::string fault_of(const tests::ProgramRan& r) {
    for (const char* sign :
         {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"}) {
        if (r.err.find(sign) != std::string::npos) return r.err;
    }
    if (r.code != 0) return "exit code " + std::to_string(r.code) + ": " + r.err;
    return {};
}

TEST(ProgramExit, EndsCleanlyWhileWebReadsAreUnderWay) {
    tests::TempDir dir;
    const std::string fgb = dir.at("mixed.fgb");
    const auto made = tests::run_gdal(
        "ogr2ogr",
        {"-f", "FlatGeobuf", fgb, std::string(ORVELLA_TEST_DATA) + "/geojson/mixed.geojson"});
    if (!made) GTEST_SKIP() << made.error();

    // A server of that file (httplib answers byte ranges itself) and 404 for
    // anything else, counting what it is asked.
    httplib::Server server;
    std::atomic<int> file_requests{0};
    std::atomic<int> missing_requests{0};
    const std::string body = tests::TempDir::read(fgb);
    server.Get(R"(/(.*))", [&](const httplib::Request& q, httplib::Response& r) {
        if (q.matches[1].str() == "mixed.fgb") {
            ++file_requests;
            r.set_content(body, "application/octet-stream");
        } else {
            ++missing_requests;
            r.status = 404;
        }
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread listening([&] { server.listen_after_bind(); });
    struct Stop {
        httplib::Server& server;
        std::thread& thread;
        ~Stop() {
            server.stop();
            thread.join();
        }
    } stop{server, listening};
    const int closed = closed_port();
    ASSERT_GT(closed, 0);

    // A project saved by the program, its layer then pointed at each address.
    const std::string saved = dir.at("local.ovra");
    const tests::ProgramRan save = tests::run_cli({"run", "--data", fgb, "--save", saved});
    ASSERT_EQ(save.code, 0) << save.err;
    const std::string base = "http://127.0.0.1:";
    struct Case {
        std::string name;
        std::string address;
    };
    const std::vector<Case> cases = {
        {"file", base + std::to_string(port) + "/mixed.fgb"},
        {"missing", base + std::to_string(port) + "/missing.fgb"},
        {"closed", base + std::to_string(closed) + "/mixed.fgb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json project = json::parse(tests::TempDir::read(saved));
        ASSERT_TRUE(project["maps"][0]["layers"][0].is_object());
        project["maps"][0]["layers"][0]["source"] = json{{"path", c.address}};
        const std::string path = dir.put(c.name + ".ovra", project.dump()).string();

        std::vector<std::string> faults(kRuns);
        for (int first = 0; first < kRuns; first += kAtOnce) {
            std::vector<std::thread> batch;
            for (int i = first; i < first + kAtOnce && i < kRuns; ++i)
                batch.emplace_back([&, i] {
                    faults[i] = fault_of(tests::run_cli({"run", "--project", path}));
                });
            for (std::thread& t : batch) t.join();
        }
        for (int i = 0; i < kRuns; ++i) EXPECT_EQ(faults[i], "") << "run " << i;
    }
    // The runs did reach the server: the reads were under way, not skipped.
    EXPECT_GT(file_requests.load(), 0);
    EXPECT_GT(missing_requests.load(), 0);
}

}  // namespace cli_remote_exit
