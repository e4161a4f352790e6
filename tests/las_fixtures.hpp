// LAS files written by tests/data/las/write_las.py, and PROJ's cs2cs as the
// reference for where their points lie.
#pragma once
#include <array>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace orvella::tests::las_fixtures {

// Whether the programs below are installed.
inline bool available() {
    return std::filesystem::exists("/usr/bin/cs2cs") && std::filesystem::exists("/usr/bin/python3");
}

// Writes the LAS file of `spec` (see write_las.py); empty text on success,
// else what went wrong.
inline std::string write_las(const std::string& path, const nlohmann::json& spec) {
    const std::string script =
        (std::filesystem::path(ORVELLA_TEST_DATA).parent_path() / "data/las/write_las.py").string();
    auto run = run_program("/usr/bin/python3", {script, path, spec.dump()});
    return run.exited ? std::string() : "write_las.py failed: " + run.output;
}

// cs2cs's answer (three numbers a line) for each point, the arguments naming
// the two systems; empty when it fails.
inline std::vector<std::array<double, 3>> cs2cs(const std::vector<std::string>& args,
                                                const std::vector<std::array<double, 3>>& points,
                                                const TempDir& dir) {
    std::ostringstream in;
    in.precision(17);
    for (const auto& p : points) in << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    const auto input = dir.put("cs2cs_in.txt", in.str());
    std::vector<std::string> all = {"-f", "%.10f"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(input.string());
    auto run = run_program("/usr/bin/cs2cs", all);
    std::vector<std::array<double, 3>> out;
    if (!run.exited) return out;
    std::istringstream lines(run.output);
    std::array<double, 3> v{};
    while (lines >> v[0] >> v[1] >> v[2]) out.push_back(v);
    return out;
}

// Metres between two longitude/latitude points close to each other.
inline double metres_between(double lon_a, double lat_a, double lon_b, double lat_b) {
    constexpr double kMetresPerDegree = 111320.0;
    return std::hypot((lon_a - lon_b) * std::cos(lat_a * M_PI / 180.0) * kMetresPerDegree,
                      (lat_a - lat_b) * kMetresPerDegree);
}

}  // namespace orvella::tests::las_fixtures
