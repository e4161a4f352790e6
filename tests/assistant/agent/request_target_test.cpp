// Whether a request target is among those that refused a reasoning effort.
#include <gtest/gtest.h>

#include <vector>

#include "assistant/agent/compaction.hpp"

namespace orvella::assistant::request_target_tests {
namespace {

using agent::RequestTarget;

// Checks that a target counts as refused only when provider, base address and model all equal
// those of one entry, letter for letter. Each false case changes one field of a listed target, by
// its capitals, a trailing slash or another provider. The last joins the second entry's provider
// and address to the first entry's model, so a check of each field across entries would fail here.
TEST(agent_request_target, membership_compares_every_text_exactly) {
    const std::vector<RequestTarget> refused = {
        {"openai", "https://api.openai.com/v1", "gpt-5.5"},
        {"ollama", "http://127.0.0.1:11434/v1", "qwen3"},
    };
    struct Case {
        RequestTarget target;
        bool member;
    };
    const Case cases[] = {
        {{"openai", "https://api.openai.com/v1", "gpt-5.5"}, true},
        {{"ollama", "http://127.0.0.1:11434/v1", "qwen3"}, true},
        {{"openai", "https://api.openai.com/v1", "GPT-5.5"}, false},
        {{"OpenAI", "https://api.openai.com/v1", "gpt-5.5"}, false},
        {{"openai", "https://api.openai.com/v1/", "gpt-5.5"}, false},
        {{"openrouter", "https://api.openai.com/v1", "gpt-5.5"}, false},
        {{"ollama", "http://127.0.0.1:11434/v1", "gpt-5.5"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.provider + " " + c.target.base_url + " " + c.target.model);
        EXPECT_EQ(agent::reasoning_refused_by(refused, c.target), c.member);
    }
    // An empty list refuses nothing, not even a target that the longer list holds.
    EXPECT_FALSE(agent::reasoning_refused_by({}, refused[0]));
}

}  // namespace
}  // namespace orvella::assistant::request_target_tests
