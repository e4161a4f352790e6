// A scripted model server on 127.0.0.1 for the provider tests: a random
// port, its own thread, every request recorded, and one scripted reply per
// request in order (the last one repeating). Built on the fetch tests'
// loopback server; stopped and joined when the value goes.
//
//   tests::FakeModelServer server;
//   server.script({FakeReply::json(R"({"ok":true})"),
//                  FakeReply::sse({R"({"a":1})", R"({"b":2})"}),      // chunked, ends with [DONE]
//                  FakeReply::events({{"message_stop", R"({"type":"message_stop"})"}}),
//                  FakeReply::json("{}", 429).header("retry-after", "2")});
//   auto reply = transport::send({server.url("/v1/chat"), {}, "{}"}, std::chrono::seconds(5));
//   server.requests()[0].body;      // what was sent (method, path, headers, body)
//
// Other replies: FakeReply::gzip(text) (Content-Encoding: gzip),
// FakeReply::bytes(n) (n bytes of 'x'), FakeReply::cut(body, sent) (declares
// the whole length, sends `sent` bytes and closes), any status with
// .header(name, value), and .after(delay) to wait before answering (the wait
// ends early when the server stops).
//
// `RawCapture` answers every connection with one fixed reply and keeps each
// request's raw text (its head exactly as sent, header order included); it
// also serves as a plain-HTTP proxy. `closed_loopback_port()` gives a port
// nothing listens on.
#pragma once
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tiles/fetch/loopback_server.hpp"

namespace orvella::tests {

// One scripted answer.
struct FakeReply {
    enum class Form { Whole, Chunked, Cut };
    int status = 200;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                 // Whole and Cut
    std::vector<std::string> chunks;  // Chunked: written one by one
    std::size_t sent = 0;             // Cut: bytes written before closing
    Form form = Form::Whole;
    std::chrono::milliseconds delay{0};

    static FakeReply json(std::string body, int status = 200) {
        FakeReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    // A server-sent-events body: each text one "data: ..." event written as
    // its own chunk, then "data: [DONE]" when `done`.
    static FakeReply sse(const std::vector<std::string>& data, bool done = true) {
        FakeReply r;
        r.form = Form::Chunked;
        r.content_type = "text/event-stream";
        for (const auto& d : data) r.chunks.push_back("data: " + d + "\n\n");
        if (done) r.chunks.emplace_back("data: [DONE]\n\n");
        return r;
    }
    // A stream of named events ("event: NAME" then "data: ..."), each its
    // own chunk, as the Messages and Responses interfaces send them.
    static FakeReply events(const std::vector<std::pair<std::string, std::string>>& named) {
        FakeReply r;
        r.form = Form::Chunked;
        r.content_type = "text/event-stream";
        for (const auto& [name, data] : named)
            r.chunks.push_back("event: " + name + "\ndata: " + data + "\n\n");
        return r;
    }
    // Chunks written as given (any event-stream text, split anywhere).
    static FakeReply chunked(std::vector<std::string> chunks,
                             std::string content_type = "text/event-stream") {
        FakeReply r;
        r.form = Form::Chunked;
        r.content_type = std::move(content_type);
        r.chunks = std::move(chunks);
        return r;
    }
    // `plain` compressed with gzip, sent with "Content-Encoding: gzip".
    static FakeReply gzip(const std::string& plain) {
        FakeReply r;
        r.content_type = "application/octet-stream";
        r.body = gzip_text(plain);
        r.headers.emplace_back("Content-Encoding", "gzip");
        return r;
    }
    static FakeReply bytes(std::size_t n, char fill = 'x') {
        FakeReply r;
        r.content_type = "application/octet-stream";
        r.body.assign(n, fill);
        return r;
    }
    // Announces `body`'s length but closes the connection after `sent` bytes.
    static FakeReply cut(std::string body, std::size_t sent) {
        FakeReply r;
        r.form = Form::Cut;
        r.body = std::move(body);
        r.sent = sent;
        return r;
    }
    FakeReply& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    FakeReply& after(std::chrono::milliseconds wait) {
        delay = wait;
        return *this;
    }

    static std::string gzip_text(const std::string& plain) {
        z_stream z{};
        deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, plain.size()) + 32, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }
};

class FakeModelServer {
  public:
    using Request = LoopbackServer::Logged;

