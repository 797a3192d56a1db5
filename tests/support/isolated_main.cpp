// Test main: runs every selected test case in a process of its own, as CTest does.
//
// The modules under test keep their state in globals, and the worker pool, once started, is never
// stopped, so a case that follows another in the same process starts from what that one left.
// CTest already runs one case per process; this main gives a test binary run by hand, with or
// without a filter, the same outcome: when more than one case is selected it lists them with
// --gtest_list_tests and starts the binary again once per case, filtered to that case, with every
// other argument passed on. A single selected case, a listing, help and the death tests' own
// child processes run in this process as usual. A report asked for with --gtest_output (or
// GTEST_OUTPUT) is one file that every child would overwrite, leaving only the last case's
// result in it; so each child writes a report of its own, named after its case, beside that file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set in the children this main starts, so that they never start children of their own.
constexpr const char* CHILD_ENV = "KORVANE_TEST_ISOLATED";

bool wantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 ||
            std::strcmp(a, "-?") == 0 || std::strcmp(a, "/?") == 0 ||
            std::strcmp(a, "--gtest_help") == 0)
            return true;
    }
    return false;
}

// Starts this binary with the given arguments and one more; returns its wait status, or -1
// when it could not be started. With output set, its standard output is collected there.
int runSelf(const std::vector<std::string>& args, const std::string& extra, std::string* output) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(const_cast<char*>(extra.c_str()));
    argv.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    if (output != nullptr && pipe(pipe_fds) != 0)
        return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        if (output != nullptr) {
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        return -1;
    }
    if (pid == 0) {
        if (output != nullptr) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        setenv(CHILD_ENV, "1", 1);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    if (output != nullptr) {
        close(pipe_fds[1]);
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
            if (got > 0)
                output->append(buffer, static_cast<size_t>(got));
            else if (errno != EINTR)
                break;
        }
        close(pipe_fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Full names of the cases in a --gtest_list_tests listing: "Suite." lines, each followed by its
// cases indented by two spaces; either may carry a "  # ..." comment.
std::vector<std::string> parseListing(const std::string& listing) {
    std::vector<std::string> names;
    std::string suite;
    size_t pos = 0;
    while (pos < listing.size()) {
        size_t end = listing.find('\n', pos);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty())
            continue;
        if (line.rfind("  ", 0) == 0) {
            const std::string name = line.substr(2, line.find(' ', 2) - 2);
            if (!suite.empty() && !name.empty())
                names.push_back(suite + name);
        } else if (line[0] != ' ') {
            const std::string word = line.substr(0, line.find(' '));
            suite = (!word.empty() && word.back() == '.') ? word : std::string();
        }
    }
    return names;
}

// The --gtest_output value that gives the case its own report, or "" when no report was asked
// for. A directory ("xml:dir/") is kept as it is: the test library then picks a new file name in
// it for every process. A file ("xml:dir/name.xml", or no path: test_detail.xml) becomes
// "dir/name.Suite.Case.xml", with the '/' of parameterised names turned into '_'.
std::string caseReport(const std::string& output, const std::string& name) {
    if (output.empty())
        return std::string();
    const size_t colon = output.find(':');
    const std::string format = output.substr(0, colon);
    std::string path = colon == std::string::npos ? std::string() : output.substr(colon + 1);
    if (!path.empty() && path.back() == '/')
        return output;
    if (path.empty())
        path = "test_detail." + format;
    std::string tag = name;
    std::replace(tag.begin(), tag.end(), '/', '_');
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (has_ext)
        path.insert(dot, "." + tag);
    else
        path += "." + tag;
    return format + ":" + path;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const bool help = wantsHelp(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    if (help || GTEST_FLAG_GET(list_tests) || !GTEST_FLAG_GET(internal_run_death_test).empty() ||
        std::getenv(CHILD_ENV) != nullptr)
        return RUN_ALL_TESTS();

    std::string listing;
    // An empty --gtest_output keeps the listing from writing a report of its own.
    std::vector<std::string> list_args = args;
    list_args.push_back("--gtest_output=");
    const int list_status = runSelf(list_args, "--gtest_list_tests", &listing);
    const std::vector<std::string> cases = parseListing(listing);
    if (list_status != 0 || cases.size() <= 1)
        return RUN_ALL_TESTS();

    const std::string output = GTEST_FLAG_GET(output);
    std::vector<std::string> failed;
    for (const std::string& name : cases) {
        std::vector<std::string> case_args = args;
        const std::string report = caseReport(output, name);
        if (!report.empty())
            case_args.push_back("--gtest_output=" + report);
        const int status = runSelf(case_args, "--gtest_filter=" + name, nullptr);
        if (status != 0)
            failed.push_back(name);
    }
    std::printf("[==========] %zu test cases ran, each in a process of its own.\n", cases.size());
    if (!output.empty()) {
        const std::string pattern = caseReport(output, "<case>");
        std::printf("[==========] Each case wrote a report of its own: %s\n",
                    pattern.substr(pattern.find(':') + 1).c_str());
    }
    if (failed.empty()) {
        std::printf("[  PASSED  ] %zu test cases.\n", cases.size());
        return 0;
    }
    std::printf("[  FAILED  ] %zu test cases, listed below:\n", failed.size());
    for (const std::string& name : failed)
        std::printf("[  FAILED  ] %s\n", name.c_str());
    return 1;
}
