// The ask subcommand's turn: requests sent one at a time on the main thread,
// approvals decided by --yes, waits slept, every exchange optionally appended
// to a trace file, and the conversation's events printed afterwards.
#include <cstdio>
#include <string>
#include <thread>
#include <variant>

#include "assistant/chatgpt/access.hpp"
#include "assistant/chatgpt/requests.hpp"
#include "assistant/provider/transport.hpp"
#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "cli/ask.hpp"
#include "cli/cli.hpp"

namespace orvella::cli {

namespace {

using assistant::Agent;
using assistant::AgentAction;
using assistant::AgentEvent;

// Appends the whole entry, opening and closing the file each time so that
// a trace survives a crash and another reader sees whole entries. A new
// file is the user's alone: it holds the conversation and the project's data.
void append_trace(const std::string& path, std::string_view entry) {
    if (auto written = base::append_file(path, entry, 0600); !written)
        write_err(std::string(kPrefix) + path + ": " + written.error().message + "\n");
}

struct Turn {
    Agent& agent;
    engine::Session& session;
    const std::optional<assistant::ChatgptAuth>& auth;
    const std::optional<std::string>& trace;
    bool yes;

    // The trace gets the provider's exchange only: the sign-in's own
    // requests (renewals) never reach it, and headers are never written.
    AgentAction send(const assistant::ProviderRequest& request, std::uint64_t epoch) {
        assistant::SendResult outcome = auth
                                            ? assistant::chatgpt::send(request, *auth)
                                            : assistant::transport::send(request, kAskRequestLimit);
        if (trace) append_trace(*trace, trace_entry(request, outcome));
        return agent.on_reply(epoch, std::move(outcome), session);
    }

    AgentAction approve() {
        const std::optional<assistant::Approval> approval = agent.pending_approval(session);
        const bool allowed = approval && approval->can_allow_always && yes;
        if (approval && !allowed) {
            write_err("  declined: " + approval->description + " (" + approval->reason +
                      (approval->can_allow_always ? "; pass --yes to allow" : "") + ")\n");
        }
        return agent.on_decision(assistant::Decision{allowed, false}, session);
    }

    AgentAction perform(const AgentAction& action, std::uint64_t epoch) {
        if (const auto* send_it = std::get_if<AgentAction::Send>(&action.value))
            return send(send_it->request, epoch);
        if (std::holds_alternative<AgentAction::Approve>(action.value)) return approve();
        if (const auto* wait = std::get_if<AgentAction::Wait>(&action.value)) {
            std::this_thread::sleep_for(wait->delay);
            return agent.on_wait_done(epoch, session);
        }
        return AgentAction::idle();
    }
};

}  // namespace

void drive_ask_turn(Agent& agent, std::string_view request, engine::Session& session,
                    const std::optional<assistant::ChatgptAuth>& auth,
                    const std::optional<std::string>& trace, bool yes) {
    Turn turn{agent, session, auth, trace, yes};
    AgentAction action = agent.start(request, session);
    while (!action.is_idle()) {
        const std::uint64_t epoch = agent.epoch;
        // The driver's own work (sending, the trace, sleeping) is guarded too.
        AgentAction next = agent.guarded([&] { return turn.perform(action, epoch); });
        action = std::move(next);
    }
}

std::string trace_entry(const assistant::ProviderRequest& request,
                        const assistant::SendResult& outcome) {
    std::string entry = "> ";
    entry += request.method;
    entry += ' ';
    entry += request.url;
    entry += '\n';
    if (request.body) entry += *request.body;
    entry += "\n< ";
    if (const auto* reply = std::get_if<assistant::TransportReply>(&outcome)) {
        entry += "HTTP " + std::to_string(reply->status) + "\n";
        entry += base::text::decode_lossy(reply->body);
    } else {
        entry += std::get<assistant::ChatgptError>(outcome).fmt();
    }
    entry += "\n\n";
    return entry;
}

std::optional<EventLine> event_line(const AgentEvent& event) {
    if (const auto* text = std::get_if<AgentEvent::Assistant>(&event.value))
        return EventLine{text->text + "\n", true};
    if (const auto* tool = std::get_if<AgentEvent::ToolDone>(&event.value)) {
        std::string line = tool->is_error ? "  \u2717 " : "  \u2713 ";
        line += tool->description;
        line += " \u2192 ";
        line += base::text::first_chars(tool->summary, kToolLineChars);
        line += '\n';
        return EventLine{std::move(line), false};
    }
    if (const auto* error = std::get_if<AgentEvent::Error>(&event.value))
        return EventLine{std::string(kPrefix) + error->error.fmt() + "\n", false};
    if (const auto* notice = std::get_if<AgentEvent::Notice>(&event.value))
        return EventLine{"(" + notice->notice.render() + ")\n", false};
    return std::nullopt;
}

base::Result<void> report_events(const Agent& agent) {
    bool failed = false;
    for (const AgentEvent& event : agent.events) {
        failed = failed || std::holds_alternative<AgentEvent::Error>(event.value);
        const std::optional<EventLine> line = event_line(event);
        if (!line) continue;
        if (line->to_stdout) {
            // A failed write to standard output is ignored.
            (void)std::fwrite(line->text.data(), 1, line->text.size(), stdout);
            (void)std::fflush(stdout);
        } else {
            write_err(line->text);
        }
    }
    if (failed) return base::fail(std::string(kCouldNotFinish));
    return {};
}

}  // namespace orvella::cli
