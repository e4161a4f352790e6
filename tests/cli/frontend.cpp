// The front end's shared pieces: option lookup, result printing, the progress
// reporter and running one command with its log copied to standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/cli.hpp"
#include "engine/session.hpp"

namespace cli = orvella::cli;
namespace engine = orvella::engine;

namespace {

// Everything the function writes on one of the process's streams.
std::string capture_stream(FILE* stream, int fd, const std::function<void()>& fn) {
    std::fflush(stream);
    FILE* tmp = std::tmpfile();
    const int saved = ::dup(fd);
    ::dup2(::fileno(tmp), fd);
    fn();
    std::fflush(stream);
    ::dup2(saved, fd);
    ::close(saved);
    std::string out;
    std::rewind(tmp);
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    std::fclose(tmp);
    return out;
}

std::string capture_stderr(const std::function<void()>& fn) {
    return capture_stream(stderr, 2, fn);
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
    const std::vector<Case> cases = {
        {"1e3", 1000.0},         {"-2.5", -2.5},        {"+7", 7.0},
        {"abc", std::nullopt},   {"inf", std::nullopt}, {"NaN", std::nullopt},
        {"1e999", std::nullopt}, {"", std::nullopt},    {" 5", std::nullopt},
        {"5px", std::nullopt}};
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
        {nlohmann::json::parse(R"({"b":1,"a":[true]})"),
         "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}"},
        {nlohmann::json::array(), "[]"},
        {nlohmann::json::object(), "{}"},
        {nullptr, "null"},
        {nlohmann::json::parse(R"({"x":{},"y":[[]]})"),
         "{\n  \"x\": {},\n  \"y\": [\n    []\n  ]\n}"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {2.5, "2.5"},
        {-3, "-3"},
        {std::string("q\"b\\\b\t\n\f\r\x01\x1f\x7f\xC3\xA9\xE2\x80\xA6"),
         "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\xE2\x80\xA6\""},
        // Keys in byte order: upper case before lower case, multi-byte last.
        {nlohmann::json{{"\xC3\xA9", 1}, {"b", 2}, {"B", 3}},
         "{\n  \"B\": 3,\n  \"b\": 2,\n  \"\xC3\xA9\": 1\n}"},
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
        for (double f : {0.05, 0.07, 0.15, 1.0})
            cli::report_progress_to(false, "cube.reducelayers", f);
        // After a command the memory is cleared, so the next first report is written.
        cli::end_progress();
        cli::report_progress_to(false, "gp.buffer", 0.01);
        cli::report_progress_to(false, "gp.buffer", 0.02);
        cli::end_progress();
    });
    EXPECT_EQ(
        err,
        "cube.reducelayers: 5%\ncube.reducelayers: 15%\ncube.reducelayers: 100%\ngp.buffer: 1%\n");
}

