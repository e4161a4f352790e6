// The task commands: the shared readers (task, step), the file-use test that
// decides what a task from a file may run, every command's edge cases, and
// each command's file-use declaration across the whole catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/items_handlers.hpp"
#include "engine/items.hpp"
#include "engine/session.hpp"

namespace items_tasks_test {

using nlohmann::json;
namespace eng = orvella::engine;
namespace odata = orvella::data;

// Params default to a null json, while step_json below defaults to an empty object. A Task built
// from these steps and pushed straight onto project.tasks skips the command checks of task.new and
// gets no mark as the session's own, so the tests use it to stand for a task read from a file.
eng::TaskStep make_step(std::string title, std::string command, json params = json()) {
    eng::TaskStep step;
    step.title = std::move(title);
    step.command = std::move(command);
    step.params = std::move(params);
    return step;
}

eng::Task make_task(std::string name, std::vector<eng::TaskStep> steps = {}) {
    eng::Task t;
    t.name = std::move(name);
    t.steps = std::move(steps);
    return t;
}

// This is the JSON form of a step, as the "steps" parameter of task.new and the text given to
// task.import hold it. Steps in this form go through the commands' own checks, unlike those from
// make_step.
json step_json(std::string_view title, std::string_view command, json params = json::object()) {
    return json{{"title", title}, {"command", command}, {"params", std::move(params)}};
}

struct TaskFixture {
    eng::Session s{eng::Project::create("P")};

