// Reads by web address end to end: a loopback HTTP server and the libcurl
// fetch hook of curl_fetcher.hpp.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <mutex>
#include <thread>

#include "data/remote/curl_fetcher.hpp"
#include "data/remote/remote.hpp"
#include "data/remote/remote_testing.hpp"

namespace orvella::data {
namespace {

constexpr std::uint64_t kHttpMiB = 1ull << 20;
constexpr std::uint64_t kHttpFileSize = 24 * kHttpMiB + 12345;

std::uint8_t http_byte(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 7 + i / 4093) & 0xff);
}

// The generated file, made once for all the tests.
const std::string& http_body() {
    static const std::string body = [] {
        std::string b(kHttpFileSize, '\0');
        for (std::uint64_t i = 0; i < kHttpFileSize; ++i) b[i] = static_cast<char>(http_byte(i));
        return b;
    }();
    return body;
}

// Serves one generated file under several behaviours:
//   /data.bin    byte ranges as they should be;
//   /plain.bin   ignores ranges, always the whole file with 200;
//   /skewed.bin  206 whose Content-Range starts one byte later than asked;
//   /cut.bin     206 naming the bytes asked for but sending half of them.
class HttpRangeServer {
  public:
    HttpRangeServer() : body_(http_body()) {
        for (const char* path : {"/data.bin", "/plain.bin", "/skewed.bin", "/cut.bin"}) {
            server_.Get(
                path, [this, path = std::string(path)](
                          const httplib::Request& q, httplib::Response& r) { answer(path, q, r); });
        }
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the accept loop runs would be lost.
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~HttpRangeServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const char* path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> ranges_seen() {
        std::lock_guard lock(mutex_);
        return ranges_;
    }

  private:
    void answer(const std::string& path, const httplib::Request& q, httplib::Response& r) {
        {
            std::lock_guard lock(mutex_);
            ranges_.push_back(q.get_header_value("Range"));
        }
        const std::uint64_t size = body_.size();
        const httplib::Ranges asked = q.ranges;
        // The library would cut the body again by the request's ranges (and
        // names bytes past the end it did not send); the answer here is made
        // whole by hand.
        const_cast<httplib::Request&>(q).ranges.clear();
        if (path == "/plain.bin" || asked.size() != 1) {
            r.set_content(body_, "application/octet-stream");
            return;
        }
        auto [a, b] = asked[0];
        std::uint64_t first = 0;
        std::uint64_t last = size - 1;
        if (a < 0) {
            first = size - std::min<std::uint64_t>(static_cast<std::uint64_t>(b), size);
        } else {
            first = static_cast<std::uint64_t>(a);
            if (b >= 0) last = std::min<std::uint64_t>(static_cast<std::uint64_t>(b), size - 1);
        }
        if (first >= size) {
            r.status = 416;
            r.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        std::uint64_t named_first = path == "/skewed.bin" ? first + 1 : first;
        std::uint64_t sent = last - first + 1;
        if (path == "/cut.bin") sent /= 2;
        r.status = 206;
        r.set_header("Content-Range", "bytes " + std::to_string(named_first) + "-" +
                                          std::to_string(last) + "/" + std::to_string(size));
        r.set_content(body_.substr(first, sent), "application/octet-stream");
    }

    const std::string& body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> ranges_;
};

struct HttpFetcherScope {
    explicit HttpFetcherScope(tests::CurlFetcher& f) : fetcher(f), installed(f.fetcher()) {}
    ~HttpFetcherScope() { fetcher.join(); }
    tests::CurlFetcher& fetcher;
    tests::FetcherScope installed;
};

template <class T>
RemoteResult<T> http_run(const std::shared_ptr<RemoteFile>& file,
                         std::function<RemoteResult<T>()> op) {
    return tests::run_remote_read<T>(file, std::move(op));
}

std::string http_error(const RemoteResult<std::uint64_t>& r) {
    return tests::remote_error_text(r);
}

bool http_matches(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != http_byte(at + i)) return false;
    }
    return true;
}

