// Reading hostile reply bodies of every wire kind: the reader never throws,
// a non-2xx reply is always an error carrying its status, and a reply that
// reads is one of a 2xx status.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "assistant/provider/reply.hpp"
#include "assistant/provider/transport.hpp"
#include "check.hpp"

namespace oa = orvella::assistant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oa::TransportReply reply;
    reply.body.assign(reinterpret_cast<const char*>(data), size);
    reply.headers = {{"x-request-id", "fuzz"}};
    for (const auto wire : {oa::WireKind::Chat, oa::WireKind::Responses, oa::WireKind::Anthropic,
                            oa::WireKind::Gemini}) {
        for (const std::uint16_t status : {std::uint16_t{200}, std::uint16_t{500}}) {
            reply.status = status;
            const oa::ReadResult read = oa::transport::read_reply(wire, reply);
            const auto* error = std::get_if<oa::ChatgptError>(&read);
            if (status == 500) fuzz::check(error != nullptr);
            if (error != nullptr) {
                fuzz::check(error->status == status);
                fuzz::check(error->request_id == "fuzz");
            }
        }
    }
    return 0;
}
