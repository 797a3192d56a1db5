// Preloaded into the program by the end-to-end tests (LD_PRELOAD): records every call of
// glfwMakeContextCurrent, glfwSwapInterval, glfwGetWindowPos, glfwSetWindowPos,
// glfwDestroyWindow and pthread_join with its argument, one line a call, appended to the file that
// KORVANE_GLFW_CALL_LOG names, and forwards each call to the library that defines it.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "next_definition.h"

namespace {

const char* const LIBRARY = "glfw_call_log";

// Appends one line to the log; a log that cannot be written ends the program, so that a test never
// mistakes a lost record for a call that was not made.
void record(const char* line) {
    const char* path = std::getenv("KORVANE_GLFW_CALL_LOG");
    if (path == nullptr)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("glfw_call_log: open");
        std::abort();
    }
    const size_t length = std::strlen(line);
    if (write(fd, line, length) != static_cast<ssize_t>(length)) {
        std::perror("glfw_call_log: write");
        std::abort();
    }
    close(fd);
}

} // namespace

extern "C" void glfwMakeContextCurrent(GLFWwindow* window) {
    static const auto real =
        nextDefinition<void (*)(GLFWwindow*)>(LIBRARY, "glfwMakeContextCurrent");
    char line[64];
    if (window == nullptr)
        std::snprintf(line, sizeof line, "glfwMakeContextCurrent null\n");
    else
        std::snprintf(line, sizeof line, "glfwMakeContextCurrent %p\n", static_cast<void*>(window));
    record(line);
    real(window);
}

extern "C" void glfwDestroyWindow(GLFWwindow* window) {
    static const auto real = nextDefinition<void (*)(GLFWwindow*)>(LIBRARY, "glfwDestroyWindow");
    char line[64];
    std::snprintf(line, sizeof line, "glfwDestroyWindow %p\n", static_cast<void*>(window));
    record(line);
    real(window);
}

// Recorded once the thread has been joined: the line says it is gone.
extern "C" int pthread_join(pthread_t thread, void** result) {
    static const auto real = nextDefinition<int (*)(pthread_t, void**)>(LIBRARY, "pthread_join");
    const int status = real(thread, result);
    char line[64];
    std::snprintf(line, sizeof line, "pthread_join %lu\n", static_cast<unsigned long>(thread));
    if (status == 0)
        record(line);
    return status;
}

extern "C" void glfwSwapInterval(int interval) {
    static const auto real = nextDefinition<void (*)(int)>(LIBRARY, "glfwSwapInterval");
    char line[64];
    std::snprintf(line, sizeof line, "glfwSwapInterval %d\n", interval);
    record(line);
    real(interval);
}

extern "C" void glfwGetWindowPos(GLFWwindow* window, int* x, int* y) {
    static const auto real =
        nextDefinition<void (*)(GLFWwindow*, int*, int*)>(LIBRARY, "glfwGetWindowPos");
    record("glfwGetWindowPos -\n");
    real(window, x, y);
}

extern "C" void glfwSetWindowPos(GLFWwindow* window, int x, int y) {
    static const auto real =
        nextDefinition<void (*)(GLFWwindow*, int, int)>(LIBRARY, "glfwSetWindowPos");
    char line[64];
    std::snprintf(line, sizeof line, "glfwSetWindowPos %d,%d\n", x, y);
    record(line);
    real(window, x, y);
}
