// Files made the way an attacker would make them, through the one opening
// road: each must end in a clear error (or a layer) without ending the process
// or taking more than a bounded amount of memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data/io/vector_io.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string open_text(const fs::path& path) {
    auto r = orvella::data::io::open_path(path);
    if (!r) return r.error().to_text();
    return "read " + std::to_string(r->dataset.feature_count()) + " features";
}

}  // namespace

TEST(HostileInput, OnlyRegularFilesAreOpenedAsData) {
    orvella::tests::TempDir t;
    // Pipes without a writer must neither block the open nor read as empty
    // layers; a device and a folder named like data files are refused too.
    std::vector<fs::path> specials;
    for (const char* name : {"live.csv", "live.geojson", "live.json", "live.xlsx", "live.topojson"}) {
        ASSERT_EQ(::mkfifo((t.dir / name).c_str(), 0600), 0);
        specials.push_back(t.dir / name);
    }
    fs::create_symlink("/dev/zero", t.dir / "zero.csv");
    specials.push_back(t.dir / "zero.csv");
    fs::create_directory(t.dir / "folder.geojson");
    specials.push_back(t.dir / "folder.geojson");
    for (const fs::path& p : specials) {
        EXPECT_EQ(open_text(p), "i/o: " + p.string() + " is not a regular file");
    }
}

TEST(HostileInput, RunningOutOfMemoryIsAnErrorOfTheFile) {
    if (!orvella::tests::kMemoryCapAvailable) GTEST_SKIP() << "no address-space cap beside a sanitizer";
    orvella::tests::TempDir t;
    std::string csv = "name,lon,lat\n";
    for (int i = 0; i < 300000; ++i) csv += "place number " + std::to_string(i) + ",1.5,2.5\n";
    const fs::path path = t.put("many.csv", csv);
    // Room for the text, not for the layer built from it.
    const auto run = orvella::tests::run_with_memory_cap(csv.size() * 2, [&] { return open_text(path); });
    ASSERT_TRUE(run.finished) << run.text;
    EXPECT_EQ(run.text, path.string() + ": not enough memory to read this file");
}
