// What the MapInfo reader keeps of text it never uses: a CoordSys clause
// longer than its parameters, and .mid rows past the last object. Each file
// is opened in a fresh process whose peak memory is compared with that of a
// file of the same size whose extra text costs only its tokens.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace mif_memory_test {

namespace fs = std::filesystem;
using orvella::tests::TempDir;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// `n` tokens "1", one blank after each.
std::string ones(std::size_t n, const char* blank) {
    std::string text;
    text.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        text += '1';
        text += blank;
    }
    return text;
}

// Opens the file in a fresh process; its peak memory, or fails the test.
std::uint64_t peak_of(const fs::path& path, const std::string& expected) {
    const auto run =
        orvella::tests::run_program(ORVELLA_OPEN_CAPPED, {std::to_string(kGiB), path.string()});
    EXPECT_TRUE(run.exited) << path << ": " << run.output;
    EXPECT_EQ(run.output, expected) << path;
    return run.peak_bytes;
}

TEST(MifMemory, TextPastWhatIsReadCostsNoMoreThanItsTokens) {
    if (!orvella::tests::kMemoryCapAvailable) GTEST_SKIP() << "no peak figures beside a sanitizer";
    constexpr std::size_t kTokens = 2'000'000;
    TempDir t;
    const std::string tokens = ones(kTokens, " ");
    // The same tokens between objects are skipped one by one.
    const auto plain =
        peak_of(t.put("plain.mif", "Version 300\nData\nNone\n" + tokens), "read 1 features");
    // In a clause they run on after its parameters, blank- or comma-separated.
    for (const char* blank : {" ", ","}) {
        SCOPED_TRACE(blank);
        const std::string clause =
            "Version 300\nCoordSys Earth Projection 8, 104, m, 15, 0, 0.9996, 500000, 0 " +
            ones(kTokens, blank) + "\nData\nNone\n";
        const auto peak = peak_of(t.put("clause.mif", clause), "read 1 features");
        EXPECT_LT(peak, plain + 6 * tokens.size());
    }
    // .mid rows past the last object are counted, not kept.
    const std::string one_object = "Version 300\nColumns 1 a Integer\nData\nPoint 1 2\n";
    t.put("few.mif", one_object);
    t.put("few.mid", "1\n");
    const auto few = peak_of(t.dir / "few.mif", "read 1 features");
    t.put("many.mif", one_object);
    t.put("many.mid", ones(kTokens, "\n"));
    const auto many = peak_of(t.dir / "many.mif", "read 1 features");
    EXPECT_LT(many, few + 6 * tokens.size());
}

}  // namespace mif_memory_test
