// A5 Grid and Aggregate Points to A5 from a shell: the world grid's message,
// the refusal of a grid too fine, and the cities counted per cell exported
// and compared with the counts a5-js gives the same points.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/a5/a5_oracle.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_gp_a5 {

using namespace orvella;
using nlohmann::json;

class GpA5Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy_file(
            std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
                "assets/world-atlas/cities.geojson",
            dir.dir / "cities.geojson");
    }

    tests::ProgramRan run(const std::vector<std::string>& cmds) {
        std::vector<std::string> args = {"run", "--data", "cities.geojson"};
        for (const auto& cmd : cmds) args.insert(args.end(), {"--cmd", cmd});
        return tests::run_cli_in(dir.dir.string(), args);
    }

    tests::TempDir dir;
};

TEST_F(GpA5Cli, GridsTheWorldAndRefusesOneTooFine) {
    const auto world = run({R"(gp.run={"tool":"a5Grid","params":{"area":"World"}})"});
    ASSERT_EQ(world.code, 0) << world.err;
    EXPECT_NE(world.err.find("A5 grid: 15360 cells at resolution 5, each 33207.397447 km²"),
              std::string::npos)
        << world.err;
    const auto fine = run({R"(gp.run={"tool":"a5Grid","params":{"area":"World","resolution":7}})"});
    EXPECT_NE(fine.code, 0);
    EXPECT_NE(fine.err.find("245760 cells at resolution 7 is too many (at most 200000): use a "
                            "coarser resolution or a smaller area"),
              std::string::npos)
        << fine.err;
}

TEST_F(GpA5Cli, CountsTheCitiesPerCellAsTheReferenceDoes) {
    if (!orvella::tests::a5_oracle::available()) GTEST_SKIP() << "node with a5-js is not installed";
    const auto ran =
        run({R"(gp.run={"tool":"a5Aggregate","params":{"input":"cities","resolution":6}})",
             R"(share.exportLayer={"layer":"cities A5 r6","path":"cells.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const json cells = json::parse(tests::TempDir::read(dir.at("cells.geojson")));
    std::string ours;
    for (const json& f : cells.at("features")) {
        ours += f.at("properties").at("a5").get<std::string>() + " " +
                std::to_string(f.at("properties").at("count").get<long long>()) + "\n";
    }
    const auto oracle = orvella::tests::a5_oracle::run_script(
        "const doc = JSON.parse(input);\n"
        "const counts = new Map();\n"
        "for (const f of doc.features) {\n"
        "  const c = a5.lonLatToCell(f.geometry.coordinates, 6);\n"
        "  counts.set(c, (counts.get(c) || 0) + 1);\n"
        "}\n"
        "const ids = [...counts.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));\n"
        "for (const c of ids) console.log(a5.u64ToHex(c) + ' ' + counts.get(c));\n",
        tests::TempDir::read(dir.at("cities.geojson")));
    ASSERT_TRUE(oracle) << oracle.error();
    EXPECT_EQ(ours, *oracle);
}

}  // namespace cli_gp_a5
