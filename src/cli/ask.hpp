#pragma once
// The ask subcommand's turn: the driver that carries out what the
// assistant's conversation asks for (requests through the transport, the
// approvals of --yes, waits, the trace file) and the report printed after it.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/agent/agent.hpp"
#include "assistant/provider/settings.hpp"
#include "assistant/provider/transport.hpp"
#include "base/result.hpp"
#include "cli/cli.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::cli {

// Each request's time limit.
inline constexpr std::chrono::seconds kAskRequestLimit{600};
// How many characters of a tool call's result its line shows.
inline constexpr std::size_t kToolLineChars = 200;
inline constexpr std::string_view kCouldNotFinish = "the assistant couldn't finish";

// The request of an ask argument list: its first free argument, one that is
// not an option ("--" and at least one more character) and not the value of
// a value option. None when there is no such argument.
std::optional<std::string> ask_request(const Args& args);
// The provider an ask run uses: --provider, else ORVELLA_ASSISTANT_PROVIDER
// as it stands, else the first provider with an API key, else "ollama".
std::string ask_provider_id(const Args& args);
// Everything of the ask subcommand after its inputs are open and before the
// project is saved.
base::Result<void> run_ask(engine::Session& session, const Args& args);

// One turn of the conversation, from the request to Idle. With ChatGPT
// credentials every request goes out with the signed-in account's token.
// Declined calls and trace-file failures are written to standard error as
// they happen; nothing else is printed. Never throws: a failure of its own
// becomes the conversation's internal-error outcome.
void drive_ask_turn(assistant::Agent& agent, std::string_view request, engine::Session& session,
                    const std::optional<assistant::ChatgptAuth>& auth,
                    const std::optional<std::string>& trace, bool yes);

// The trace file's entry for one exchange: "> {method} {url}\n{body}\n< {reply}\n\n",
// the reply being "HTTP {status}\n{body}" or the failure's text. No headers.
std::string trace_entry(const assistant::ProviderRequest& request,
                        const assistant::SendResult& outcome);

// The line of one event as printed after the turn, and whether it goes to
// standard output; none for an event the command line does not show.
struct EventLine {
    std::string text;  // with its line feed
    bool to_stdout = false;
};
std::optional<EventLine> event_line(const assistant::AgentEvent& event);

// Prints the events in order; fails with "the assistant couldn't finish"
// when any is an error.
base::Result<void> report_events(const assistant::Agent& agent);

}  // namespace orvella::cli
