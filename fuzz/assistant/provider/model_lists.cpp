// Reading hostile model lists: the readers never throw, keep at most the
// list limit, give sorted unique ids where they sort, agree with each other
// on the plan's listed slugs, and fail every list of a failed status.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "assistant/provider/models.hpp"
#include "check.hpp"

namespace oa = orvella::assistant;

namespace {

using Ids = std::vector<std::string>;

// Only neighbours are compared, with a strict less-than, so a repeated id fails just like one out
// of order. Starting at 1 lets an empty list or a single id pass without reading before the front.
bool strictly_ascending(const Ids& ids) {
    for (std::size_t i = 1; i < ids.size(); ++i)
        if (!(ids[i - 1] < ids[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oa::TransportReply reply;
    reply.body.assign(reinterpret_cast<const char*>(data), size);
    // The same body is read under both statuses, so bytes that give a list at 200 must still give
    // none at 500.
    for (const std::uint16_t status : {std::uint16_t{200}, std::uint16_t{500}}) {
        reply.status = status;
        for (const auto wire : {oa::WireKind::Chat, oa::WireKind::Responses,
                                oa::WireKind::Anthropic, oa::WireKind::Gemini}) {
            const auto parsed = oa::provider::parse_models(wire, reply);
            const auto* ids = std::get_if<Ids>(&parsed);
            if (status == 500) fuzz::check(ids == nullptr);
            if (ids == nullptr) continue;
            fuzz::check(ids->size() <= oa::provider::kModelListLimit);
            // Responses ids are exempt because they keep the order of the entries, which the index
            // by index comparison below relies on.
            if (wire != oa::WireKind::Responses) fuzz::check(strictly_ascending(*ids));
            if (wire == oa::WireKind::Gemini)
                for (const std::string& id : *ids) fuzz::check(!id.starts_with("models/"));
        }
        const auto list = oa::provider::parse_model_list(reply);
        // An unreadable body is an error even at 200 and must carry that status. Nothing below
        // applies without entries.
        if (const auto* error = std::get_if<oa::ChatgptError>(&list)) {
            fuzz::check(error->status == status);
            continue;
        }
        fuzz::check(status == 200);
        const auto& entries = std::get<std::vector<oa::ModelEntry>>(list);
        // Whenever the entries can be read, the plain id reader must succeed on the same body too,
        // with the same length and order.
        const auto slugs = oa::provider::parse_models(oa::WireKind::Responses, reply);
        const auto* ids = std::get_if<Ids>(&slugs);
        fuzz::check(ids != nullptr && ids->size() == entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            fuzz::check((*ids)[i] == entries[i].slug);
            fuzz::check(entries[i].supports_reasoning <= 2);
        }
        oa::AssistantConfig config;
        config.model = "fuzz-model";
        // The choice may keep the configured model or take the first entry, nothing else. The
        // emptiness test guards front().
        config.choose_model(entries, false);
        fuzz::check(config.model == "fuzz-model" ||
                    (!entries.empty() && config.model == entries.front().slug));
        fuzz::check(config.reasoning_support <= 2);
    }
    return 0;
}
