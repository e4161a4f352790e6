#pragma once
// A fetch hook that serves a file's bytes as if from a web server: byte
// ranges, tails and whole-file requests are answered on a thread of their own
// (like a real download), and every request is counted so tests can check how
// many round trips and bytes a read needed.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "data/remote/remote.hpp"
#include "data/remote/remote_testing.hpp"

namespace orvella::tests {

class FileFetcher {
  public:
    // Serves `bytes` for every address.
    explicit FileFetcher(std::vector<std::uint8_t> bytes, bool on_thread = true)
        : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))),
          on_thread_(on_thread) {}

    // Serves the bytes of the file at `path` (empty when it cannot be read).
    static std::vector<std::uint8_t> read_path(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>());
    }

    ~FileFetcher() { join(); }
    FileFetcher(const FileFetcher&) = delete;
    FileFetcher& operator=(const FileFetcher&) = delete;

    data::Fetcher fetcher() {
        return [this](const std::string&, const data::ByteRequest& r, data::FetchReplyFn reply) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(r);
            }
            data::FetchReply answer = answer_for(r);
            {
                std::lock_guard lock(mutex_);
                if (const auto* b = std::get_if<0>(&answer)) served_bytes_ += b->size();
            }
            if (!on_thread_) return reply(std::move(answer));
            threads_.start([reply = std::move(reply), answer = std::move(answer)]() mutable {
                try {
                    reply(std::move(answer));
                } catch (...) {
                }
            });
        };
    }

    void join() { threads_.join(); }

    std::vector<data::ByteRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t request_count() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    std::uint64_t served_bytes() {
        std::lock_guard lock(mutex_);
        return served_bytes_;
    }
    void reset_counts() {
        std::lock_guard lock(mutex_);
        requests_.clear();
        served_bytes_ = 0;
    }
    std::uint64_t size() const { return bytes_->size(); }

  private:
    data::FetchReply answer_for(const data::ByteRequest& r) const {
        const std::uint64_t size = bytes_->size();
        auto slice = [&](std::uint64_t start, std::uint64_t n) {
            return std::vector<std::uint8_t>(
                bytes_->begin() + static_cast<std::ptrdiff_t>(start),
                bytes_->begin() + static_cast<std::ptrdiff_t>(start + n));
        };
        switch (r.kind) {
            case data::ByteRequest::Kind::Range:
                if (r.first >= size || r.second <= r.first) return data::FetchFailure::past_end();
                return slice(r.first, std::min(r.second, size) - r.first);
            case data::ByteRequest::Kind::Tail: {
                const std::uint64_t n = std::min(r.first, size);
                return slice(size - n, n);
            }
            case data::ByteRequest::Kind::Whole:
                return slice(0, size);
        }
        return data::FetchFailure::other("unknown request");
    }

    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    bool on_thread_;
    std::mutex mutex_;
    std::vector<data::ByteRequest> requests_;
    std::uint64_t served_bytes_ = 0;
    FetchThreads threads_;  // last: joined before the rest goes
};

}  // namespace orvella::tests
