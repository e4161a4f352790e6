// Reading a 200 reply body through the reply reader, for the stream folds'
// tests: the reply that must read, and the unfinished stream that must not.
#pragma once
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "assistant/provider/reply.hpp"
#include "reply_json.hpp"

namespace orvella::assistant::stream_reads {

inline ReadResult read_ok(WireKind wire, std::string body) {
    TransportReply reply;
    reply.status = 200;
    reply.body = std::move(body);
    return provider::parse_reply(wire, reply);
}

// The reply read from the body; a failed read fails the test.
inline ModelReply model_of(WireKind wire, std::string body) {
    ReadResult read = read_ok(wire, std::move(body));
    if (auto* m = std::get_if<ModelReply>(&read)) return std::move(*m);
    ADD_FAILURE() << "read failed: " << std::get<ChatgptError>(read).message;
    return {};
}

// A stream that never showed its end is refused whole: nothing in it runs.
inline void expect_incomplete(WireKind wire, std::string body) {
    const ReadResult read = read_ok(wire, std::move(body));
    ASSERT_TRUE(std::holds_alternative<ChatgptError>(read));
    const ChatgptError& e = std::get<ChatgptError>(read);
    EXPECT_EQ(e.code, std::string(provider::kIncompleteStreamCode));
    EXPECT_EQ(e.message, provider::kIncompleteStream);
}

// A reply cut at its length limit keeps its text and says so.
inline void expect_length_cut(WireKind wire, std::string body, std::string_view text) {
    const ModelReply m = model_of(wire, std::move(body));
    EXPECT_EQ(m.text, text);
    ASSERT_TRUE(m.notice.has_value());
    EXPECT_EQ(m.notice->template_text, provider::kLengthLimit);
}

// One list of events and the whole reply its fold must give.
struct FoldCase {
    const char* name;
    std::vector<std::string> events;
    const char* expected;
};

inline void expect_folds(std::span<const FoldCase> cases,
                         nlohmann::json (*fold)(std::span<const nlohmann::json>)) {
    for (const FoldCase& c : cases) {
        std::vector<nlohmann::json> events;
        for (const std::string& e : c.events) events.push_back(tests::json_of(e));
        EXPECT_EQ(fold(events), tests::json_of(c.expected)) << c.name;
    }
}

}  // namespace orvella::assistant::stream_reads