TEST(RemoteHttp, ReadsInPlaceByRanges) {
    HttpRangeServer server;
    tests::CurlFetcher curl;
    HttpFetcherScope installed(curl);
    auto f = std::make_shared<RemoteFile>(server.url("/data.bin"));
    int attempts = 0;
    // A footer, two small reads 3 KiB apart, 20 MiB in one piece, then the
    // last bytes through a reader up to the end of the file.
    auto r = http_run<std::uint64_t>(f, [&]() -> RemoteResult<std::uint64_t> {
        ++attempts;
        bool missing = false;
        auto tail = f->tail(16);
        auto a = f->read(1000, 10, false);
        auto b = f->read(4000, 10, false);
        auto big = f->read(100000, 20 * kHttpMiB, true);
        missing = !tail || !a || !b || !big;
        if (missing) return remote_read::pending_error();
        if (tail->whole_file ||
            !http_matches(std::span(tail->bytes->data() + tail->bytes->size() - 16, 16),
                          kHttpFileSize - 16)) {
            return DataError::message("wrong tail");
        }
        if (!http_matches(a->bytes(), 1000) || !http_matches(b->bytes(), 4000) ||
            !http_matches(big->bytes(), 100000)) {
            return DataError::message("wrong bytes");
        }
        RemoteReader reader(f);
        if (!reader.seek(RemoteReader::SeekFrom::from_start(kHttpFileSize - 5000)))
            return DataError::message("seek");
        std::vector<std::uint8_t> rest;
        auto got = reader.read_to_end(rest);
        if (!got) return got.error();
        if (!http_matches(rest, kHttpFileSize - 5000)) return DataError::message("wrong end");
        return rest.size();
    });
    curl.join();
    ASSERT_EQ(r.index(), 0u) << http_error(r);
    EXPECT_EQ(std::get<0>(r), 5000u);
    EXPECT_EQ(attempts, 3);
    auto seen = server.ranges_seen();
    std::sort(seen.begin(), seen.end());
    const std::uint64_t end_block = (kHttpFileSize - 5000) / 65536 * 65536;
    std::vector<std::string> want = {
        // round 0: the two small reads as one rounded range, the big one in
        // 16 MiB pieces (too far from the small ones to merge), the tail
        "bytes=0-65535",
        "bytes=100000-" + std::to_string(100000 + 16 * kHttpMiB - 1),
        "bytes=" + std::to_string(100000 + 16 * kHttpMiB) + "-" +
            std::to_string(100000 + 20 * kHttpMiB - 1),
        "bytes=-16",
        // round 1: the reader's rounded 64 KiB, answered short at the end
        "bytes=" + std::to_string(end_block) + "-" + std::to_string(end_block + 65536 * 2 - 1),
    };
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seen, want);
    EXPECT_EQ(f->known_length(), kHttpFileSize);
    EXPECT_EQ(f->blocks().size(), 3u);  // the two 16 MiB pieces joined
}

TEST(RemoteHttp, FailuresAndLimits) {
    HttpRangeServer server;
    tests::CurlFetcher curl;
    HttpFetcherScope installed(curl);
    struct Case {
        const char* path;
        std::uint64_t offset;
        std::uint64_t length;
        std::string expected;  // after the address and ": "
    };
    const std::vector<Case> cases = {
        {"/plain.bin", 10, 10,
         "the server doesn't answer byte-range requests (can't be read in place)"},
        {"/skewed.bin", 10, 10,
         "the server answered bytes 11-19/" + std::to_string(kHttpFileSize) + " for bytes 10-19"},
        {"/cut.bin", 10, 10,
         "the server sent 5 bytes for bytes 10-19/" + std::to_string(kHttpFileSize)},
        {"/data.bin", 0, 512 * kHttpMiB + 1, "a read asked for 512 MB of the file at once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto f = std::make_shared<RemoteFile>(server.url(c.path));
        auto r = http_run<std::uint64_t>(f, [&]() -> RemoteResult<std::uint64_t> {
            auto v = f->read(c.offset, c.length, true);
            if (!v) return remote_read::pending_error();
            return v->size;
        });
        curl.join();
        EXPECT_EQ(http_error(r), f->address() + ": " + c.expected);
        EXPECT_FALSE(f->known_length());  // a wrong answer is no end of file
    }
    EXPECT_EQ(server.ranges_seen().size(), 3u);  // none for the refused read
}

TEST(RemoteHttp, PastTheEndAndRoundLimit) {
    HttpRangeServer server;
    tests::CurlFetcher curl;
    HttpFetcherScope installed(curl);
    auto f = std::make_shared<RemoteFile>(server.url("/data.bin"));
    auto r = http_run<std::uint64_t>(f, [&]() -> RemoteResult<std::uint64_t> {
        auto v = f->read(kHttpFileSize + 100, 10, true);
        if (!v) return remote_read::pending_error();
        return v->size;
    });
    curl.join();
    ASSERT_EQ(r.index(), 0u) << http_error(r);
    EXPECT_EQ(std::get<0>(r), 0u);
    EXPECT_EQ(f->known_length(), kHttpFileSize + 100);

    // A parser that wants somewhere new on every attempt runs out of rounds.
    auto g = std::make_shared<RemoteFile>(server.url("/data.bin"));
    std::uint64_t attempt = 0;
    auto endless = http_run<std::uint64_t>(g, [&]() -> RemoteResult<std::uint64_t> {
        for (std::uint64_t i = 0; i <= attempt; ++i) {
            if (!g->read(i * 100000, 1, true)) {
                ++attempt;
                return remote_read::pending_error();
            }
        }
        return 0u;
    });
    curl.join();
    EXPECT_EQ(http_error(endless),
              g->address() + ": still needed more of the file after 48 rounds of reading");
    EXPECT_EQ(g->blocks().size(), 48u);
}

TEST(RemoteHttp, FetchWhole) {
    HttpRangeServer server;
    tests::CurlFetcher curl;
    HttpFetcherScope installed(curl);
    std::promise<FetchReply> done;
    auto reply = done.get_future();
    remote::fetch_whole(server.url("/plain.bin"),
                        [&done](FetchReply r) { done.set_value(std::move(r)); });
    FetchReply got = reply.get();
    curl.join();
    ASSERT_EQ(got.index(), 0u);
    const auto& bytes = std::get<0>(got);
    EXPECT_EQ(bytes.size(), kHttpFileSize);
    EXPECT_TRUE(http_matches(bytes, 0));
}

}  // namespace
}  // namespace orvella::data
