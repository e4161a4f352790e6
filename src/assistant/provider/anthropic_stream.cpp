// Folding an Anthropic Messages stream back into its whole reply: the message
// head amended by its deltas, and the content blocks rebuilt by index with
// their text, thinking, signature and tool input.
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "assistant/provider/reply.hpp"
#include "base/json.hpp"
#include "engine/params.hpp"

namespace orvella::assistant::provider {

namespace {

// Blocks 0 to 255 are kept; an event naming a larger index is ignored, so a
// hostile stream cannot make the block list grow without end.
constexpr std::size_t kMostBlocks = 256;

// The block position an event's "index" names, or none when it is not a
// whole number from 0 below the cap.
std::optional<std::size_t> block_index(const nlohmann::json& event) {
    auto i = event.find("index");
    if (i == event.end()) return std::nullopt;
    if (i->is_number_unsigned()) {
        const std::uint64_t v = i->get<std::uint64_t>();
        if (v < kMostBlocks) return static_cast<std::size_t>(v);
    } else if (i->is_number_integer()) {
        const std::int64_t v = i->get<std::int64_t>();
        if (v >= 0 && v < static_cast<std::int64_t>(kMostBlocks))
            return static_cast<std::size_t>(v);
    } else if (i->is_number_float()) {
        const double v = i->get<double>();
        if (v >= 0 && v < static_cast<double>(kMostBlocks) && v == std::floor(v))
            return static_cast<std::size_t>(v);
    }
    return std::nullopt;
}

// The object member `name` when it is an object, else none.
const nlohmann::json* object_member(const nlohmann::json& value, std::string_view name) {
    auto m = value.find(name);
    return m != value.end() && m->is_object() ? &*m : nullptr;
}

// A delta's string member; missing or of another type counts as empty.
std::string_view fragment(const nlohmann::json& delta, std::string_view name) {
    return engine::params::get_str(delta, name).value_or(std::string_view());
}

class AnthropicFold final : public StreamFold {
  public:
    void add(const nlohmann::json& event) override {
        if (!event.is_object()) return;
        const auto type = engine::params::get_str(event, "type");
        if (!type) return;
        if (*type == "message_start") {
            const nlohmann::json* head = object_member(event, "message");
            message_ = head ? *head : nlohmann::json::object();
        } else if (*type == "content_block_start") {
            start_block(event);
        } else if (*type == "content_block_delta") {
            add_delta(event);
        } else if (*type == "message_delta") {
            if (const nlohmann::json* delta = object_member(event, "delta"))
                for (const auto& [name, value] : delta->items()) message_[name] = value;
        }
    }

    nlohmann::json finish() override {
        nlohmann::json::array_t content;
        content.reserve(blocks_.size());
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            nlohmann::json& block = blocks_[i];
            if (block.is_null()) continue;
            std::string& input = partial_[i];
            if (block.is_object() && !input.empty()) {
                auto parsed = base::json::parse(input);
                block["input"] =
                    parsed ? std::move(*parsed) : nlohmann::json{{"_unparsed", std::move(input)}};
            }
            std::string().swap(input);
            content.push_back(std::move(block));
        }
        blocks_.clear();
        partial_.clear();
        message_["content"] = std::move(content);
        return std::move(message_);
    }

  private:
    void start_block(const nlohmann::json& event) {
        const auto index = block_index(event);
        const nlohmann::json* block = object_member(event, "content_block");
        if (!index || block == nullptr) return;
        if (blocks_.size() < *index + 1) {
            blocks_.resize(*index + 1);
            partial_.resize(*index + 1);
        }
        blocks_[*index] = *block;
    }

    void add_delta(const nlohmann::json& event) {
        const auto index = block_index(event);
        if (!index || *index >= blocks_.size() || !blocks_[*index].is_object()) return;
        const nlohmann::json* delta = object_member(event, "delta");
        if (delta == nullptr) return;
        const auto kind = engine::params::get_str(*delta, "type");
        if (!kind) return;
        nlohmann::json& block = blocks_[*index];
        if (*kind == "text_delta")
            json::append_text(block, "text", fragment(*delta, "text"));
        else if (*kind == "thinking_delta")
            json::append_text(block, "thinking", fragment(*delta, "thinking"));
        else if (*kind == "signature_delta")
            block["signature"] = fragment(*delta, "signature");
        else if (*kind == "input_json_delta")
            partial_[*index].append(fragment(*delta, "partial_json"));
    }

    nlohmann::json message_ = nlohmann::json::object();
    // By stream index; a position not yet started holds null.
    std::vector<nlohmann::json> blocks_;
    // Each block's tool input fragments, joined in place and parsed once.
    std::vector<std::string> partial_;
};

}  // namespace

std::unique_ptr<StreamFold> anthropic_stream_fold() {
    return std::make_unique<AnthropicFold>();
}

nlohmann::json fold_anthropic_stream(std::span<const nlohmann::json> events) {
    AnthropicFold fold;
    for (const auto& event : events) fold.add(event);
    return fold.finish();
}

}  // namespace orvella::assistant::provider
