// A session reads files named by a web address through the tile fetchers.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "data/remote/remote.hpp"
#include "data/remote/remote_testing.hpp"
#include "engine/session.hpp"
#include "tiles/fetch/loopback_server.hpp"
#include "tiles/fetch/remote_fetcher.hpp"

namespace orvella::engine {
namespace remote_files_test_h5 {

std::string rfe_text(const data::FetchReply& r) {
    if (const auto* b = std::get_if<0>(&r)) return std::string(b->begin(), b->end());
    const auto& f = std::get<data::FetchFailure>(r);
    return "<failure " + std::to_string(static_cast<int>(f.kind)) + ": " + f.message + ">";
}

// The whole file's answer, or a failure saying none came within the bound.
data::FetchReply rfe_fetch_whole(const std::string& address) {
    // Shared with the reply, which may still come after a timed-out wait.
    auto got = std::make_shared<std::promise<data::FetchReply>>();
    auto future = got->get_future();
    data::remote::fetch_whole(address, [got](data::FetchReply r) { got->set_value(std::move(r)); });
    if (future.wait_for(tests::kRemoteAnswerBound) != std::future_status::ready) {
        return data::FetchFailure::other("no answer in time");
    }
    return future.get();
}

TEST(SessionRemoteFiles, FirstSessionInstallsTheFetcherOnce) {
    tests::NoProxies no_proxy;
    tests::LoopbackServer server;
    const std::string geojson = R"({"type":"FeatureCollection","features":[]})";
    server.serve_bytes("/x.geojson", geojson);
    std::string body(100000, 'q');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    server.serve_bytes("/x.fgb", body);

    Session first(Project::create("Untitled"));
    EXPECT_EQ(rfe_text(rfe_fetch_whole(server.url("/x.geojson"))), geojson);

    // A ranged read of a file through the session's fetcher.
    data::remote::forget_all();
    auto file = data::remote::file(server.url("/x.fgb"));
    const auto read =
        tests::run_remote_read<std::string>(file, [file]() -> data::RemoteResult<std::string> {
            auto v = file->read(50000, 8, true);
            if (!v) return data::remote_read::pending_error();
            return std::string(v->bytes().begin(), v->bytes().end());
        });
    ASSERT_EQ(read.index(), 0u) << tests::remote_error_text(read);
    EXPECT_EQ(std::get<0>(read), body.substr(50000, 8));
    EXPECT_EQ(server.log().back().range, "bytes=50000-50007");

    // A later session leaves the hook as it is.
    data::remote::set_fetcher(
        [](const std::string&, const data::ByteRequest&, data::FetchReplyFn reply) {
            reply(data::FetchFailure::other("the test's own fetcher"));
        });
    {
        Session second(Project::create("Untitled"));
        EXPECT_EQ(rfe_text(rfe_fetch_whole(server.url("/x.geojson"))),
                  "<failure 3: the test's own fetcher>");
    }
    // Back to the fetcher the sessions installed.
    data::remote::set_fetcher(
        [](const std::string& address, const data::ByteRequest& request, data::FetchReplyFn reply) {
            tiles::remote::fetch_range(address, request, std::move(reply));
        });
    EXPECT_EQ(rfe_text(rfe_fetch_whole(server.url("/x.geojson"))), geojson);
    data::remote::forget_all();
}

}  // namespace remote_files_test_h5
}  // namespace orvella::engine
