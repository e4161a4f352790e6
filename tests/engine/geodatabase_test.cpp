// Adding and listing file geodatabases: the program's own reader, with GDAL
// hidden, and GDAL taking the tables that reader leaves out.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/filegdb/gdb_writer.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "gdal_fixtures.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella {
namespace {

using nlohmann::json;
namespace w = tests::gdbw;

// Roads and Parcels hold points; Odd declares a geometry type the reader refuses.
std::string three_table_gdb(const tests::TempDir& dir) {
    const auto folder = dir.dir / "town.gdb";
    std::filesystem::create_directories(folder);
    const auto cat =
        w::catalog_table({{"GDB_SystemCatalog", 0}, {"Roads", 0}, {"Parcels", 0}, {"Odd", 0}});
    w::write_table_files(folder, 1, cat, w::make_index(cat.offsets));
    w::TableSpec points;
    points.geometry_type = 1;
    points.fields = {{"OBJECTID", 6, false}, {"name", 4}, {"SHAPE", 7}};
    for (std::uint64_t n : {2, 3}) {
        std::vector<std::optional<w::Bytes>> rows;
        for (std::uint64_t i = 0; i < n; ++i)
            rows.push_back(w::RowBody(2)
                               .text("p" + std::to_string(i))
                               .blob(w::point_shape(1000 * i + 1, 1001))
                               .bytes());
        const auto t = w::make_table(points, rows);
        w::write_table_files(folder, n, t, w::make_index(t.offsets));
    }
    w::TableSpec odd = points;
    odd.geometry_type = 7;
    const auto t = w::make_table(odd, {});
    w::write_table_files(folder, 4, t, w::make_index(t.offsets));
    return folder.string();
}

std::vector<engine::LogEntry> error_entries(const engine::Session& s) {
    std::vector<engine::LogEntry> out;
    for (const auto& e : s.log.entries)
        if (e.level == engine::MessageLevel::Error) out.push_back(e);
    return out;
}

TEST(Geodatabase, ListedAndAddedWithoutGdal) {
    tests::TempDir dir;
    tests::NoOutsidePrograms hidden;
    engine::Session s(engine::Project::create("P"));
    const std::string gdb = three_table_gdb(dir);
    auto listed = s.run("info.fileLayers", {{"path", gdb + "/a00000002.gdbtable"}});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["layers"], json({"Roads", "Parcels", "Odd"}));
    EXPECT_EQ((*listed)["count"], 3);

    auto added = s.run("layer.addData", {{"path", gdb}});
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ((*added)["layers"].size(), 2u);
    EXPECT_EQ((*added)["features"], 5);
    EXPECT_EQ((*added)["layer"], (*added)["layers"][0]);
    ASSERT_EQ(s.map().layers.size(), 2u);
    const auto errors = error_entries(s);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, gdb +
                                  ": Odd not read: unsupported file type: geometry type 7 (GDAL, "
                                  "when installed, reads it)");
    for (const auto& l : s.map().layers) EXPECT_EQ(l.dataset.source, gdb);

    // One table by name (case and surrounding blanks ignored).
    engine::Session one(engine::Project::create("P"));
    auto parcels = one.run("layer.addData", {{"path", gdb}, {"layer", " parcels "}});
    ASSERT_TRUE(parcels) << parcels.error();
    ASSERT_EQ(one.map().layers.size(), 1u);
    EXPECT_EQ(one.map().layers[0].dataset.name, "Parcels");
    EXPECT_EQ(one.map().layers[0].dataset.feature_count(), 3u);
    // The one table refused: nothing is added, and the reader's error is the answer.
    auto odd = one.run("layer.addData", {{"path", gdb}, {"layer", "Odd"}});
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(),
              gdb + ": unsupported file type: town: Odd: unsupported file type: geometry type 7");
    auto nothing = one.run("layer.addData", {{"path", gdb}, {"layer", "Lanes"}});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), gdb + ": town: no layer 'Lanes'");
}

// GDAL reads the folder when the program's reader cannot open it at all, and
// both failures are told when GDAL fails too.
TEST(Geodatabase, GdalTakesWhatTheReaderRefuses) {
    auto ogr2ogr = tests::gdal_program("ogr2ogr");
    if (!ogr2ogr || !tests::gdal_program("ogrinfo")) GTEST_SKIP() << "gdal-bin is not installed";
    tests::TempDir dir;
    tests::ScopedEnv cache("ORVELLA_GDAL_CACHE", dir.at("cache"));
    std::filesystem::create_directories(dir.dir / "cache");
    std::filesystem::create_directories(dir.dir / "broken.gdb");
    dir.put("broken.gdb/a00000001.gdbtable", "x");
    engine::Session s(engine::Project::create("P"));
    const std::string broken = dir.at("broken.gdb");
    auto r = s.run("layer.addData", {{"path", broken}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(
        broken + ": broken: the system catalog has no row index; through GDAL: "))
        << r.error();
}

}  // namespace
}  // namespace orvella
