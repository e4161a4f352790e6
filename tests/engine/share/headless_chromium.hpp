#pragma once
// Headless Chromium over a page the share wrote, for the tests that open the
// pages a browser would: each test gets a folder of its own (the page and a
// fresh browser profile), removed after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/external/runner.hpp"
#include "run_program.hpp"

namespace orvella::tests {

class HeadlessChromium : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = data::find_program("", "chromium");
        if (!found) GTEST_SKIP() << "chromium is not on PATH";
        program_ = *found;
        folder_ = std::filesystem::temp_directory_path() /
                  ("chromium_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "profile");
    }
    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    // Writes the page and runs Chromium over it in an 800 x 600 window; its
    // standard output.
    std::string run(const std::string& html, std::vector<std::string> args) {
        const auto page = folder_ / "page.html";
        {
            std::ofstream out(page, std::ios::binary);
            out << html;
        }
        data::ProgramCommand command;
        command.program = program_;
        command.args = {"--headless",       "--no-sandbox",
                        "--disable-gpu",    "--user-data-dir=" + (folder_ / "profile").string(),
                        "--no-first-run",   "--window-size=800,600",
                        "--hide-scrollbars"};
        command.args.insert(command.args.end(), args.begin(), args.end());
        command.args.push_back("file://" + page.string());
        command.env = {{"HOME", folder_.string()}};
        const ProgramRan ran = run_command_line(std::move(command));
        EXPECT_EQ(ran.code, 0) << ran.err;
        return ran.out;
    }

    std::filesystem::path program_;
    std::filesystem::path folder_;
};

}  // namespace orvella::tests