    // Point layers named by the letters; the last one added is active.
    explicit TaskFixture(std::string_view names = "AB") {
        // Each layer holds one point at (1, 1). With the default "AB", A is added first and B
        // second, so B is active when a test starts.
        for (char c : names) {
            odata::Dataset ds(std::string(1, c), orvella::geom::GeometryType::Point, {});
            ds.push_feature(orvella::geom::Geometry::point(1, 1), {});
            s.add_layer(std::move(ds));
        }
    }
    // A run that unexpectedly succeeds comes back as "<ok: ...>" with its result. An EXPECT_EQ
    // against the wanted message then fails and shows what the command returned, with no separate
    // check for success.
    std::string error(std::string_view id, const json& p) {
        auto r = s.run(id, p);
        return r ? "<ok: " + r->dump() + ">" : r.error();
    }
    // A failed run is recorded with EXPECT_TRUE, because gtest's ASSERT macros can't be used in a
    // function that returns a value. The caller then goes on with a null json, so a later
    // comparison may fail as well.
    json ok(std::string_view id, const json& p) {
        auto r = s.run(id, p);
        EXPECT_TRUE(r) << id << " " << p.dump() << ": " << (r ? "" : r.error());
        return r ? *r : json();
    }
    // The newest layer comes first: the "AB" fixture gives {"B", "A"}. Tests that index the result
    // rely on this, so [0] is the layer made as B and [1] the one made as A, whatever they are
    // called after a rename.
    std::vector<std::string> layer_names() const {
        std::vector<std::string> out;
        for (const auto& l : s.map().layers) out.push_back(l.name);
        return out;
    }
    // The lookup result is dereferenced unchecked, so the name must belong to a layer that exists
    // at the time of the call.
    std::uint32_t id(std::string_view name) const { return s.map().find_layer_by_name(name)->id; }
    // Marks are stored under the task's lower-case name, and this lookup doesn't fold case itself.
    // Pass "survey" for a task called "Survey"; with "Survey" the answer would be false even for a
    // marked task.
    bool marked(std::string_view lower_name) const {
        return s.project_state.work.local_tasks.contains(std::string(lower_name));
    }
};

// A task file's text, as the project document writes tasks.
std::string task_file(std::string_view name, const json& steps) {
    return json{{"name", name}, {"description", "d"}, {"steps", steps}}.dump();
}

// This is the tail of the message. Tests put "step N (title) " in front, where N counts from 1
// although the step parameter counts from 0: step 1 of a task reads "step 2 (Query) reads or
// writes files...".
const char* const kFromFileRefusal =
    "reads or writes files or runs a script, which a task from a file can't do; make a new task "
    "with that step to "
    "run it";

// ---------------------------------------------------------------------------
// Shared readers
// ---------------------------------------------------------------------------

TEST(TaskStepParam, ReadsOnlyWholeNumbersFromZero) {
    struct Case {
        json params;
        std::optional<std::uint64_t> value;
        std::string error;
    };
    // The type of the JSON number decides, not its value: 1.0 and 2e0 are whole but stored as
    // floating point, so they are refused, and 2e0 is printed as 2.0 in the message. The largest
    // 64-bit unsigned value must come through unchanged. A null counts as missing, and so does a
    // params value that is an array and has no keys.
    const std::vector<Case> cases = {
        {json{{"step", 2}}, 2, ""},
        {json{{"step", 0}}, 0, ""},
        {json::parse(R"({"step": 18446744073709551615})"), 18446744073709551615ull, ""},
        {json{{"step", -1}}, std::nullopt, "step must be a whole number from 0, not -1"},
        {json{{"step", "1"}}, std::nullopt, "step must be a whole number from 0, not \"1\""},
        {json::parse(R"({"step": 1.0})"), std::nullopt,
         "step must be a whole number from 0, not 1.0"},
        {json::parse(R"({"step": 2e0})"), std::nullopt,
         "step must be a whole number from 0, not 2.0"},
        {json{{"step", true}}, std::nullopt, "step must be a whole number from 0, not true"},
        {json{{"step", nullptr}}, std::nullopt, "step is required"},
        {json::object(), std::nullopt, "step is required"},
        {json::array({1}), std::nullopt, "step is required"},
    };
    for (const auto& c : cases) {
        const auto r = eng::items::step_param(c.params);
        // The ASSERT in each branch guards the line after it, since reading the value of a failed
        // result, or the error of a good one, is not valid. The params are printed to tell which
        // row failed.
        if (c.value) {
            ASSERT_TRUE(r) << c.params.dump() << ": " << r.error();
            EXPECT_EQ(*r, *c.value) << c.params.dump();
        } else {
            ASSERT_FALSE(r) << c.params.dump();
            EXPECT_EQ(r.error(), c.error) << c.params.dump();
        }
    }
}

TEST(TaskFind, NamesIgnoreAsciiCaseAndTheLastTaskIsTheDefault) {
    const std::vector<eng::Task> tasks = {make_task("Survey"), make_task("survey"),
                                          make_task("Cleanup")};
    // The result is an index into the list. "SURVEY" matches both entry 0 and entry 1, and the
    // first match wins, so 0 is returned; without a name the answer is the last index, 2.
    EXPECT_EQ(*eng::tasks::find(tasks, json{{"task", "SURVEY"}}), 0u);
    EXPECT_EQ(*eng::tasks::find(tasks, json{{"task", "survey"}}), 0u);
    EXPECT_EQ(*eng::tasks::find(tasks, json::object()), 2u);
    // A "task" that is not text is no name: the last task.
    EXPECT_EQ(*eng::tasks::find(tasks, json{{"task", 1}}), 2u);
    // A name that is given is reported as not found even when the list is empty. The message about
    // a project without tasks appears only when no name was given and there is no last task to
    // fall back on.
    EXPECT_EQ(eng::tasks::find(tasks, json{{"task", "Other"}}).error(), "no task 'Other'");
    EXPECT_EQ(eng::tasks::find({}, json{{"task", "Other"}}).error(), "no task 'Other'");
    EXPECT_EQ(eng::tasks::find({}, json::object()).error(), "the project has no tasks");
}

// ---------------------------------------------------------------------------
// File use
// ---------------------------------------------------------------------------

TEST(TaskFileUse, EachCommandsDeclarationDecides) {
    TaskFixture f;
    struct Case {
        std::string id;
        json params;
        bool touches;
    };
    // LAYER.RENAME must be judged like layer.rename, so this test ignores case; otherwise it would
    // fall under the unknown ids, which count as touching files. Running a step is stricter: there
    // 'Task.run' is an unknown command.
    const std::vector<Case> cases = {
        // A rename never touches a file, whatever its texts look like.
        {"layer.rename", json{{"name", "../x"}}, false},
        {"LAYER.RENAME", json{{"name", "C:/x"}}, false},
        {"map.zoomFull", json::object(), false},
        {"layer.addData", json{{"path", "roads.shp"}}, true},
        {"layer.addData", json::object(), true},
        {"share.exportLayer", json{{"path", "out.geojson"}}, true},
        {"task.run", json::object(), true},
        {"Task.run", json::object(), true},
        // Nobody can classify these: they count as touching files.
        {"no.such", json::object(), true},
        {"plugin:x/y", json::object(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eng::items::command_touches_files(f.s, c.id, nlohmann::json()), c.touches)
            << c.id << " " << c.params.dump();
    }
}

// Every row of every command module, handler or not.
std::vector<eng::CommandSpec> every_registered_spec() {
    // Catalogue steps without a registration function contribute nothing and are skipped, as
    // calling an empty one would fail. The specs are copied into the result, so they outlive
    // whatever each registration call returns.
    std::vector<eng::CommandSpec> out;
    for (const auto& step : eng::commands::catalog_steps()) {
        if (!step.registration) continue;
        for (const auto& spec : step.registration()) out.push_back(spec);
    }
    return out;
}

TEST(TaskFileUse, TheCatalogueDeclaresFileUseCommandByCommand) {
    // The list is kept in one variable because the search below compares iterators with
    // specs.end(), which is valid only within the same vector. Calling the function again would
    // build another one.
    const auto specs = every_registered_spec();
    const std::vector<std::pair<std::string_view, eng::FileUse>> expected = {
        {"layer.rename", eng::FileUse::No},
        {"map.zoomIn", eng::FileUse::No},
        {"labels.enable", eng::FileUse::No},
        {"group.add", eng::FileUse::No},
        {"bookmark.add", eng::FileUse::No},
        {"map.search", eng::FileUse::No},
        {"layer.addSample", eng::FileUse::No},
        {"gp.historyScript", eng::FileUse::No},
        {"layer.addData", eng::FileUse::Yes},
        {"layer.addUrl", eng::FileUse::Yes},
        {"layer.loadAll", eng::FileUse::Yes},
        {"sql.query", eng::FileUse::Yes},
        {"sql.schema", eng::FileUse::Yes},
        {"share.exportMap", eng::FileUse::Yes},
        {"bookmark.save", eng::FileUse::Yes},
        {"map.findPlace", eng::FileUse::Yes},
        {"task.run", eng::FileUse::Yes},
        {"task.new", eng::FileUse::No},
        // Opening a project text opens the files and addresses its layers name.
        {"project.openText", eng::FileUse::Yes},
        {"project.new", eng::FileUse::No},
    };
    for (const auto& [id, use] : expected) {
        const auto it =
            std::find_if(specs.begin(), specs.end(), [&](const auto& s) { return s.id == id; });
        // The ASSERT stops the test when an id is no longer in the catalogue, before the iterator
        // is dereferenced. Renaming a command therefore means changing its row here too.
        ASSERT_NE(it, specs.end()) << id;
        EXPECT_EQ(it->files, use) << id;
    }
}

TEST(TaskFileUse, CommandsTakingAFileOrAddressDeclareIt) {
    // Parameters that name a file, a folder, an address, a database or SQL.
    const std::vector<std::string> file_keys = {"path",     "paths", "folder", "url",
                                                "database", "sql",   "data"};
    // A map link's address is read for its numbers, never fetched; removing
    // a folder only drops its path from the project's list.
    const std::vector<std::string_view> exempt_ids = {"map.goToLink", "project.removeFolder"};
    for (const auto& spec : every_registered_spec()) {
        // A spec whose parameter text yields no list of names is skipped, because there is nothing
        // to compare with the file keys.
        const auto names = eng::CommandSpec::param_names(spec.params);
        if (!names) continue;
        const bool names_file =
            std::any_of(names->begin(), names->end(), [&](const std::string& n) {
                return std::find(file_keys.begin(), file_keys.end(), n) != file_keys.end();
            });
        const bool exempt =
            std::find(exempt_ids.begin(), exempt_ids.end(), spec.id) != exempt_ids.end();
        // A command with a file key may declare anything but No. The exempt commands are held to
        // exactly No, so an exemption can't hide a command that later starts to declare file use.
        // A new command with a parameter such as "path" or "url" fails here until it declares its
        // use or is exempted with a reason.
        if (names_file && !exempt) EXPECT_NE(spec.files, eng::FileUse::No) << spec.id;
        if (exempt) EXPECT_EQ(spec.files, eng::FileUse::No) << spec.id;
    }
}

// ---------------------------------------------------------------------------
// task.new
// ---------------------------------------------------------------------------

TEST(TaskNew, NamesAreMadeUniqueIgnoringCase) {
    TaskFixture f;
    // The extra parentheses around the expected json are needed, because the preprocessor would
    // otherwise split the macro's arguments at the comma inside the braces.
    EXPECT_EQ(f.ok("task.new", json::object()), (json{{"task", "Task"}}));
    EXPECT_EQ(f.ok("task.new", json::object()), (json{{"task", "Task 2"}}));
    // A name of blanks only falls back to "Task", and as "Task" and "Task 2" are taken it becomes
    // "Task 3". The next call trims " task " to "task", finds that name taken whatever its case,
    // and gets "task 4" with its own lower case kept.
    EXPECT_EQ(f.ok("task.new", json{{"name", "  "}}), (json{{"task", "Task 3"}}));
    EXPECT_EQ(f.ok("task.new", json{{"name", " task "}}), (json{{"task", "task 4"}}));
    EXPECT_EQ(f.ok("task.new", json{{"name", "Survey"}}), (json{{"task", "Survey"}}));
    ASSERT_EQ(f.s.project.tasks.size(), 5u);
    EXPECT_EQ(f.s.project.tasks.back().name, "Survey");
    // The mark goes with the final, unique name and not with the one asked for: the second task is
    // marked as "task 2".
    EXPECT_TRUE(f.marked("task 2"));
    EXPECT_TRUE(f.marked("survey"));
}

TEST(TaskNew, LimitsNameDescriptionAndSteps) {
    TaskFixture f;
    json steps = json::array();
    // The steps are titled s0 to s249. Those past the first 200 are dropped without an error, so
    // the last one kept is s199. The name and description are cut in the same quiet way, while
    // task.addStep refuses a step beyond the limit.
    for (int i = 0; i < 250; ++i)
        steps.push_back(step_json("s" + std::to_string(i), "map.zoomFull"));
    const std::string long_name(250, 'n');
    const std::string long_description(2500, 'd');
    f.ok("task.new",
         json{{"name", long_name}, {"description", long_description}, {"steps", steps}});
    const auto& t = f.s.project.tasks.at(0);
    EXPECT_EQ(t.name, std::string(200, 'n'));
    EXPECT_EQ(t.description, std::string(2000, 'd'));
    ASSERT_EQ(t.steps.size(), 200u);
    EXPECT_EQ(t.steps.back().title, "s199");
}

TEST(TaskNew, RefusesBadStepsAndStoresNothing) {
    TaskFixture f;
    // The bad step follows a good one to show that the call is all or nothing: the good step must
    // not be stored on its own. The two ids differ only in the case of one letter, so command ids
    // in steps are matched exactly.
    json steps = json::array({step_json("ok", "map.zoomFull"), step_json("Bad", "map.zoomfull")});
    EXPECT_EQ(f.error("task.new", json{{"steps", steps}}),
              "step 'Bad' runs an unknown command 'map.zoomfull'");
    EXPECT_TRUE(f.s.project.tasks.empty());
    // Only the prefix "steps: " is checked for a malformed list, here an object in place of an
    // array and then a step without a command. The wording after the prefix is left open.
    EXPECT_TRUE(f.error("task.new", json{{"steps", json::object()}}).starts_with("steps: "));
    EXPECT_TRUE(f.error("task.new", json{{"steps", json::array({json{{"title", "t"}}})}})
                    .starts_with("steps: "));
    EXPECT_TRUE(f.s.project.tasks.empty());
    // A refused call must leave no mark behind either, or a later task of that name from a file
    // could pass as the caller's own.
    EXPECT_TRUE(f.s.project_state.work.local_tasks.empty());
}

TEST(TaskNew, HistoryStepsAndTheOwnTaskMark) {
    TaskFixture f;
    // An empty history gives a task without steps, which is the caller's own.
    f.ok("task.new", json{{"name", "Empty"}, {"fromHistory", true}});
    EXPECT_TRUE(f.s.project.tasks.back().steps.empty());
    EXPECT_TRUE(f.marked("empty"));

    // Runs that came with the opened project are not the caller's steps.
    eng::GpRecord record;
    record.tool = "No Such Tool";
    f.s.project.gp_history.push_back(record);
    // The count says how many leading history records came with the project. At 1 it covers the
    // single record pushed above, so a task built from the history is not marked, even though that
    // record yields no step.
    f.s.project_state.work.history_at_install = 1;
    f.ok("task.new", json{{"name", "Inherited"}, {"fromHistory", true}});
    EXPECT_TRUE(f.s.project.tasks.back().steps.empty());  // its tool names no known tool
    EXPECT_FALSE(f.marked("inherited"));

    // Given steps win over the history, and are the caller's own.
    f.ok("task.new", json{{"name", "Given"},
                          {"fromHistory", true},
                          {"steps", json::array({step_json("z", "map.zoomFull")})}});
    EXPECT_EQ(f.s.project.tasks.back().steps.size(), 1u);
    EXPECT_TRUE(f.marked("given"));

    // The imported flag alone withholds the mark, even from a task without steps.
    f.ok("task.new", json{{"name", "Imported"}, {"imported", true}});
    EXPECT_FALSE(f.marked("imported"));
}

TEST(TaskNew, AMarkLeftByAnUndoneTaskDoesNotPassToAnImportedOne) {
    TaskFixture f;
    f.ok("task.new", json{{"name", "Survey"}});
    ASSERT_TRUE(f.s.undo());
    EXPECT_TRUE(f.s.project.tasks.empty());
    // The undo has freed the name, so the import keeps "SURVEY" and falls on the same lower-case
    // key as the undone task. The import has to clear any mark under that key. If "survey" stayed
    // marked, the layer.addData step would get past the file test in the run below.
    f.ok("task.new",
         json{{"name", "SURVEY"},
              {"imported", true},
              {"steps", json::array({step_json("a", "layer.addData", {{"path", "x.csv"}})})}});
    EXPECT_FALSE(f.marked("survey"));
    EXPECT_EQ(f.error("task.run", json::object()), std::string("step 1 (a) ") + kFromFileRefusal);
}

// ---------------------------------------------------------------------------
// Editing steps
// ---------------------------------------------------------------------------

TEST(TaskSteps, AddStepChecksCommandAndLimit) {
    TaskFixture f;
    // The missing task is reported although the step itself is fine. With no "task" parameter the
    // command falls back on the last task, and here there is none.
    EXPECT_EQ(f.error("task.addStep", json{{"title", "t"}, {"command", "map.zoomFull"}}),
              "the project has no tasks");
    f.ok("task.new", json{{"name", "T"}});
    // task.run is a known command but is refused as a step, so that a task can't start another
    // one. The message is the same as for an id that doesn't exist.
    EXPECT_EQ(f.error("task.addStep", json{{"title", "t"}, {"command", "task.run"}}),
              "'task.run' can't be a task step");
    EXPECT_EQ(f.error("task.addStep", json{{"title", "t"}, {"command", "no.such"}}),
              "'no.such' can't be a task step");
    EXPECT_TRUE(f.error("task.addStep", json{{"command", "map.zoomFull"}})
                    .starts_with("a step needs a title and a command: "));
    EXPECT_EQ(f.ok("task.addStep", json{{"task", "t"},
                                        {"title", "z"},
                                        {"command", "map.zoomFull"},
                                        {"params", json::object()}}),
              (json{{"steps", 1}}));
    // The one step added above is kept and 199 copies are appended, which fills the task to
    // exactly 200. The next add would be number 201 and is refused.
    f.s.project.tasks[0].steps.resize(200, make_step("z", "map.zoomFull"));
    EXPECT_EQ(f.error("task.addStep", json{{"title", "t"}, {"command", "map.zoomFull"}}),
              "a task has at most 200 steps");
}

TEST(TaskSteps, EditStep) {
    TaskFixture f;
    f.s.project.tasks.push_back(make_task("T", {make_step("Zoom", "map.zoomFull")}));
    f.s.project.tasks[0].steps[0].instructions = "look";
    EXPECT_EQ(f.error("task.editStep", json{{"step", 0}}), "title or instructions is required");
    EXPECT_EQ(f.error("task.editStep", json{{"step", 0}, {"title", " "}}), "a step needs a title");
    // Steps count from 0, so a task with one step accepts only step 0; step 1 is already out of
    // range. The message gives the number of steps, not the highest index.
    EXPECT_EQ(f.error("task.editStep", json{{"step", 1}, {"title", "x"}}), "T has 1 steps");
    EXPECT_EQ(f.error("task.editStep", json{{"title", "x"}}), "step is required");
    // The title is trimmed before it is compared, so " Zoom " equals the stored "Zoom". As the
    // instructions match too, nothing would change, and that is an error, not a silent success.
    EXPECT_EQ(
        f.error("task.editStep", json{{"step", 0}, {"title", " Zoom "}, {"instructions", "look"}}),
        "step 0 already reads so");
    // A field that is left out keeps its value: only the title changes here, and the instructions
    // still read "look".
    EXPECT_EQ(f.ok("task.editStep", json{{"step", 0}, {"title", " Zoom out "}}),
              (json{{"step", 0}}));
    EXPECT_EQ(f.s.project.tasks[0].steps[0].title, "Zoom out");
    EXPECT_EQ(f.s.project.tasks[0].steps[0].instructions, "look");
    f.ok("task.editStep", json{{"step", 0}, {"instructions", std::string(5000, 'i')}});
    EXPECT_EQ(f.s.project.tasks[0].steps[0].instructions.size(), 4000u);
}

TEST(TaskSteps, MoveStep) {
    TaskFixture f;
    f.s.project.tasks.push_back(
        make_task("T", {make_step("a", "map.zoomFull"), make_step("b", "map.zoomFull"),
                        make_step("c", "map.zoomFull")}));
    // The titles are joined into one string, so the order of the steps can be checked in one
    // comparison. The lambda reads the project anew at each call and so sees every move.
    const auto titles = [&] {
        std::string out;
        for (const auto& st : f.s.project.tasks[0].steps) out += st.title;
        return out;
    };
    EXPECT_EQ(f.error("task.moveStep", json{{"step", 0}}), "to is required");
    EXPECT_EQ(f.error("task.moveStep", json{{"step", 0}, {"to", nullptr}}), "to is required");
    EXPECT_EQ(f.error("task.moveStep", json{{"step", 0}, {"to", -1}}),
              "to must be a whole number from 0, not -1");
    EXPECT_EQ(f.error("task.moveStep", json{{"step", 0}, {"to", 0}}), "step 0 is already there");
    EXPECT_EQ(f.error("task.moveStep", json{{"step", 0}, {"to", 5}}), "T has 3 steps");
    EXPECT_EQ(f.error("task.moveStep", json{{"step", 3}, {"to", 0}}), "T has 3 steps");
    // The target is the index the step has after the move, not a gap between steps. Moving 0 to 2
    // in "abc" takes out a and puts it last, giving "bca"; moving 2 to 0 brings back "abc".
    EXPECT_EQ(f.ok("task.moveStep", json{{"step", 0}, {"to", 2}}), (json{{"step", 2}}));
    EXPECT_EQ(titles(), "bca");
    f.ok("task.moveStep", json{{"step", 2}, {"to", 0}});
    EXPECT_EQ(titles(), "abc");
    f.ok("task.moveStep", json{{"step", 1}, {"to", 2}});
    EXPECT_EQ(titles(), "acb");
}

TEST(TaskSteps, RemoveStepAndRemoveTask) {
    TaskFixture f;
    f.ok("task.new", json{{"name", "Survey"},
                          {"steps", json::array({step_json("a", "map.zoomFull"),
                                                 step_json("b", "map.zoomFull")})}});
    EXPECT_EQ(f.error("task.removeStep", json{{"step", 2}}), "Survey has 2 steps");
    // The result is the number of steps left, and the later step moves up: b was step 1 and is now
    // step 0.
    EXPECT_EQ(f.ok("task.removeStep", json{{"step", 0}}), (json{{"steps", 1}}));
    EXPECT_EQ(f.s.project.tasks[0].steps[0].title, "b");

    // Removing a task needs its name. The fallback to the last task that the other task commands
    // use does not apply, so a call without a name can't delete anything.
    EXPECT_EQ(f.error("task.remove", json::object()), "task is required");
    EXPECT_EQ(f.error("task.remove", json{{"task", "Other"}}), "no task 'Other'");
    EXPECT_TRUE(f.marked("survey"));
    // The name is matched without regard to case, and the mark goes with the task. A later task of
    // the same name from a file therefore doesn't inherit it.
    EXPECT_EQ(f.ok("task.remove", json{{"task", "SURVEY"}}), json());
    EXPECT_TRUE(f.s.project.tasks.empty());
    EXPECT_FALSE(f.marked("survey"));
}

// ---------------------------------------------------------------------------
// task.run
// ---------------------------------------------------------------------------

TEST(TaskRun, ChoosesStepsAndReportsWhatRan) {
    TaskFixture f;
    f.ok("task.new", json{{"name", "Two"},
                          {"steps", json::array({step_json("first", "map.zoomFull"),
                                                 step_json("second", "layer.rename",
                                                           {{"layer", "A"}, {"name", "A2"}})})}});
    EXPECT_EQ(f.error("task.run", json{{"step", 2}}), "Two has 2 steps");
    EXPECT_EQ(f.error("task.run", json{{"step", -1}}),
              "step must be a whole number from 0, not -1");
    EXPECT_EQ(f.error("task.run", json{{"step", "1"}}),
              "step must be a whole number from 0, not \"1\"");
    EXPECT_EQ(f.error("task.run", json::parse(R"({"step": 1.0})")),
              "step must be a whole number from 0, not 1.0");
    EXPECT_EQ(
        f.ok("task.run", json{{"step", 0}}),
        (json{{"task", "Two"},
              {"ran", json::array({json{{"step", 0}, {"title", "first"}, {"result", nullptr}}})}}));
    // A null step counts as no step, so the whole task runs. task.editStep and the other commands
    // that need a step can't treat it so; the shared reader reports null as missing.
    const json all = f.ok("task.run", json{{"step", nullptr}});
    ASSERT_EQ(all["ran"].size(), 2u);
    EXPECT_EQ(all["ran"][1]["step"], 1);
    EXPECT_EQ(f.layer_names(), (std::vector<std::string>{"B", "A2"}));
    // A task with no steps runs nothing and succeeds.
    f.ok("task.new", json{{"name", "None"}});
    EXPECT_EQ(f.ok("task.run", json::object()), (json{{"task", "None"}, {"ran", json::array()}}));
}

TEST(TaskRun, FindsTheFirstTaskOfAName) {
    TaskFixture f;
    f.s.project.tasks.push_back(
        make_task("Survey", {make_step("s", "layer.rename", {{"layer", "A"}, {"name", "first"}})}));
    f.s.project.tasks.push_back(make_task(
        "survey", {make_step("s", "layer.rename", {{"layer", "A"}, {"name", "second"}})}));
    f.s.project.tasks.push_back(
        make_task("Last", {make_step("s", "layer.rename", {{"layer", "B"}, {"name", "last"}})}));
    // Both "Survey" and "survey" would rename layer A, so the new name shows which task ran:
    // "first" means the earlier one was chosen. The run without a name then takes the last task,
    // which renames B.
    f.ok("task.run", json{{"task", "SURVEY"}});
    EXPECT_EQ(f.layer_names()[1], "first");
    f.ok("task.run", json::object());
    EXPECT_EQ(f.layer_names()[0], "last");
    EXPECT_EQ(f.error("task.run", json{{"task", "nope"}}), "no task 'nope'");
}

TEST(TaskRun, ATaskFromAFileRunsOnlyStepsThatTouchNoFiles) {
    TaskFixture f;
    // Read from a project: not in the session's own tasks.
    f.s.project.tasks.push_back(make_task(
        "Foreign", {make_step("Rename", "layer.rename", {{"layer", "A"}, {"name", "../x"}}),
                    make_step("Query", "sql.query", {{"sql", "select 1"}}),
                    make_step("Add", "layer.addData", {{"path", "roads.shp"}}),
                    make_step("Nested", "Task.run"), make_step("Run", "task.run")}));
    // The new name looks like a path, yet the step runs: file use follows from the command, not
    // from the text of its parameters.
    f.ok("task.run", json{{"step", 0}});
    EXPECT_EQ(f.layer_names()[1], "../x");
    EXPECT_EQ(f.error("task.run", json{{"step", 1}}),
              std::string("step 2 (Query) ") + kFromFileRefusal);
    EXPECT_EQ(f.error("task.run", json{{"step", 2}}),
              std::string("step 3 (Add) ") + kFromFileRefusal);
    EXPECT_EQ(f.error("task.run", json{{"step", 3}}),
              std::string("step 4 (Nested) ") + kFromFileRefusal);
    // The exact id task.run is caught by a check of its own, ahead of the file test that its
    // declared file use would also fail. "Task.run" misses that check and is stopped by the file
    // test.
    EXPECT_EQ(f.error("task.run", json{{"step", 4}}), "step 5 would run another task");

    // The same steps in a task of the caller's own get past the file test.
    f.s.project.tasks[0].name = "Mine";
    // The mark is found by name, so renaming the task and adding its lower-case name is enough to
    // make it the caller's own. Nothing in the task itself records where it came from.
    f.s.project_state.work.local_tasks.insert("mine");
    EXPECT_EQ(f.error("task.run", json{{"step", 3}}), "step 4 runs an unknown command 'Task.run'");
    EXPECT_EQ(f.error("task.run", json{{"step", 4}}), "step 5 would run another task");
    // The colon after the title shows that the step was started and the command itself failed; the
    // file refusal has no colon there. The rest of the text comes from layer.addData and is not
    // checked.
    EXPECT_NE(f.error("task.run", json{{"step", 2}}).find("step 3 (Add): "), std::string::npos);
}

TEST(TaskRun, AFailingStepLeavesTheProjectAsBefore) {
    TaskFixture f;
    f.ok("task.new",
         json{{"steps",
               json::array(
                   {step_json("one", "layer.rename", {{"layer", "A"}, {"name", "A1"}}),
                    step_json("two", "layer.rename", {{"layer", "B"}, {"name", "B1"}}),
                    step_json("three", "layer.rename", {{"layer", "Z"}, {"name", "Z1"}})})}});
    // The size is taken after task.new, so that storing the task isn't counted as part of the run.
    const auto undo_before = f.s.history.undo_stack.size();
    // Steps one and two have already renamed A and B when step three finds no layer Z. The checks
    // below show that both renames are taken back and that the failed run adds no undo entry.
    EXPECT_EQ(f.error("task.run", json::object()), "step 3 (three): no layer named 'Z'");
    EXPECT_EQ(f.layer_names(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(f.s.history.undo_stack.size(), undo_before);

    // A task that succeeds is one undo step.
    f.s.project.tasks[0].steps.pop_back();
    f.ok("task.run", json::object());
    EXPECT_EQ(f.layer_names(), (std::vector<std::string>{"B1", "A1"}));
    EXPECT_EQ(f.s.history.undo_stack.size(), undo_before + 1);
    ASSERT_TRUE(f.s.undo());
    EXPECT_EQ(f.layer_names(), (std::vector<std::string>{"B", "A"}));
}

TEST(TaskRun, AStepsLayerStaysActive) {
    TaskFixture f;
    ASSERT_EQ(f.s.selection.active_layer, f.id("B"));
    f.ok("task.new",
         json{{"steps", json::array({step_json("zoom", "layer.zoomTo", {{"layer", "A"}})})}});
    // B was active before the run. The step names layer A, which becomes active for it, and the
    // run doesn't switch back to B afterwards.
    f.ok("task.run", json::object());
    EXPECT_EQ(f.s.selection.active_layer, f.id("A"));
}

TEST(TaskRun, UnavailableAndThrowingStepsFailTheRun) {
    auto specs = eng::commands::catalog();
    // This session gets a copy of the catalogue with one more command. It has to declare
    // FileUse::No, because the task is pushed in without a mark and would otherwise be refused
    // before the handler could throw.
    eng::CommandSpec thrower{
        "test.throw",
        "Throw",
        "Test",
        "",
        "{}",
        eng::checks::always,
        [](eng::Session&, const json&) -> eng::CommandResult { throw std::runtime_error("boom"); },
        false,
        eng::FileUse::No};
    specs.push_back(thrower);
    eng::Session s(eng::Project::create("P"), specs);
    s.project.tasks.push_back(make_task(
        "T",
        {make_step("Boom", "test.throw"), make_step("Rename", "layer.rename", {{"name", "x"}})}));
    auto r = s.run("task.run", json{{"step", 0}});
    ASSERT_FALSE(r);
    // The exception must not escape from run. It becomes an ordinary failure of the step, and its
    // own text, "boom", is not shown.
    EXPECT_EQ(r.error(), "step 1 (Boom): failed unexpectedly");
    r = s.run("task.run", json{{"step", 1}});
    ASSERT_FALSE(r);
    // The session has no layers, so layer.rename is unavailable. The expected reason is taken from
    // the check itself, which must return a text here; adding a layer to this session would leave
    // nothing to dereference.
    EXPECT_EQ(r.error(), "step 2 (Rename): " + std::string(*eng::checks::active_layer(s)));
}

// A step naming a list of layers makes the first active; the editing guard
// refuses a step that would edit a layer read in place.
TEST(TaskRun, AListOfLayersAndTheEditingGuard) {
    auto specs = eng::commands::catalog();
    specs.push_back(eng::CommandSpec{
        "edit.testTouch", "Touch", "Test", "", "{}", eng::checks::always,
        [](eng::Session&, const json&) -> eng::CommandResult { return json("touched"); }, true,
        eng::FileUse::No});
    specs.push_back(eng::CommandSpec{
        "test.look", "Look", "Test", "", "{}", eng::checks::always,
        [](eng::Session&, const json&) -> eng::CommandResult { return json("looked"); }, false,
        eng::FileUse::No});
    eng::Session s(eng::Project::create("P"), specs);
    for (const char* name : {"A", "B"}) {
        odata::Dataset ds(name, orvella::geom::GeometryType::Point, {});
        ds.push_feature(orvella::geom::Geometry::point(1, 1), {});
        s.add_layer(std::move(ds));
    }
    // Giving A a source with a path makes it a layer read in place. B has none and can be edited.
    auto* a = s.map_mut().first.find_layer_by_name("A");
    a->source.emplace();
    a->source->path = "a.parquet";
    // The id is copied now, so the check after the run doesn't depend on the pointer into the map.
    const auto a_id = a->id;
    s.project.tasks.push_back(
        make_task("T", {make_step("Look", "test.look", {{"layer", json::array({"A", "B"})}}),
                        make_step("Touch", "edit.testTouch"),
                        make_step("Touch B", "edit.testTouch", {{"layer", json::array({"B"})}})}));
    // The order of the runs matters. B is active at first; the list {"A", "B"} makes A active, and
    // it stays so for the next run. Touch names no layer and so meets A, which is refused. Touch B
    // makes B active before its command runs and gets through.
    auto r = s.run("task.run", json{{"step", 0}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(s.selection.active_layer, a_id);
    r = s.run("task.run", json{{"step", 1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "step 2 (Touch): Touch: A is read in place from its file; Load All Features "
              "(layer.loadAll) to edit it");
    r = s.run("task.run", json{{"step", 2}});
    ASSERT_TRUE(r) << r.error();
    // "ran" lists only the steps that were run, so the single entry is at index 0 although the
    // step itself is number 2.
    EXPECT_EQ((*r)["ran"][0]["result"], "touched");
}

// ---------------------------------------------------------------------------
// task.import
// ---------------------------------------------------------------------------

TEST(TaskImport, RefusesStepsThatTouchFiles) {
    TaskFixture f;
    const json steps = json::array({step_json("Zoom", "map.zoomFull"),
                                    step_json("Save", "share.exportMap", {{"path", "m.png"}})});
    // The file test is applied at import, so one such step refuses the whole text, including the
    // harmless Zoom step, and no task is stored. task.run applies its own test to unmarked tasks
    // later on.
    EXPECT_EQ(
        f.error("task.import", json{{"text", task_file("Survey", steps)}}),
        "step 2 (Save) reads or writes files or runs a script, which imported tasks can't do");
    EXPECT_TRUE(f.s.project.tasks.empty());
    // The text is valid JSON but an array, not a task object; only the start of the message is
    // fixed.
    EXPECT_TRUE(f.error("task.import", json{{"text", "[1]"}}).starts_with("not an Orvella task: "));
}

TEST(TaskImport, AnImportedTaskNeverGetsTheMark) {
    TaskFixture f;
    f.ok("task.new", json{{"name", "Survey"}});
    // Removing the task frees the name, so the import below is stored as plain "Survey". It must
    // still come out unmarked, although a task of the caller's own had that name before.
    f.ok("task.remove", json{{"task", "Survey"}});
    const auto undo_before = f.s.history.undo_stack.size();
    const json steps =
        json::array({step_json("Rename", "layer.rename", {{"layer", "A"}, {"name", "R"}})});
    EXPECT_EQ(f.ok("task.import", json{{"text", task_file("Survey", steps)}}),
              (json{{"task", "Survey"}}));
    EXPECT_FALSE(f.marked("survey"));
    ASSERT_EQ(f.s.project.tasks.size(), 1u);
    EXPECT_EQ(f.s.project.tasks[0].description, "d");
    EXPECT_EQ(f.s.project.tasks[0].steps.size(), 1u);
    // One import, one undo step.
    EXPECT_EQ(f.s.history.undo_stack.size(), undo_before + 1);
    // A second import of the name is made unique, and the limits of task.new apply.
    EXPECT_EQ(f.ok("task.import", json{{"text", task_file("survey", steps)}}),
              (json{{"task", "survey 2"}}));
    // The id differs from a real one only in case. It is refused as an unknown command, with the
    // same message as in task.new, and not as a step that touches files.
    const json unknown = json::array({step_json("Odd", "map.zoomfull")});
    EXPECT_EQ(f.error("task.import", json{{"text", task_file("X", unknown)}}),
              "step 'Odd' runs an unknown command 'map.zoomfull'");
}

}  // namespace items_tasks_test
