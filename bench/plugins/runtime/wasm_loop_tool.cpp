// Runs a WebAssembly module the way the plugin sandbox does: compiled once,
// then STORES times a fresh store (instantiation, data segments copied into
// a fresh memory, the start function) under FUEL, calling EXPORT (no
// parameters, one i32 or i64 result) in each unless EXPORT is "-". Prints
// "EXPORT() => i32:N" as wasm-interp --run-all-exports does, then
// "instantiated STORES".
//
//   bench_wasm_loop_tool MODULE.wasm EXPORT [STORES] [FUEL]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/read_file.hpp"
#include "plugins/runtime/wabt/interp.hpp"

namespace interp = orvella::plugins::runtime::interp;

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s MODULE.wasm EXPORT [STORES] [FUEL]\n", argv[0]);
        return 2;
    }
    const std::string name = argv[2];
    const long stores = argc > 3 ? std::atol(argv[3]) : 1;
    const std::uint64_t fuel = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 30'000'000'000ULL;
    auto bytes = orvella::base::read_capped(argv[1], std::uint64_t(1) << 30);
    if (!bytes || !*bytes) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string& text = **bytes;
    const interp::Compiled compiled =
        interp::compile(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (!compiled.module) {
        std::fprintf(stderr, "%s\n", compiled.error.c_str());
        return 1;
    }
    for (long i = 0; i < stores; ++i) {
        interp::Session session(compiled.module, fuel);
        const interp::Outcome started = session.instantiate();
        if (started.kind != interp::Outcome::Kind::Ok) {
            std::fprintf(stderr, "instantiation: %s\n", started.message.c_str());
            return 1;
        }
        if (name == "-") {
            continue;
        }
        interp::ValType type = interp::ValType::I32;
        interp::Session::Lookup found = session.function(name, {{}, {type}});
        if (found.handle < 0) {
            type = interp::ValType::I64;
            found = session.function(name, {{}, {type}});
        }
        if (found.handle < 0) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), found.error.c_str());
            return 1;
        }
        const interp::Outcome ran = session.call(found.handle, {});
        if (ran.kind != interp::Outcome::Kind::Ok) {
            std::fprintf(
                stderr, "%s: %s\n", name.c_str(),
                ran.kind == interp::Outcome::Kind::OutOfFuel ? "out of fuel" : ran.message.c_str());
            return 1;
        }
        if (type == interp::ValType::I32) {
            std::printf("%s() => i32:%u\n", name.c_str(), static_cast<unsigned>(ran.results[0]));
        } else {
            std::printf("%s() => i64:%llu\n", name.c_str(),
                        static_cast<unsigned long long>(ran.results[0]));
        }
        std::printf("fuel used: %llu\n",
                    static_cast<unsigned long long>(fuel - session.fuel_left()));
    }
    std::printf("instantiated %ld\n", stores);
    return 0;
}
