// What every subcommand shares: option lookup, running one command, printing
// results and reporting progress.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "engine/session.hpp"

namespace orvella::cli {

namespace {

constexpr std::uint64_t kNoTenth = std::numeric_limits<std::uint64_t>::max();

// Process-wide progress state: whether a terminal progress line is open and
// the last tenth written into a file or pipe.
std::atomic<bool> g_line_open{false};
std::atomic<std::uint64_t> g_last_tenth{kNoTenth};

}  // namespace

void write_err(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
}

std::optional<std::string> option_value(const Args& args, std::string_view name) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<double> number_option(const Args& args, std::string_view name) {
    const std::optional<std::string> text = option_value(args, name);
    if (!text) return std::nullopt;
    const std::optional<double> v = base::parse_f64(*text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::vector<std::string> option_values(const Args& args, std::string_view name) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) out.push_back(args[i + 1]);
    }
    return out;
}

bool has_flag(const Args& args, std::string_view name) {
    for (const std::string& a : args) {
        if (a == name) return true;
    }
    return false;
}

bool is_option(std::string_view arg) {
    return arg.size() >= 2 && arg.starts_with("--");
}

void end_progress() {
    if (g_line_open.exchange(false)) write_err("\n");
    g_last_tenth.store(kNoTenth);
}

base::Result<nlohmann::json> run_command(engine::Session& session, std::string_view id,
                                         nlohmann::json params) {
    const std::uint64_t noted = session.log.count;
    engine::CommandResult result = session.run(id, params);
    end_progress();
    for (const engine::LogEntry& entry : session.entries_since(noted)) {
        if (!result && entry.text == result.error()) continue;
        std::string line(kPrefix);
        if (entry.level == engine::MessageLevel::Error) line += "error: ";
        line += entry.text;
        line += '\n';
        write_err(line);
    }
    if (!result) return base::fail(std::string(id) + ": " + result.error());
    return std::move(*result);
}

std::string pretty_json(const nlohmann::json& value) {
    // nlohmann's writer already follows the output rules: members in key byte
    // order (ordered map), two-space indent, "[]" and "{}" when empty, the
    // short escapes \b \t \n \f \r and \u00xx (lower-case hex) for the other
    // control characters, other characters unescaped, non-finite numbers as
    // null. Bytes that are not UTF-8 are shown as U+FFFD rather than aborting.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void print_result(const nlohmann::json& value) {
    std::string text = pretty_json(value);
    text += '\n';
    // A failed write to standard output is ignored: the subcommand goes on.
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fflush(stdout);
}

void report_progress_to(bool terminal, std::string_view label, double fraction) {
    double percent = fraction * 100.0;
    if (std::isnan(percent)) percent = 0.0;
    percent = std::clamp(percent, 0.0, 100.0);
    // Ties go to the even number (the default rounding mode).
    const auto whole = static_cast<long long>(std::nearbyint(percent));
    const bool done = fraction >= 1.0;
    if (terminal) {
        std::string line = "\r" + std::string(label) + ": " + std::to_string(whole) + "%";
        if (done) line += '\n';
        write_err(line);
        g_line_open.store(!done);
        return;
    }
    const std::string line = std::string(label) + ": " + std::to_string(whole) + "%\n";
    if (done) {
        g_last_tenth.store(kNoTenth);
        write_err(line);
        return;
    }
    const auto tenth = static_cast<std::uint64_t>(std::floor(percent)) / 10;
    if (g_last_tenth.exchange(tenth) == tenth) return;
    write_err(line);
}

void report_progress(std::string_view label, double fraction) {
    report_progress_to(::isatty(STDERR_FILENO) == 1, label, fraction);
}

bool is_project_path(std::string_view path) {
    const std::string lower = [&] {
        std::string s(path);
        for (char& c : s) c = base::text::ascii_lower(c);
        return s;
    }();
    const std::string_view p = lower;
    return p.ends_with(".ovra") || p.ends_with(".ovrax") || p.ends_with(".ovrapkg");
}

}  // namespace orvella::cli
