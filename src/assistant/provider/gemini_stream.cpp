// Joining a Gemini stream back into one whole reply: every part of every
// chunk's first candidate, in order and unmerged, with the latest finish
// reason and prompt feedback.
#include "assistant/provider/reply.hpp"

namespace orvella::assistant::provider {

namespace {

class GeminiFold final : public StreamFold {
  public:
    void add(nlohmann::json&& event) override {
        if (!event.is_object()) return;
        if (auto feedback = event.find("promptFeedback"); feedback != event.end())
            feedback_ = std::move(*feedback);
        // Only the first candidate is ever read; later ones are alternatives.
        nlohmann::json* candidates = json::array_member(event, "candidates");
        if (candidates == nullptr || candidates->empty()) return;
        nlohmann::json& candidate = candidates->front();
        if (!candidate.is_object()) return;
        if (nlohmann::json* content = json::object_member(candidate, "content"))
            if (nlohmann::json* parts = json::array_member(*content, "parts")) {
                auto& more = parts->get_ref<nlohmann::json::array_t&>();
                // The first parts are taken whole, so one long chunk is never
                // held twice.
                if (parts_.empty())
                    parts_ = std::move(more);
                else
                    for (nlohmann::json& part : more) parts_.push_back(std::move(part));
            }
        if (auto finish = candidate.find("finishReason"); finish != candidate.end())
            finish_ = std::move(*finish);
    }

    nlohmann::json finish() override {
        nlohmann::json reply = nlohmann::json::object();
        if (parts_.empty() && finish_.is_null()) {
            reply["promptFeedback"] = std::move(feedback_);
            return reply;
        }
        nlohmann::json content = nlohmann::json::object();
        content["parts"] = std::move(parts_);
        content["role"] = "model";
        nlohmann::json candidate = nlohmann::json::object();
        candidate["content"] = std::move(content);
        candidate["finishReason"] = std::move(finish_);
        reply["candidates"] = nlohmann::json::array({std::move(candidate)});
        return reply;
    }

  private:
    nlohmann::json::array_t parts_;
    nlohmann::json finish_;
    nlohmann::json feedback_;
};

}  // namespace

std::unique_ptr<StreamFold> gemini_stream_fold() {
    return std::make_unique<GeminiFold>();
}

nlohmann::json fold_gemini_stream(std::span<const nlohmann::json> events) {
    GeminiFold fold;
    for (const auto& event : events) fold.add(nlohmann::json(event));
    return fold.finish();
}

}  // namespace orvella::assistant::provider
