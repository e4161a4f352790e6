/*
 * Exercises the registry of tool providers. A provider is a name, an init function that builds its
 * list of records, and one run function for those records. The first lookup builds the list, later
 * ones share it, and forgetting it makes the next lookup build again while records handed out
 * earlier stay readable. Init functions stay registered after their test ends, so what they
 * capture is held by shared_ptr. Many checks compare record addresses, not contents, to tell a
 * reused record from an equal copy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/tools.hpp"
#include "base/log.hpp"

namespace orvella::analysis {
namespace {

using nlohmann::json;

// The registry lives for the process: every test registers providers under
// names of its own.
ToolSpec provided_tool(std::string id, std::string name, std::vector<ParamSpec> params = {}) {
    // The run pointer stays null here. The registry puts its placeholder there, and the real work
    // goes through the provider's run function.
    return ToolSpec{std::move(id),          std::move(name),   "Tests › Providers",
                    "A tool of the tests.", std::move(params), nullptr};
}

// A provider run that answers with the parameters it was given, as a message.
ProviderRun echo_run() {
    return [](const ToolSpec& spec, ToolHost&, const json& params) -> base::Result<ToolOutput> {
        ToolOutput out;
        // The first message shows which record was run, the second the parameters as they arrived,
        // including defaults filled in on the way.
        out.messages = {spec.id, params.dump()};
        out.result = Selection{"layer", {1, 2}};
        return out;
    };
}

std::vector<std::string> ids_of(const std::vector<const ToolSpec*>& tools) {
    std::vector<std::string> out;
    for (const ToolSpec* t : tools) out.push_back(t->id);
    return out;
}

TEST(Providers, ListsAreBuiltOnFirstUseAndKept) {
    const auto builds = std::make_shared<std::atomic<int>>(0);
    register_provider(
        "tests.lazy",
        [builds] {
            ++*builds;
            return std::vector<ToolSpec>{provided_tool("lazy:one", "Lazy One"),
                                         provided_tool("lazy:two", "Lazy Two")};
        },
        echo_run());
    // Registering alone must not call the init function.
    EXPECT_EQ(*builds, 0);
    const auto first = provider_tools("tests.lazy");
    const auto second = provider_tools("tests.lazy");
    EXPECT_EQ(*builds, 1);
    EXPECT_EQ(ids_of(first), (std::vector<std::string>{"lazy:one", "lazy:two"}));
    // The vectors hold pointers, so equality means the very same records, not equal copies.
    EXPECT_EQ(first, second);
    // Records without a run of their own run through their provider.
    EmptyToolHost host;
    for (const ToolSpec* t : first) {
        ASSERT_EQ(t->run, &external_run_placeholder);
        // Calling the record's own pointer reaches the placeholder, which can only fail. The run
        // function used further down finds the owning provider first.
        const auto placeholder = t->run(host, json::object());
        ASSERT_FALSE(placeholder.has_value());
        EXPECT_EQ(placeholder.error(), "this tool runs through the external suite");
        EXPECT_FALSE(is_builtin(*t));
    }
    // Lookup ignores case and takes an id or a title: the first call matches the id lazy:two, the
    // second the title Lazy Two.
    EXPECT_EQ(find_tool("LAZY:TWO"), first[1]);
    EXPECT_EQ(find_tool("lazy two"), first[1]);
    EXPECT_EQ(*builds, 1);

    const auto out = run("lazy:one", host, json{{"k", 1}});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->messages, (std::vector<std::string>{"lazy:one", R"({"k":1})"}));
    ASSERT_TRUE(std::holds_alternative<Selection>(out->result));
    EXPECT_EQ(std::get<Selection>(out->result).rows, (std::vector<std::uint64_t>{1, 2}));

    const auto owner = tool_owner(*first[0]);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->name, "tests.lazy");
    EXPECT_FALSE(tool_owner(builtin_tools()[0]).has_value());
}

TEST(Providers, AnUnknownNameHasNoToolsAndRegisteringTwiceKeepsTheFirst) {
    EXPECT_TRUE(provider_tools("tests.never-registered").empty());
    // Forgetting a name that was never registered must pass without effect.
    forget_provider_tools("tests.never-registered");
    const auto second_built = std::make_shared<bool>(false);
    register_provider(
        "tests.twice", [] { return std::vector<ToolSpec>{provided_tool("twice:first", "First")}; },
        echo_run());
    register_provider(
        "tests.twice",
        [second_built] {
            *second_built = true;
            return std::vector<ToolSpec>{provided_tool("twice:second", "Second")};
        },
        echo_run());
    EXPECT_EQ(ids_of(provider_tools("tests.twice")), (std::vector<std::string>{"twice:first"}));
    // Forgetting forces a new build, which shows that the second registration was dropped and not
    // kept waiting behind the first.
    forget_provider_tools("tests.twice");
    EXPECT_EQ(ids_of(provider_tools("tests.twice")), (std::vector<std::string>{"twice:first"}));
    EXPECT_FALSE(*second_built);
    // Names are compared byte for byte.
    EXPECT_TRUE(provider_tools("TESTS.TWICE").empty());
}

TEST(Providers, ForgettingRebuildsAndOldRecordsStayReadable) {
    const auto builds = std::make_shared<std::atomic<int>>(0);
    register_provider(
        "tests.forget",
        [builds] {
            // The build number goes into the id and title, so the checks below can tell which
            // build a record came from.
            const int n = ++*builds;
            std::vector<ToolSpec> tools{
                provided_tool("forget:build" + std::to_string(n), "Build " + std::to_string(n))};
            // Only the first build lists forget:gone. After the rebuild its record is still held
            // by the test, but no provider lists it.
            if (n == 1) {
                tools.push_back(provided_tool("forget:gone", "Gone Later"));
                // A run of the record's own never stands in for its provider's.
                tools.back().run = +[](ToolHost&, const json&) -> base::Result<ToolOutput> {
                    return ToolOutput{};
                };
            }
            return tools;
        },
        echo_run());
    const auto old = provider_tools("tests.forget");
    ASSERT_EQ(ids_of(old), (std::vector<std::string>{"forget:build1", "forget:gone"}));
    forget_provider_tools("tests.forget");
    EXPECT_EQ(*builds, 1) << "forgetting builds nothing";
    const auto fresh = provider_tools("tests.forget");
    EXPECT_EQ(*builds, 2);
    EXPECT_EQ(ids_of(fresh), (std::vector<std::string>{"forget:build2"}));
    // The records handed out before are still there, with their texts.
    EXPECT_EQ(old[0]->id, "forget:build1");
    EXPECT_EQ(old[1]->name, "Gone Later");
    EXPECT_EQ(old[1]->toolbox, "Tests › Providers");
    // Lookup sees only the current list, although the old record can still be read through its
    // pointer.
    EXPECT_EQ(find_tool("forget:build1"), nullptr);
    EXPECT_EQ(find_tool("forget:build2"), fresh[0]);
    // A record whose provider no longer lists its id has no owner: only its
    // placeholder can run.
    EXPECT_FALSE(tool_owner(*old[1]).has_value());
    EmptyToolHost host;
    const auto stale = old[1]->run(host, json::object());
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error(), "this tool runs through the external suite");
    // Neither looking for an owner nor running an old record starts another build.
    EXPECT_EQ(*builds, 2);
}

TEST(Providers, AListBuiltBeforeAForgettingIsNotKept) {
    // The forgetting lands while the list is being built (here from inside
    // the build itself): the caller still gets that list, but the next
    // lookup builds from what the provider shows now.
    auto builds = std::make_shared<int>(0);
    register_provider(
        "tests.forget-during",
        [builds] {
            const int n = ++*builds;
            // This call comes from inside the init function, so forgetting must not wait for the
            // build in progress, or the test would hang.
            if (n == 1) forget_provider_tools("tests.forget-during");
            return std::vector<ToolSpec>{
                provided_tool("during:build" + std::to_string(n), "During " + std::to_string(n))};
        },
        echo_run());
    // The first lookup returns build 1 without keeping it, the second makes build 2, and the third
    // is served from that kept list, so the count ends at 2.
    EXPECT_EQ(ids_of(provider_tools("tests.forget-during")),
              (std::vector<std::string>{"during:build1"}));
    EXPECT_EQ(ids_of(provider_tools("tests.forget-during")),
              (std::vector<std::string>{"during:build2"}));
    EXPECT_EQ(ids_of(provider_tools("tests.forget-during")),
              (std::vector<std::string>{"during:build2"}));
    EXPECT_EQ(*builds, 2);
}

TEST(Providers, ARebuildKeepsEachRecordSeenBeforeOnce) {
    // What the provider shows: 0 the first list, 1..6 that list with one
    // field of one record changed.
    const auto shown = std::make_shared<int>(0);
    register_provider(
        "tests.reuse",
        [shown] {
            // The first record has a parameter with its fields filled in, so that each case below
            // has something to change.
            std::vector<ToolSpec> tools{
                provided_tool("reuse:a", "Reuse A",
                              {ParamSpec{ParamKind{ParamKindTag::Choice, {"x", "y"}}, "mode",
                                         "Mode", R"("x")", "The mode", true}}),
                provided_tool("reuse:b", "Reuse B")};
            // The reference points into the first record. It stays valid because nothing is added
            // afterwards, and case 6 removes only the last record.
            ParamSpec& p = tools[0].params[0];
            switch (*shown) {
                case 1:
                    tools[1].summary = "Another summary.";
                    break;
                case 2:
                    // The same choices in another order count as a different record.
                    p.kind.choices = {"y", "x"};
                    break;
                case 3:
                    p.fallback = R"("y")";
                    break;
                case 4:
                    p.help = "";
                    break;
                case 5:
                    p.required = false;
                    break;
                case 6:
                    // This case drops the second record altogether, so the list shrinks to one.
                    tools.pop_back();
                    break;
                default:
                    break;
            }
            return tools;
        },
        echo_run());
    const auto first = provider_tools("tests.reuse");
    ASSERT_EQ(first.size(), 2u);
    // Each round rebuilds three times: the changed list, the first list, then the changed list
    // again. The last two must give back the addresses already seen, so a record is matched
    // against all those kept for the provider, not just the latest list.
    for (int change = 1; change <= 6; ++change) {
        *shown = change;
        forget_provider_tools("tests.reuse");
        const auto changed = provider_tools("tests.reuse");
        ASSERT_FALSE(changed.empty()) << change;
        // The changed record is kept apart; the unchanged one is shared.
        const std::size_t touched = change == 1 || change == 6 ? 1 : 0;
        if (touched < changed.size()) {
            EXPECT_NE(changed[touched], first[touched]) << change;
        } else {
            EXPECT_EQ(changed.size(), 1u) << change;
        }
        EXPECT_EQ(changed[1 - touched], first[1 - touched]) << change;
        // Back to the first list: the records kept for it are handed out
        // again instead of a second copy.
        *shown = 0;
        forget_provider_tools("tests.reuse");
        EXPECT_EQ(provider_tools("tests.reuse"), first) << change;
        // A changed list seen before is reused as well.
        *shown = change;
        forget_provider_tools("tests.reuse");
        EXPECT_EQ(provider_tools("tests.reuse"), changed) << change;
    }
    // Another provider's equal list is its own.
    register_provider(
        "tests.reuse-other",
        [] { return std::vector<ToolSpec>{provided_tool("reuse:b", "Reuse B")}; }, echo_run());
    *shown = 0;
    forget_provider_tools("tests.reuse");
    const auto again = provider_tools("tests.reuse");
    const auto other = provider_tools("tests.reuse-other");
    ASSERT_EQ(other.size(), 1u);
    // Records are shared only within one provider: the ids are equal, the addresses are not.
    EXPECT_NE(other[0], again[1]);
    EXPECT_EQ(other[0]->id, again[1]->id);
}

TEST(Providers, AnInitThatThrowsGivesNoToolsAndAnErrorEntry) {
    namespace log = base::log;
    std::vector<std::string> warnings;
    std::vector<std::pair<std::string, std::string>> records;
    // Both sinks write to local vectors by reference, so they must not stay installed after this
    // test.
    log::set_warning_sink([&](std::string_view t) { warnings.emplace_back(t); });
    log::set_debug_sink(
        [&](std::string_view target, std::string_view t) { records.emplace_back(target, t); });
    const auto builds = std::make_shared<std::atomic<int>>(0);
    register_provider(
        "tests.broken",
        [builds]() -> std::vector<ToolSpec> {
            // Only the first build throws, so a build after forgetting can show that the provider
            // recovers.
            if (++*builds == 1) throw std::runtime_error("the suite is not installed");
            return {provided_tool("broken:mended", "Mended")};
        },
        echo_run());
    register_provider(
        "tests.out-of-room", []() -> std::vector<ToolSpec> { throw std::bad_alloc(); }, echo_run());
    EXPECT_TRUE(provider_tools("tests.broken").empty());
    // The second lookup neither runs the init function again nor logs again, which is why just one
    // warning per provider is expected below.
    EXPECT_TRUE(provider_tools("tests.broken").empty());
    EXPECT_TRUE(provider_tools("tests.out-of-room").empty());
    EXPECT_EQ(*builds, 1) << "the empty list is kept like any other";
    // The sinks come off before the first ASSERT, since a failed one returns from the test at once
    // and would leave them pointing at dead vectors.
    log::set_debug_sink({});
    log::set_warning_sink({});
    // The warning names the provider but leaves out the text of the exception.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"the external tools 'tests.broken' failed to load",
                                        "the external tools 'tests.out-of-room' failed "
                                        "to load"}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].first, "orvella_analysis");
    EXPECT_EQ(records[0].second, "the external tools 'tests.broken' failed to load");
    // Until its list is forgotten.
    forget_provider_tools("tests.broken");
    EXPECT_EQ(ids_of(provider_tools("tests.broken")), (std::vector<std::string>{"broken:mended"}));
    EXPECT_EQ(*builds, 2);
}

TEST(Providers, BuiltInsWinOverProviderToolsOfTheSameIdOrTitle) {
    register_provider(
        "tests.shadow",
        [] {
            // Each record clashes with a built-in: Buffer by an id in other case, clip by the same
            // id, and ERASE by a name that differs only in case.
            return std::vector<ToolSpec>{provided_tool("Buffer", "Provider Buffer"),
                                         provided_tool("clip", "Clip"),
                                         provided_tool("shadow:erase", "ERASE")};
        },
        echo_run());
    const auto tools = provider_tools("tests.shadow");
    ASSERT_EQ(tools.size(), 3u);
    // The checks rely on the first three built-ins being buffer, clip and erase, in that order.
    const ToolSpec* buffer = &builtin_tools()[0];
    EXPECT_EQ(find_tool("buffer"), buffer);
    EXPECT_EQ(find_tool("Buffer"), buffer);
    EXPECT_EQ(find_tool("clip"), &builtin_tools()[1]);
    EXPECT_EQ(find_tool("erase"), &builtin_tools()[2]);
    // The id of this record is hidden by the built-in, but its title is still free and leads to
    // it.
    EXPECT_EQ(find_tool("Provider Buffer"), tools[0]);
    // A provider id is looked up before a built-in title.
    EXPECT_EQ(find_tool("shadow:erase"), tools[2]);
    // The same id as a built-in does not make a record built in.
    EXPECT_FALSE(is_builtin(*tools[1]));
    const auto owner = tool_owner(*tools[1]);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->name, "tests.shadow");
    EXPECT_FALSE(tool_owner(builtin_tools()[1]).has_value());
    // The provider's run would have echoed the parameters and succeeded. An error about a missing
    // layer therefore shows that the built-in was chosen.
    EmptyToolHost host;
    // The built-in clip runs, and finds no such layer.
    const auto out = run("CLIP", host, json{{"input", "a"}, {"clip", "b"}});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "no layer named 'a'");
}

TEST(Providers, ProviderChoicesPassUnchangedWhileDefaultsAndRequiredHold) {
    register_provider(
        "tests.choices",
        [] {
            // The three parameters cover a required one without a default, an optional one with a
            // default, and an optional one with neither.
            return std::vector<ToolSpec>{provided_tool(
                "choices:tool", "Choice Tool",
                {ParamSpec{ParamKind{ParamKindTag::Path, {}}, "file", "File", "", "", true},
                 ParamSpec{ParamKind{ParamKindTag::Choice, {"Fast", "Slow"}}, "speed", "Speed",
                           R"("Fast")", "", false},
                 ParamSpec{ParamKind{ParamKindTag::Choice, {"A", "B"}}, "mode", "Mode", "", "",
                           false}})};
        },
        echo_run());
    const ToolSpec* spec = find_tool("Choice Tool");
    ASSERT_NE(spec, nullptr);
    struct Case {
        const char* params;
        const char* want;
    };
    // A missing speed becomes Fast, while a missing mode is not added. Given choices pass as they
    // are: " slow " is neither trimmed nor matched to Slow, and an empty speed does not fall back
    // to the default. For the required file an empty text counts as missing. The expected keys are
    // in alphabetical order because nlohmann::json sorts them.
    const std::vector<Case> cases = {
        {R"({"file":"a.csv"})", R"({"file":"a.csv","speed":"Fast"})"},
        {R"({"file":"a.csv","speed":" slow ","mode":"zzz"})",
         R"({"file":"a.csv","mode":"zzz","speed":" slow "})"},
        {R"({"file":"a.csv","speed":"","mode":[1]})", R"({"file":"a.csv","mode":[1],"speed":""})"},
        {R"({"speed":"x"})", "Choice Tool: 'File' is required"},
        {R"({"file":""})", "Choice Tool: 'File' is required"},
    };
    for (const Case& c : cases) {
        const auto out = check_params(*spec, json::parse(c.params));
        // One column serves both outcomes: the checked parameters as text, or the error.
        EXPECT_EQ(out ? out->dump() : out.error(), c.want) << c.params;
    }
    EmptyToolHost host;
    // The same checks happen inside run before the provider is called, so the default speed shows
    // up in the echoed parameters.
    const auto out = run("choices:tool", host, json::parse(R"({"file":"f","mode":"zzz"})"));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->messages[1], R"({"file":"f","mode":"zzz","speed":"Fast"})");
}

TEST(Providers, FailuresOfARunAreItsOwnAndThrowsBecomeFailedUnexpectedly) {
    register_provider(
        "tests.failing",
        [] {
            return std::vector<ToolSpec>{provided_tool("failing:error", "Answers An Error"),
                                         provided_tool("failing:throws", "Throws"),
                                         provided_tool("failing:no-room", "No Room"),
                                         provided_tool("failing:int", "Throws A Number")};
        },
        [](const ToolSpec& spec, ToolHost&, const json&) -> base::Result<ToolOutput> {
            // A returned error reaches the caller word for word. A thrown one is replaced by the
            // tool's title and a fixed ending, so the exception's own text does not get out.
            if (spec.id == "failing:error") return base::fail("the input has no points");
            if (spec.id == "failing:throws") throw std::runtime_error("secret payload");
            if (spec.id == "failing:no-room") throw std::bad_alloc();
            // An int is not a std::exception, so only a handler that catches everything can turn
            // it into an error.
            throw 42;
        });
    EmptyToolHost host;
    struct Case {
        const char* tool;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"failing:error", "the input has no points"},
        {"failing:throws", "Throws failed unexpectedly"},
        {"No Room", "No Room failed unexpectedly"},
        {"failing:int", "Throws A Number failed unexpectedly"},
    };
    for (const Case& c : cases) {
        const auto out = run(c.tool, host, json::object());
        ASSERT_FALSE(out.has_value()) << c.tool;
        EXPECT_EQ(out.error(), c.error);
    }
}

TEST(Providers, AnInitThatLooksToolsUpSeesItsOwnListEmpty) {
    // The answers are collected inside the init function and compared after the build has
    // finished.
    const auto seen = std::make_shared<std::vector<std::string>>();
    register_provider(
        "tests.reentrant",
        [seen] {
            // Looking up while the list is being built: the built-ins and the
            // lists already built are there, this one is not yet.
            const ToolSpec* buffer = find_tool("buffer");
            seen->push_back(buffer != nullptr ? buffer->id : "none");
            // Asking for the list that is being built must return an empty one at once. Waiting
            // for it would block the thread on itself, and building it would recurse without end.
            seen->push_back(std::to_string(provider_tools("tests.reentrant").size()));
            const ToolSpec* self = find_tool("reentrant:tool");
            seen->push_back(self != nullptr ? self->id : "none");
            return std::vector<ToolSpec>{provided_tool("reentrant:tool", "Reentrant")};
        },
        echo_run());
    // The empty list seen from inside is not kept: the outer lookup still gets the finished one.
    EXPECT_EQ(ids_of(provider_tools("tests.reentrant")),
              (std::vector<std::string>{"reentrant:tool"}));
    EXPECT_EQ(*seen, (std::vector<std::string>{"buffer", "0", "none"}));
    EXPECT_NE(find_tool("reentrant:tool"), nullptr);
}

TEST(Providers, ListingFollowsRegistrationOrder) {
    register_provider(
        "tests.order-a",
        [] {
            return std::vector<ToolSpec>{provided_tool("order:a1", "A1"),
                                         provided_tool("order:a2", "A2")};
        },
        echo_run());
    register_provider(
        "tests.order-b", [] { return std::vector<ToolSpec>{provided_tool("order:b1", "B1")}; },
        echo_run());
    std::vector<std::string> ours;
    // The registry also holds providers from other tests in the same process, so only ids with
    // this prefix are compared.
    for (const std::string& id : ids_of(registered_tools())) {
        if (id.starts_with("order:")) ours.push_back(id);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"order:a1", "order:a2", "order:b1"}));
}

TEST(Providers, ThreadsAskingAtOnceBuildTheListOnce) {
    constexpr int kThreads = 8;
    const auto builds = std::make_shared<std::atomic<int>>(0);
    register_provider(
        "tests.concurrent",
        [builds] {
            ++*builds;
            // Give the other threads every chance to arrive while building.
            for (int i = 0; i < 1000; ++i) std::this_thread::yield();
            std::vector<ToolSpec> tools;
            // The ids run from concurrent:0 to concurrent:49, so the last one sits at index 49,
            // where the odd threads' result is checked.
            for (int i = 0; i < 50; ++i) {
                tools.push_back(
                    provided_tool("concurrent:" + std::to_string(i), "C" + std::to_string(i)));
            }
            return tools;
        },
        echo_run());
    // The latch releases the threads together once all eight have arrived, so that they compete
    // for the first build.
    std::latch start(kThreads);
    std::vector<std::vector<const ToolSpec*>> got(kThreads);
    std::vector<const ToolSpec*> found(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Even threads ask for the list and odd ones look up an id first, so both ways of
            // starting a build take part in the race.
            if (t % 2 == 0) {
                got[t] = provider_tools("tests.concurrent");
            } else {
                found[t] = find_tool("concurrent:49");
                got[t] = provider_tools("tests.concurrent");
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(*builds, 1);
    ASSERT_EQ(got[0].size(), 50u);
    for (int t = 0; t < kThreads; ++t) {
        // Equal pointers mean that all threads got the same records, not lists built separately.
        EXPECT_EQ(got[t], got[0]) << t;
        if (t % 2 == 1) {
            EXPECT_EQ(found[t], got[0][49]) << t;
        }
    }
}

TEST(Providers, RecordsStayReadableWhileOtherThreadsForgetAndRebuild) {
    constexpr int kReaders = 4;
    constexpr int kRounds = 200;
    const auto builds = std::make_shared<std::atomic<int>>(0);
    register_provider(
        "tests.churn",
        [builds] {
            const int n = ++*builds;
            return std::vector<ToolSpec>{provided_tool("churn:tool", "Churn " + std::to_string(n))};
        },
        echo_run());
    // The extra place is for the thread that does the forgetting.
    std::latch start(kReaders + 1);
    // Each reader counts in its own int, so the threads share no element and need no lock. A
    // vector of bool would pack several flags into shared storage.
    std::vector<int> unreadable(kReaders, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // The pointers are kept through all rounds and read only afterwards, when the lists
            // they came from may long have been forgotten.
            std::vector<const ToolSpec*> held;
            for (int i = 0; i < kRounds; ++i) {
                if (const ToolSpec* spec = find_tool("churn:tool")) held.push_back(spec);
                for (const ToolSpec* spec : registered_tools()) {
                    if (spec->id == "churn:tool") held.push_back(spec);
                }
            }
            for (const ToolSpec* spec : held) {
                if (spec->id != "churn:tool" || !spec->name.starts_with("Churn ")) ++unreadable[t];
            }
        });
    }
    threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) forget_provider_tools("tests.churn");
    });
    for (std::thread& th : threads) th.join();
    // The readers only count, and the result is checked here once they have been joined.
    EXPECT_EQ(unreadable, std::vector<int>(kReaders, 0));
    // How many rebuilds happen depends on timing, so only the lower bound is certain.
    EXPECT_GE(*builds, 1);
    // Whatever the last forgetting left behind, a new lookup has to find the tool again.
    EXPECT_NE(find_tool("churn:tool"), nullptr);
}

}  // namespace
}  // namespace orvella::analysis
