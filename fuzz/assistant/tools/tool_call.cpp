// A language model's tool call with hostile arguments: judging it (the
// consent reason, the approval key, the line shown to the user) and running
// the tools that only read never fail, and every fitted answer keeps to the
// budget.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "assistant/tools/permissions.hpp"
#include "assistant/tools/results.hpp"
#include "assistant/tools/run.hpp"
#include "assistant/tools/summary.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "check.hpp"
#include "data/dataset.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"

namespace oa = orvella::assistant;
namespace oe = orvella::engine;
namespace od = orvella::data;

namespace {

// The tools that change nothing may run; the others are only judged, so no
// input can make the fuzzer write files or reach the network.
constexpr std::string_view kNames[] = {
    "list_layers", "search_commands", "search_tools", "describe_tool", "read_features",
    "read_doc",    "search_docs",     "run_command",  "run_tool",      "run",
    "snapshot",    "delegate",        "load_skill"};
// search_docs is judged only: its own target searches the pages.
constexpr std::size_t kReadOnly = 6;

oe::Session& session() {
    static oe::Session* s = [] {
        oe::Project project = oe::Project::create("Fuzz");
        od::Dataset places("Places\nInjected", orvella::geom::GeometryType::Point,
                           {od::Field{"name", od::FieldType::Text, {}},
                            od::Field{"pop", od::FieldType::Integer, {}},
                            od::Field{"score", od::FieldType::Double, {}}});
        for (int i = 0; i < 40; ++i) {
            places.push_feature(
                orvella::geom::Geometry::point(i * 1.5 - 30.0, i * 0.5),
                {i % 7 == 0 ? od::Value::null() : od::Value::text(std::to_string(i)),
                 od::Value::integer(i * 1000), od::Value::real(i / 3.0)});
        }
        project.maps[0].layers.push_back(orvella::map::Layer::from_dataset(1, std::move(places)));
        return new oe::Session(std::move(project));
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t pick = data[0] % std::size(kNames);
    const std::string_view name = kNames[pick];
    const std::uint64_t budget = data[1] * 4;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    auto parsed = orvella::base::json::parse(text);
    // Text that is not JSON still reaches the tools, as the one argument
    // every tool reads first.
    nlohmann::json arguments =
        parsed ? std::move(*parsed)
               : nlohmann::json{{"query", orvella::base::text::decode_lossy(text)},
                                {"page", orvella::base::text::decode_lossy(text)}};
    const oa::ToolCall call{"fuzz", std::string(name), std::move(arguments)};
    oe::Session& s = session();
    (void)oa::permission_reason(s, call);
    (void)oa::tools::reserved_to_user(s, call);
    const std::string shown = oa::tools::describe_call(call);
    fuzz::check(orvella::base::text::is_valid_utf8(shown));
    if (pick < kReadOnly) {
        const auto answer = oa::run_assistant_tool(s, call, budget);
        // read_doc keeps to its own byte limit; every other answer is fitted.
        if (answer && name != "read_doc")
            fuzz::check(answer->size() <= oa::tools::byte_limit(budget));
    }
    fuzz::check(oa::tools::project_summary(s).find("\nInjected") == std::string::npos);
    return 0;
}
