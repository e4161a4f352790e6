// Draws one map tile of a cloud-optimised GeoTIFF on the web through the COG
// reader, for bench/tiles/source/cog_vs_gdalwarp.sh.
//
//   bench_cog_tile_tool URL Z X Y [OUT.rgba]
//
// Prints the time of the cold tile (header, stretch and file tiles read by
// byte ranges) and of the same tile drawn again from the open file and its
// decoded tiles. The range requests are counted by the server. OUT.rgba
// receives the raw picture when given.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <variant>

#include "tiles/fetch/cache.hpp"
#include "tiles/source/cog.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvella::tiles;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

fetch::FetchReply draw(const std::string& address) {
    auto done = std::make_shared<std::promise<fetch::FetchReply>>();
    auto answer = done->get_future();
    cog::fetch_tile(address, [done](fetch::FetchReply r) { done->set_value(std::move(r)); });
    return answer.get();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s URL Z X Y [OUT.rgba]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const std::string address =
        "cog:" + std::string(argv[2]) + "/" + argv[3] + "/" + argv[4] + "@" + url;
    const auto t0 = Clock::now();
    const fetch::FetchReply cold = draw(address);
    const auto t1 = Clock::now();
    if (auto* message = std::get_if<std::string>(&cold)) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return 1;
    }
    const auto& picture = std::get<fetch::Bytes>(cold);
    if (argc > 5)
        std::ofstream(argv[5], std::ios::binary)
            .write(reinterpret_cast<const char*>(picture.data()),
                   static_cast<std::streamsize>(picture.size()));
    const auto samples = cog::decoded_samples();
    const auto t2 = Clock::now();
    const fetch::FetchReply again = draw(address);
    const auto t3 = Clock::now();
    std::printf("cold %.2f ms, cached %.3f ms; %zu picture bytes, %llu samples decoded\n",
                ms(t1 - t0), ms(t3 - t2), picture.size(), static_cast<unsigned long long>(samples));
    return std::holds_alternative<fetch::Bytes>(again) ? 0 : 1;
}
