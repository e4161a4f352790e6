// Folding an Anthropic Messages stream back into its whole reply: the message
// head amended by its deltas, and the content blocks rebuilt by index with
// their text, thinking, signature and tool input.
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "assistant/provider/reply.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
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

// A delta's string member; missing or of another type counts as empty.
std::string_view fragment(const nlohmann::json& delta, std::string_view name) {
    return engine::params::get_str(delta, name).value_or(std::string_view());
}

// The deltas whose fragment is joined to a block member (or, for tool input,
// to the block's input text), by delta type.
struct DeltaShape {
    std::string_view type;
    std::string_view member;
};
constexpr DeltaShape kJoinedDeltas[] = {
    {"text_delta", "text"}, {"thinking_delta", "thinking"}, {"input_json_delta", "partial_json"}};

// The block index of a delta written as the interface writes it, or none.
std::optional<std::size_t> leading_index(std::string_view& rest) {
    std::size_t digits = 0;
    std::size_t value = 0;
    while (digits < rest.size() && digits < 4 && base::text::is_ascii_digit(rest[digits]))
        value = value * 10 + static_cast<std::size_t>(rest[digits++] - '0');
    if (digits == 0 || digits == 4 || (digits > 1 && rest[0] == '0') || value >= kMostBlocks)
        return std::nullopt;
    rest.remove_prefix(digits);
    return value;
}

class AnthropicFold final : public StreamFold {
  public:
    // Nearly every event of a long answer is a text or tool-input delta
    // written exactly so; those are read without building their tree. Any
    // other spelling (other key order, white space, escapes in the names)
    // goes the general way.
    bool add_text(std::string_view data) override {
        constexpr std::string_view kHead = R"({"type":"content_block_delta","index":)";
        constexpr std::string_view kDelta = R"(,"delta":{"type":")";
        if (!data.starts_with(kHead)) return false;
        data.remove_prefix(kHead.size());
        const auto index = leading_index(data);
        if (!index || !data.starts_with(kDelta)) return false;
        data.remove_prefix(kDelta.size());
        for (const DeltaShape& shape : kJoinedDeltas) {
            if (!data.starts_with(shape.type)) continue;
            std::string_view rest = data.substr(shape.type.size());
            if (!rest.starts_with(R"(",")")) return false;
            rest.remove_prefix(3);
            if (!rest.starts_with(shape.member)) return false;
            rest.remove_prefix(shape.member.size());
            if (!rest.starts_with(R"(":")")) return false;
            rest.remove_prefix(3);
            base::json::Reader reader(rest);
            const auto text = reader.read_string();
            if (!text || rest.substr(reader.index()) != "}}") return false;
            join(*index, shape, *text);
            return true;
        }
        return false;
    }

    void add(nlohmann::json&& event) override {
        if (!event.is_object()) return;
        const auto type = engine::params::get_str(event, "type");
        if (!type) return;
        if (*type == "message_start") {
            nlohmann::json* head = json::object_member(event, "message");
            message_ = head ? std::move(*head) : nlohmann::json::object();
        } else if (*type == "content_block_start") {
            start_block(event);
        } else if (*type == "content_block_delta") {
            add_delta(event);
        } else if (*type == "message_delta") {
            if (nlohmann::json* delta = json::object_member(event, "delta"))
                for (auto& [name, value] : delta->items()) message_[name] = std::move(value);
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
                block["input"] = json::arguments_of(input);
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
    void start_block(nlohmann::json& event) {
        const auto index = block_index(event);
        nlohmann::json* block = json::object_member(event, "content_block");
        if (!index || block == nullptr) return;
        if (blocks_.size() < *index + 1) {
            blocks_.resize(*index + 1);
            partial_.resize(*index + 1);
        }
        blocks_[*index] = std::move(*block);
    }

    void add_delta(nlohmann::json& event) {
        const auto index = block_index(event);
        if (!index || *index >= blocks_.size() || !blocks_[*index].is_object()) return;
        const nlohmann::json* delta = json::object_member(event, "delta");
        if (delta == nullptr) return;
        const auto kind = engine::params::get_str(*delta, "type");
        if (!kind) return;
        if (*kind == "signature_delta") {
            blocks_[*index]["signature"] = fragment(*delta, "signature");
            return;
        }
        for (const DeltaShape& shape : kJoinedDeltas)
            if (*kind == shape.type) join(*index, shape, fragment(*delta, shape.member));
    }

    // A delta's fragment joined where it belongs; a delta for a block that
    // has not started changes nothing.
    void join(std::size_t index, const DeltaShape& shape, std::string_view piece) {
        if (index >= blocks_.size() || !blocks_[index].is_object()) return;
        if (shape.member == "partial_json")
            partial_[index].append(piece);
        else
            json::append_text(blocks_[index], shape.member, piece);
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
    for (const auto& event : events) fold.add(nlohmann::json(event));
    return fold.finish();
}

}  // namespace orvella::assistant::provider
