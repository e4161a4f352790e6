#pragma once
// Helpers of the tests of reads by web address.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/remote/remote.hpp"

namespace orvella::tests {

// Threads that answer fetches; a joined thread's reply may have started more.
class FetchThreads {
  public:
    ~FetchThreads() { join(); }
    template <class F>
    void start(F&& f) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::forward<F>(f));
    }
    void join() {
        for (;;) {
            std::vector<std::thread> ts;
            {
                std::lock_guard lock(mutex_);
                ts.swap(threads_);
            }
            if (ts.empty()) return;
            for (auto& t : ts) t.join();
        }
    }

  private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// Installs a hook for one test and always uninstalls it.
struct FetcherScope {
    explicit FetcherScope(data::Fetcher f) { data::remote::set_fetcher(std::move(f)); }
    ~FetcherScope() { data::remote::set_fetcher(nullptr); }
    FetcherScope(const FetcherScope&) = delete;
    FetcherScope& operator=(const FetcherScope&) = delete;
};

// How long a test waits for an answer before it fails instead of hanging.
inline constexpr auto kRemoteAnswerBound = std::chrono::seconds(60);

// Runs a read to its end through the driver and hands back the result; a
// read that has not finished within the bound gives an error saying so.
template <class T>
data::RemoteResult<T> run_remote_read(const std::shared_ptr<data::RemoteFile>& file,
                                      std::function<data::RemoteResult<T>()> op) {
    // Shared with the callback, which may still come after a timed-out wait.
    auto done = std::make_shared<std::promise<data::RemoteResult<T>>>();
    auto result = done->get_future();
    data::remote::read_with<T>(
        file, std::move(op), [done](data::RemoteResult<T> r) { done->set_value(std::move(r)); },
        data::remote::next_read_id(), 0);
    if (result.wait_for(kRemoteAnswerBound) != std::future_status::ready) {
        return data::DataError::message("the read did not finish in time");
    }
    return result.get();
}

// The error text of a result, or "no error".
template <class T>
std::string remote_error_text(const data::RemoteResult<T>& r) {
    return r.index() == 1 ? std::get<1>(r).to_text() : "no error";
}

}  // namespace orvella::tests