TEST(Progress, PercentIsLimitedAndRoundedHalfToEven) {
    struct Case {
        double fraction;
        std::string want;
    };
    const std::vector<Case> cases = {
        {0.125, "\rx: 12%"},  {0.135, "\rx: 14%"},  {-0.5, "\rx: 0%"},        {2.0, "\rx: 100%\n"},
        {1.0, "\rx: 100%\n"}, {0.999, "\rx: 100%"}, {std::nan(""), "\rx: 0%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        const std::string err =
            capture_stderr([&] { cli::report_progress_to(true, "x", c.fraction); });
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
    return orvella::base::fail("it broke");
}
engine::CommandResult reports(engine::Session& s, const nlohmann::json&) {
    if (s.running.progress) s.running.progress("test.progress", 0.3);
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

    orvella::base::Result<nlohmann::json> r;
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
    s.running.progress = [](std::string_view label, double f) {
        cli::report_progress_to(true, label, f);
    };
    orvella::base::Result<nlohmann::json> r;
    const std::string err =
        capture_stderr([&] { r = cli::run_command(s, "test.progress", nullptr); });
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(err, "\rtest.progress: 30%\ntimbrelpro-gis-cli: done\n");
}

std::string capture_stdout(const std::function<void()>& fn) {
    return capture_stream(stdout, 1, fn);
}

// The commands `run` reaches, each noting its id and parameters.
std::vector<std::string> g_calls;

engine::CommandResult noted(std::string_view id, const nlohmann::json& p) {
    g_calls.push_back(std::string(id) + " " + p.dump());
    return nlohmann::json(nullptr);
}

std::vector<engine::CommandSpec> run_catalog() {
    using R = engine::CommandResult;
    using S = engine::Session;
    using J = nlohmann::json;
    return {
        {"project.sample", "Sample", "", "", "", nullptr,
         [](S&, const J& p) -> R { return noted("project.sample", p); }, false},
        {"project.open", "Open", "", "", "", nullptr,
         [](S&, const J& p) -> R { return noted("project.open", p); }, false},
        {"layer.addData", "Add Data", "", "", "", nullptr,
         [](S& s, const J& p) -> R {
             noted("layer.addData", p);
             if (p.value("path", "") == "bad.csv")
                 return orvella::base::fail("cannot read bad.csv");
             // A long read reports half its work whenever a reporter is set.
             if (p.value("path", "") == "long.csv" && s.running.progress)
                 s.running.progress("layer.addData", 0.5);
             return J(nullptr);
         },
         false},
        {"info.project", "Project", "", "", "", nullptr,
         [](S&, const J&) -> R {
             return J{{"name", "x"}};
         },
         false},
        {"project.saveAs", "Save As", "", "", "", nullptr,
         [](S&, const J& p) -> R { return noted("project.saveAs", p); }, false},
        {"test.null", "Null", "", "", "", nullptr,
         [](S&, const J& p) -> R { return noted("test.null", p); }, false},
        {"test.empty", "Empty", "", "", "", nullptr,
         [](S&, const J& p) -> R {
             noted("test.empty", p);
             return J::object();
         },
         false},
        {"test.fail", "Fail", "", "", "", nullptr,
         [](S&, const J& p) -> R {
             noted("test.fail", p);
             return orvella::base::fail("no");
         },
         false},
    };
}

struct RunOutcome {
    orvella::base::Result<void> result;
    std::string out;
    std::string err;
    std::vector<std::string> calls;
};

RunOutcome run_with(const cli::Args& args) {
    engine::Session s(engine::Project::create("Untitled"), run_catalog());
    g_calls.clear();
    RunOutcome o;
    o.out = capture_stdout(
        [&] { o.err = capture_stderr([&] { o.result = cli::run_subcommand(args, s); }); });
    EXPECT_EQ(s.running.progress, &cli::report_progress);
    o.calls = g_calls;
    return o;
}

TEST(Run, InputsOpenInFixedOrderThenCommandsThenSave) {
    const RunOutcome o = run_with({"run", "--data", "a.csv", "--project", "p.ovra", "--cmd",
                                   "test.null", "--data", "b.OVRAPKG", "--sample", "--project",
                                   "q.ovra", "--cmd", "test.empty={\"x\": \"a=b\"}", "--data",
                                   "c.csv", "--save", "out.ovra", "--data"});
    ASSERT_TRUE(o.result.has_value()) << o.result.error();
    EXPECT_EQ(o.calls, (std::vector<std::string>{
                           "project.sample null",
                           R"(project.open {"path":"p.ovra"})",
                           R"(layer.addData {"path":"a.csv"})",
                           R"(project.open {"path":"b.OVRAPKG"})",
                           R"(layer.addData {"path":"c.csv"})",
                           "test.null null",
                           R"(test.empty {"x":"a=b"})",
                           R"(project.saveAs {"path":"out.ovra"})",
                       }));
    // A null result prints nothing; an empty object prints "{}".
    EXPECT_EQ(o.out, "{}\n");
    EXPECT_EQ(o.err, "");
}

TEST(Run, FirstFailureEndsTheRunWithoutSaving) {
    struct Case {
        cli::Args args;
        std::string error;
        std::vector<std::string> calls;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"run", "--cmd", "test.empty", "--cmd", "test.fail=[1]", "--cmd", "test.empty", "--save",
          "s.ovra"},
         "test.fail: no",
         {"test.empty null", "test.fail [1]"},
         "{}\n"},
        {{"run", "--data", "bad.csv", "--data", "c.csv", "--cmd", "test.empty", "--save", "s.ovra"},
         "layer.addData: cannot read bad.csv",
         {R"(layer.addData {"path":"bad.csv"})"},
         ""},
        {{"run", "--cmd", "test.empty", "--cmd", "test.null= 1 2", "--save", "s.ovra"},
         "",
         {"test.empty null"},
         "{}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const RunOutcome o = run_with(c.args);
        ASSERT_FALSE(o.result.has_value());
        if (c.error.empty()) {
            EXPECT_TRUE(o.result.error().starts_with("test.null: bad JSON: ")) << o.result.error();
        } else {
            EXPECT_EQ(o.result.error(), c.error);
        }
        EXPECT_EQ(o.calls, c.calls);
        EXPECT_EQ(o.out, c.out);
    }
}

TEST(Info, LeavesTheProgressReporterToRun) {
    struct Case {
        cli::Args args;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"info", "long.csv"}, "{\n  \"name\": \"x\"\n}\n", ""},
        {{"run", "--data", "long.csv", "--cmd", "info.project"},
         "{\n  \"name\": \"x\"\n}\n",
         "layer.addData: 50%\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        engine::Session s(engine::Project::create("Untitled"), run_catalog());
        orvella::base::Result<void> result;
        std::string err;
        const std::string out = capture_stdout(
            [&] { err = capture_stderr([&] { result = cli::dispatch_subcommand(c.args, s); }); });
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}

TEST(ProjectPath, Extensions) {
    EXPECT_TRUE(cli::is_project_path("a.ovra"));
    EXPECT_TRUE(cli::is_project_path("dir/A.OVRAX"));
    EXPECT_TRUE(cli::is_project_path("b.OvraPkg"));
    EXPECT_FALSE(cli::is_project_path("a.ovra.geojson"));
    EXPECT_FALSE(cli::is_project_path("ovra"));
}

}  // namespace
