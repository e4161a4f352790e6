// Fetches a list of addresses through the tile fetcher pool and reports how
// long it took, for bench/tiles/fetch/pool_vs_curl.sh.
//
//   bench_pool_fetch_tool queue|cache URL_LIST [PARALLEL]
//
// queue: every address goes to `fetch::enqueue`, at most PARALLEL (default
//   16) outstanding at a time, like `curl --parallel-max 16`; prints the
//   latency of each job (enqueue to reply) as p50 and p99, and the wall time.
// cache: every address is asked of the fetch cache as a picture, pass after
//   pass as drawing does, until all are ready (the per-host schedule admits
//   16 at a time); prints the wall time and the latency of each tile (first
//   request to the pass that saw it ready).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/pool.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvella::tiles;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* mode, std::vector<double> latencies, Clock::duration wall,
            std::size_t failures) {
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        if (latencies.empty()) return 0.0;
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<std::size_t>(q * latencies.size()))];
    };
    std::printf("%s: %zu fetched, %zu failed, wall %.1f ms, p50 %.2f ms, p99 %.2f ms\n", mode,
                latencies.size(), failures, ms(wall), at(0.50), at(0.99));
}

int run_queue(const std::vector<std::string>& urls, std::size_t parallel) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<double> latencies;
    std::size_t failures = 0;
    std::size_t next = 0;
    std::size_t done = 0;
    const auto start = Clock::now();
    // Each reply starts the next job, so PARALLEL jobs stay outstanding.
    std::function<void()> launch = [&] {
        std::size_t i = 0;
        {
            std::lock_guard l(mu);
            if (next >= urls.size()) return;
            i = next++;
        }
        const auto t0 = Clock::now();
        fetch::enqueue(urls[i], [&, t0](fetch::FetchReply reply) {
            {
                std::lock_guard l(mu);
                latencies.push_back(ms(Clock::now() - t0));
                failures += std::holds_alternative<std::string>(reply);
                ++done;
            }
            cv.notify_all();
            launch();
        });
    };
    for (std::size_t k = 0; k < parallel; ++k) launch();
    std::unique_lock l(mu);
    cv.wait(l, [&] { return done == urls.size(); });
    report("pool queue", latencies, Clock::now() - start, failures);
    return failures == 0 ? 0 : 1;
}

int run_cache(const std::vector<std::string>& urls) {
    std::vector<double> latencies;
    std::vector<bool> ready(urls.size(), false);
    std::size_t count = 0, failures = 0;
    const auto start = Clock::now();
    while (count + failures < urls.size()) {
        for (std::size_t i = 0; i < urls.size(); ++i) {
            if (ready[i]) continue;
            const auto got = cache::request(urls[i], AnswerKind::Picture);
            if (std::holds_alternative<cache::Ready>(got)) {
                ready[i] = true;
                ++count;
                latencies.push_back(ms(Clock::now() - start));
            } else if (const auto* f = std::get_if<cache::Failed>(&got)) {
                ready[i] = true;
                ++failures;
                std::fprintf(stderr, "%s: %s\n", urls[i].c_str(), f->message.c_str());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    report("pool cache", latencies, Clock::now() - start, failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s queue|cache URL_LIST [PARALLEL]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> urls;
    std::ifstream in(argv[2]);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) urls.push_back(line);
    }
    const std::string mode = argv[1];
    if (mode == "queue") return run_queue(urls, argc > 3 ? std::stoul(argv[3]) : 16);
    if (mode == "cache") return run_cache(urls);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
