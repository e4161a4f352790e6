// The stand-in duckdb program (fixtures/external/fake_duckdb.py) installed
// for one test: a folder of its own named by ORVELLA_DUCKDB_BIN, a private
// results cache named by ORVELLA_DUCKDB_CACHE (both put back afterwards), the
// scenario it answers from and the log of its runs.
#pragma once
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scoped_env.hpp"

namespace orvella::tests {

// A DESCRIBE answer of a query returning an integer and a geometry column.
inline const nlohmann::json kFakeDuckdbColumns = nlohmann::json::parse(
    R"([{"column_name": "id", "column_type": "INTEGER"}, {"column_name": "geom", "column_type": "GEOMETRY"}])");

struct FakeDuckdb {
    std::filesystem::path folder;
    std::filesystem::path bin;
    std::filesystem::path cache;
    ScopedEnv bin_env;
    ScopedEnv cache_env;

    explicit FakeDuckdb(const std::filesystem::path& folder)
        : folder(folder),
          bin(folder / "bin"),
          cache(folder / "cache"),
          bin_env("ORVELLA_DUCKDB_BIN", (folder / "bin").string()),
          cache_env("ORVELLA_DUCKDB_CACHE", (folder / "cache").string()) {
        std::filesystem::create_directories(bin);
        std::filesystem::create_symlink(
            std::filesystem::path(ORVELLA_TEST_DATA) / "external" / "fake_duckdb.py",
            bin / "duckdb");
    }
    // Responses by a text of the query each COPY runs; the first match wins.
    void scenario(const nlohmann::json& responses) const {
        std::ofstream(bin / "scenario.json") << nlohmann::json{{"responses", responses}}.dump();
    }
    // Every run fails before anything with this error output and exit code.
    void failing(const std::string& err, int code) const {
        std::ofstream(bin / "scenario.json")
            << nlohmann::json{{"fail", {{"stderr", err}, {"exit", code}}}}.dump();
    }
    // One entry per run, in order: its arguments, script and environment.
    std::vector<nlohmann::json> runs() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(bin / "log.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::size_t run_count() const { return runs().size(); }
    // A conversion answered with the given dimension counts.
    void conversion(const nlohmann::json& dims,
                    const nlohmann::json& columns = kFakeDuckdbColumns) const {
        scenario(nlohmann::json::array({{{"match", "DESCRIBE"}, {"rows", columns}},
                                        {{"match", "GROUP BY ALL"}, {"rows", dims}}}));
    }
    // A stand-in database file in the test's folder (the fake never opens it).
    std::filesystem::path database(const std::string& name = "land.duckdb") const {
        const std::filesystem::path path = folder / name;
        std::ofstream(path) << "duckdb file";
        return path;
    }
};

}  // namespace orvella::tests
