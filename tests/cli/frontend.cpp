// The front end's shared pieces: option lookup, result printing, the progress
// reporter and running one command with its log copied to standard error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "engine/session.hpp"

namespace cli = orvella::cli;
namespace engine = orvella::engine;

namespace {

// Everything the function writes on standard error.
std::string capture_stderr(const std::function<void()>& fn) {
    std::fflush(stderr);
    FILE* tmp = std::tmpfile();
    const int saved = ::dup(2);
    ::dup2(::fileno(tmp), 2);
    fn();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string out;
    std::rewind(tmp);
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    std::fclose(tmp);
    return out;
}

TEST(Options, LookupTakesFirstOccurrenceOnly) {
    const cli::Args args{"run", "--save", "a.ovra", "--save", "b.ovra", "--width"};
    EXPECT_EQ(cli::option_value(args, "--save"), "a.ovra");
    EXPECT_EQ(cli::option_value(args, "--width"), std::nullopt);
    EXPECT_EQ(cli::option_value(args, "--Save"), std::nullopt);
    EXPECT_EQ(cli::option_value(args, "run"), "--save");
    // The first occurrence being last hides nothing later: there is nothing later.
    EXPECT_EQ(cli::option_value(cli::Args{"x", "--a"}, "--a"), std::nullopt);
    EXPECT_EQ(cli::option_values(args, "--save"), (std::vector<std::string>{"a.ovra", "b.ovra"}));
}

TEST(Options, NumberOption) {
    struct Case {
        std::string value;
        std::optional<double> want;
    };
    const std::vector<Case> cases = {{"1e3", 1000.0},  {"-2.5", -2.5},   {"+7", 7.0},        {"abc", std::nullopt},
                                     {"inf", std::nullopt}, {"NaN", std::nullopt}, {"1e999", std::nullopt},
                                     {"", std::nullopt},    {" 5", std::nullopt},  {"5px", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(cli::number_option(cli::Args{"render", "--dpi", c.value}, "--dpi"), c.want);
    }
    EXPECT_EQ(cli::number_option(cli::Args{"render", "--dpi"}, "--dpi"), std::nullopt);
}

TEST(PrettyJson, Layout) {
    struct Case {
        nlohmann::json value;
        std::string want;
    };
    const std::vector<Case> cases = {
        {nlohmann::json::parse(R"({"b":1,"a":[true]})"), "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}"},
        {nlohmann::json::array(), "[]"},
        {nlohmann::json::object(), "{}"},
        {nullptr, "null"},
        {nlohmann::json::parse(R"({"x":{},"y":[[]]})"), "{\n  \"x\": {},\n  \"y\": [\n    []\n  ]\n}"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {2.5, "2.5"},
        {-3, "-3"},
        {std::string("q\"b\\\b\t\n\f\r\x01\x1f\x7f\xC3\xA9\xE2\x80\xA6"),
         "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\xE2\x80\xA6\""},
        // Keys in byte order: upper case before lower case, multi-byte last.
        {nlohmann::json{{"\xC3\xA9", 1}, {"b", 2}, {"B", 3}}, "{\n  \"B\": 3,\n  \"b\": 2,\n  \"\xC3\xA9\": 1\n}"},
        // Bytes that are not UTF-8 come out as U+FFFD instead of aborting.
        {std::string("a\xFF"), "\"a\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(cli::pretty_json(c.value), c.want);
    }
}

TEST(Progress, FileWritesOneLinePerTenthAndTheFinalLine) {
    cli::end_progress();
    const std::string err = capture_stderr([] {
        for (double f : {0.05, 0.07, 0.15, 1.0}) cli::report_progress_to(false, "cube.reducelayers", f);
        // After a command the memory is cleared, so the next first report is written.
        cli::end_progress();
        cli::report_progress_to(false, "gp.buffer", 0.01);
        cli::report_progress_to(false, "gp.buffer", 0.02);
        cli::end_progress();
    });
    EXPECT_EQ(err, "cube.reducelayers: 5%\ncube.reducelayers: 15%\ncube.reducelayers: 100%\ngp.buffer: 1%\n");
}

TEST(Progress, PercentIsLimitedAndRoundedHalfToEven) {
    struct Case {
        double fraction;
        std::string want;
    };
    const std::vector<Case> cases = {{0.125, "\rx: 12%"},   {0.135, "\rx: 14%"}, {-0.5, "\rx: 0%"},
                                     {2.0, "\rx: 100%\n"},  {1.0, "\rx: 100%\n"}, {0.999, "\rx: 100%"},
                                     {std::nan(""), "\rx: 0%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        const std::string err = capture_stderr([&] {
            cli::report_progress_to(true, "x", c.fraction);
        });
        EXPECT_EQ(err, c.want);
        cli::end_progress();
    }
}

TEST(Progress, TerminalRewritesTheLineAndIsClosedByTheCommand) {
    const std::string err = capture_stderr([] {
        cli::report_progress_to(true, "a", 0.5);
        cli::report_progress_to(true, "a", 0.6);
        cli::end_progress();  // an open line gets its line feed
        cli::end_progress();  // and only once
        cli::report_progress_to(true, "a", 1.0);
        cli::end_progress();  // already closed by the final report
    });
    EXPECT_EQ(err, "\ra: 50%\ra: 60%\n\ra: 100%\n");
}

// A small catalogue of commands with known logging behaviour.
engine::CommandResult logs_two(engine::Session& s, const nlohmann::json&) {
    s.message("first note", engine::MessageLevel::Info);
    s.message("second note", engine::MessageLevel::Info);
    return nlohmann::json::object();
}
engine::CommandResult fails_logged(engine::Session& s, const nlohmann::json&) {
    s.message("other problem", engine::MessageLevel::Error);
    s.message("it broke", engine::MessageLevel::Error);
    return orvella::geom::fail("it broke");
}
engine::CommandResult reports(engine::Session& s, const nlohmann::json&) {
    if (s.progress) s.progress("test.progress", 0.3);
    s.message("done", engine::MessageLevel::Info);
    return nlohmann::json(nullptr);
}

std::vector<engine::CommandSpec> test_catalog() {
    return {
        engine::CommandSpec{"test.logs", "Logs", "", "", "", nullptr, logs_two, false},
        engine::CommandSpec{"test.fails", "Fails", "", "", "", nullptr, fails_logged, false},
        engine::CommandSpec{"test.progress", "Progress", "", "", "", nullptr, reports, false},
    };
}

TEST(RunCommand, CopiesNewEntriesAndPrefixesErrors) {
    engine::Session s(engine::Project::create("Untitled"), test_catalog());
    s.message("old entry", engine::MessageLevel::Info);

    orvella::geom::Result<nlohmann::json> r;
    std::string err = capture_stderr([&] { r = cli::run_command(s, "test.logs", nullptr); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, nlohmann::json::object());
    EXPECT_EQ(err, "timbrelpro-gis-cli: first note\ntimbrelpro-gis-cli: second note\n");

    err = capture_stderr([&] { r = cli::run_command(s, "test.fails", nullptr); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "test.fails: it broke");
    EXPECT_EQ(err, "timbrelpro-gis-cli: error: other problem\n");

    err = capture_stderr([&] { r = cli::run_command(s, "test.none", nullptr); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "test.none: unknown command 'test.none'");
    EXPECT_EQ(err, "");
}

TEST(RunCommand, OpenTerminalProgressLineIsEndedBeforeMessages) {
    engine::Session s(engine::Project::create("Untitled"), test_catalog());
    s.progress = [](std::string_view label, double f) { cli::report_progress_to(true, label, f); };
    orvella::geom::Result<nlohmann::json> r;
    const std::string err = capture_stderr([&] { r = cli::run_command(s, "test.progress", nullptr); });
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(err, "\rtest.progress: 30%\ntimbrelpro-gis-cli: done\n");
}

TEST(ProjectPath, Extensions) {
    EXPECT_TRUE(cli::is_project_path("a.ovra"));
    EXPECT_TRUE(cli::is_project_path("dir/A.OVRAX"));
    EXPECT_TRUE(cli::is_project_path("b.OvraPkg"));
    EXPECT_FALSE(cli::is_project_path("a.ovra.geojson"));
    EXPECT_FALSE(cli::is_project_path("ovra"));
}

}  // namespace
