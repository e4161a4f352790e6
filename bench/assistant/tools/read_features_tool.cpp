// The assistant's read_features tool as a whole process, for the comparison
// script beside it (read_features_vs_ogr2ogr.sh): a session adds the file
// with layer.addData (a FlatGeobuf is read in place), the tool reads the
// layer with the given where, order_by and limit, and the answer the model
// would get is printed on standard output. Step times go to standard error.
//
//   read_features_tool PATH ARGUMENTS_JSON [BUDGET_TOKENS]
//
// ARGUMENTS_JSON holds the tool's arguments without "layer", which is the
// added layer's name.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "assistant/provider/types.hpp"
#include "assistant/tools/run.hpp"
#include "base/json.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"

namespace {

using namespace orvella;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: read_features_tool PATH ARGUMENTS_JSON [BUDGET_TOKENS]\n");
        return 2;
    }
    auto arguments = base::json::parse(argv[2]);
    if (!arguments || !arguments->is_object()) return fail("ARGUMENTS_JSON must be a JSON object");
    const std::uint64_t budget = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 24000;

    engine::Session session(engine::Project::create("Bench"));
    const auto t0 = Clock::now();
    auto added = session.run("layer.addData", {{"path", argv[1]}});
    if (!added) return fail("layer.addData: " + added.error());
    if (session.map().layers.empty()) return fail("layer.addData added no layer");
    const double add_s = seconds_since(t0);

    (*arguments)["layer"] = session.map().layers.front().name;
    const auto t1 = Clock::now();
    auto answer = assistant::run_assistant_tool(
        session, assistant::ToolCall{"bench-1", "read_features", *arguments}, budget);
    const double read_s = seconds_since(t1);
    if (!answer) return fail("read_features: " + answer.error());
    std::fwrite(answer->data(), 1, answer->size(), stdout);
    std::fputc('\n', stdout);
    std::fprintf(stderr, "layer.addData %.3f s (%s), read_features %.3f s, answer %zu bytes\n",
                 add_s, session.map().layers.front().is_read_in_place() ? "read in place" : "whole",
                 read_s, answer->size());
    return 0;
}
