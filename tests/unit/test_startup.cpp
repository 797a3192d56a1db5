// Tests of the real binary's start-up where no window can exist: files and exit status.
#include <gtest/gtest.h>

#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "program_settings.h"
#include "temp_dir.h"
#include "test_data.h"

namespace {

// Runs the built program in the current directory with no display and returns its exit status.
int runWithoutDisplay() {
    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        execl(KORVANE_BINARY, KORVANE_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string lastLine(const std::string& text) {
    if (text.empty())
        return "";
    const size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
    const size_t start = text.rfind('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

} // namespace

TEST(Startup, NoDisplayFailsWithTheFixedLineAndKeepsEarlierLog) {
    TempDir dir;
    const std::string earlier = "line from an earlier run\nanother earlier line\n";
    writeFile("error.log", earlier);
    writeFile("config.txt", "fps_limit 5000\nvsync 2\ngarbage\n");

    EXPECT_EQ(runWithoutDisplay(), 1);

    const std::string log = readFile("error.log");
    EXPECT_EQ(log.substr(0, earlier.size()), earlier);
    EXPECT_EQ(lastLine(log), "GLFW Error: Initialization failed!");
    // The library's own report of why comes first.
    EXPECT_GT(log.size(),
              earlier.size() + std::string("GLFW Error: Initialization failed!\n").size());
    EXPECT_EQ(readFile("config.txt"),
              SettingValues::defaults().with({{"vsync", 2}, {"fps_limit", 1000}}).canonical());
    EXPECT_EQ(readFile("help.txt"), testData("help.txt"));
}

TEST(Startup, LogCreatedWhenMissingAndUnwritableFilesAreSurvived) {
    {
        TempDir dir;
        EXPECT_EQ(runWithoutDisplay(), 1);
        EXPECT_EQ(lastLine(readFile("error.log")), "GLFW Error: Initialization failed!");
    }
    {
        // Every file the program writes is a directory: start-up still ends in the same clean
        // failure, and nothing is lost or replaced.
        TempDir dir;
        std::filesystem::create_directory("error.log");
        std::filesystem::create_directory("config.txt");
        std::filesystem::create_directory("help.txt");
        EXPECT_EQ(runWithoutDisplay(), 1);
        EXPECT_TRUE(std::filesystem::is_directory("error.log"));
        EXPECT_TRUE(std::filesystem::is_directory("config.txt"));
        EXPECT_TRUE(std::filesystem::is_directory("help.txt"));
    }
}