    FakeModelServer() {
        server_.fallback([this](const httplib::Request&, httplib::Response& r) { answer(r); });
    }
    ~FakeModelServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }
    FakeModelServer(const FakeModelServer&) = delete;
    FakeModelServer& operator=(const FakeModelServer&) = delete;

    // The replies of the next requests, in order; the last one repeats.
    void script(std::vector<FakeReply> replies) {
        std::lock_guard lock(mutex_);
        replies_ = std::move(replies);
        next_ = 0;
    }
    std::string url(std::string_view path) const { return server_.url(path); }
    int port() const { return server_.port(); }
    // Every request seen, oldest first (method, path, query, headers, body).
    std::vector<Request> requests() const { return server_.log(); }

  private:
    void answer(httplib::Response& r) {
        FakeReply reply;
        {
            std::unique_lock lock(mutex_);
            if (replies_.empty()) {
                r.status = 404;
                return;
            }
            reply = replies_[std::min(next_, replies_.size() - 1)];
            ++next_;
            if (reply.delay.count() > 0)
                wake_.wait_for(lock, reply.delay, [this] { return stopping_; });
        }
        r.status = reply.status;
        for (const auto& [name, value] : reply.headers) r.set_header(name, value);
        switch (reply.form) {
            case FakeReply::Form::Whole:
                r.set_content(reply.body, reply.content_type);
                break;
            case FakeReply::Form::Chunked:
                r.set_chunked_content_provider(
                    reply.content_type,
                    [chunks = reply.chunks](std::size_t, httplib::DataSink& sink) {
                        for (const auto& c : chunks)
                            if (!sink.write(c.data(), c.size())) return false;
                        sink.done();
                        return true;
                    });
                break;
            case FakeReply::Form::Cut:
                r.set_content_provider(
                    reply.body.size(), reply.content_type,
                    [body = reply.body, sent = reply.sent](std::size_t offset, std::size_t,
                                                           httplib::DataSink& sink) {
                        if (offset == 0) sink.write(body.data(), std::min(sent, body.size()));
                        return false;  // closes the connection mid-body
                    });
                break;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<FakeReply> replies_;
    std::size_t next_ = 0;
    // Last, so that it stops (and its handlers end) before the rest goes.
    LoopbackServer server_;
};

// A port on 127.0.0.1 that nothing listens on (bound, read, closed).
inline int closed_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Reads each request's head (and a body of its Content-Length) raw and
// answers "200" with the body "ok", closing the connection.
class RawCapture {
  public:
    RawCapture() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~RawCapture() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    RawCapture(const RawCapture&) = delete;
    RawCapture& operator=(const RawCapture&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void run() {
        while (!stopping_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::string raw;
            char buf[4096];
            std::size_t want = std::string::npos;
            while (true) {
                const auto end = raw.find("\r\n\r\n");
                if (end != std::string::npos && want == std::string::npos) {
                    want = end + 4;
                    const auto cl = head_value(raw.substr(0, end), "content-length:");
                    if (!cl.empty()) want += std::stoul(cl);
                }
                if (want != std::string::npos && raw.size() >= want) break;
                const auto n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                raw.append(buf, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(raw);
            }
            static constexpr std::string_view kReply =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            ::send(fd, kReply.data(), kReply.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }
    // The value of a header (name given lower case, with its ":") in a head.
    static std::string head_value(const std::string& head, std::string_view name) {
        std::string lower = head;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower.find("\r\n" + std::string(name));
        if (at == std::string::npos) return {};
        const auto start = at + 2 + name.size();
        const auto end = head.find("\r\n", start);
        std::string v = head.substr(start, end - start);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        return v;
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace orvella::tests
