// Command result values: key sets, null rules and the printed key order.
#include "engine/project/results.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/project/doc_catalogue.hpp"
#include "map/map.hpp"

namespace orvella::engine {
namespace results_test {

TEST(Results, SharedItemPrintsItsKeysInByteOrder) {
    const SharedItem item{3,
                          "webMap",
                          "Harbour",
                          "Map 1",
                          "/o/h.html",
                          1767225600.5,
                          std::numeric_limits<double>::quiet_NaN(),
                          2048,
                          true};
    EXPECT_EQ(
        doc::to_value(item).dump(),
        R"({"bytes":2048,"created":1767225600.5,"id":3,"kind":"webMap","name":"Harbour","path":"/o/h.html",)"
        R"("source":"Map 1","updated":null})");
}

TEST(Results, WorkspacePrintsCellSizeFirstAndNameLast) {
    Workspace ws{"W", "ortho", {"a.tif"}, std::nullopt, "first"};
    EXPECT_EQ(
        doc::to_value(ws).dump(),
        R"({"cell_size":null,"images":["a.tif"],"kind":"ortho","method":"first","name":"W"})");
    ws.cell_size = 0.25;
    EXPECT_EQ(doc::to_value(ws)["cell_size"], 0.25);
    ws.cell_size = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(doc::to_value(ws)["cell_size"].is_null());
}

TEST(Results, ModelIssueLeavesOutAMissingNode) {
    EXPECT_EQ(
        results::model_issue_value({"no-tool", std::nullopt, "Add a tool to the model."}).dump(),
        R"({"code":"no-tool","message":"Add a tool to the model."})");
    EXPECT_EQ(
        results::model_issue_value({"duplicate-node", "n1", "Two or more nodes share the same id."})
            .dump(),
        R"({"code":"duplicate-node","message":"Two or more nodes share the same id.","node":"n1"})");
}

TEST(Results, PanelItemKeepsANullLabel) {
    PanelItemState s;
    s.text = "Ready";
    s.visible = false;
    s.min = -5;
    s.max = 9223372036854775807;
    s.labels = {"low", "high"};
    EXPECT_EQ(
        results::panel_item_value(s).dump(),
        R"({"enabled":true,"label":null,"labels":["low","high"],"max":9223372036854775807,"min":-5,)"
        R"("text":"Ready","visible":false})");
    s.label = "Speed";
    EXPECT_EQ(results::panel_item_value(s)["label"], "Speed");
}

TEST(Results, ArchiveHistoryListsTheNewestFirstUpToTheLimit) {
    std::vector<map::ArchiveEntry> archive(600);
    for (std::size_t i = 0; i < archive.size(); ++i) {
        archive[i].time = 1000.0 + static_cast<double>(i);
        archive[i].id = i;
        if (i % 3 != 0) archive[i].before = data::Feature{};
        if (i % 3 != 1) archive[i].after = data::Feature{};
    }
    const auto h = results::archive_history(archive, 500);
    ASSERT_EQ(h.size(), 500u);
    EXPECT_EQ(h[0].dump(), R"({"action":"update","feature":599,"time":1599.0})");
    EXPECT_EQ(h[1]["action"], "delete");  // 598: a before feature only
    EXPECT_EQ(h[2]["action"], "insert");  // 597: an after feature only
    EXPECT_EQ(h[499]["feature"], 100u);

    // Fewer entries than the limit: all of them; a time that is not finite is null.
    archive.resize(2);
    archive[1].time = std::numeric_limits<double>::quiet_NaN();
    const auto few = results::archive_history(archive, 500);
    ASSERT_EQ(few.size(), 2u);
    EXPECT_TRUE(few[0]["time"].is_null());
    EXPECT_EQ(few[1]["feature"], 0u);
    EXPECT_TRUE(results::archive_history({}, 500).empty());
    EXPECT_TRUE(results::archive_history(archive, 0).empty());
}

}  // namespace results_test
}  // namespace orvella::engine
