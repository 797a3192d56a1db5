// Platform seam, Windows bodies: O_NOINHERIT, _setmode, MessageBoxW, NUL, timeBeginPeriod,
// LockFileEx, and the primary monitor at the desktop's origin.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <mmsystem.h>

#include <GLFW/glfw3.h>

#include "sys.h"

namespace {

// The environment variable that keeps the start-up failure box away (test runs).
const char* const NO_DIALOG_VARIABLE = "KORVANE_NO_DIALOG";
// The title of the start-up failure box.
const wchar_t* const FAILURE_BOX_TITLE = L"Korvane";
// UTF-16 units of the longest failure text shown, terminating zero included.
constexpr int FAILURE_TEXT_UNITS = 1024;

// Whether a user can see and dismiss a window: not in a session without a visible desktop, as
// a service's.
bool desktopVisible() {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                   &needed))
        return true; // unknown: a box that nobody sees only delays the exit until it is closed
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The system timer's resolution while frames are paced: the event wait's time-out sleeps on it,
// and its default of about 15.6 ms would cap the frame rate near 64.
constexpr UINT TIMER_RESOLUTION_MS = 1;

} // namespace

int sysOpenNoInherit(const char* path, int flags) {
    // Opening never waits on Windows, so there is no non-blocking open to undo.
    return open(path, flags | O_NOINHERIT, 0666);
}

void sysBinaryMode(int fd, bool binary) {
    _setmode(fd, binary ? _O_BINARY : _O_TEXT);
}

void sysShowStartupFailure(const char* text) {
    // Set and not empty: the length of its value, without the terminating zero, is above 0.
    char value[2];
    if (GetEnvironmentVariableA(NO_DIALOG_VARIABLE, value, sizeof value) > 0 || !desktopVisible())
        return;
    wchar_t wide[FAILURE_TEXT_UNITS];
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, FAILURE_TEXT_UNITS) == 0)
        return;
    MessageBoxW(nullptr, wide, FAILURE_BOX_TITLE, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

const char* sysNullDevice() {
    return "NUL";
}

void sysTimerResolutionBegin() {
    timeBeginPeriod(TIMER_RESOLUTION_MS);
}

void sysTimerResolutionEnd() {
    timeEndPeriod(TIMER_RESOLUTION_MS);
}

SysLockResult sysTryLockFile(int fd, bool exclusive) {
    OVERLAPPED whole{};
    // The C library hands a descriptor's handle out as an integer.
    const HANDLE handle =
        reinterpret_cast<HANDLE>(_get_osfhandle(fd)); // NOLINT(performance-no-int-to-ptr)
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole))
        return SYS_LOCK_TAKEN;
    return GetLastError() == ERROR_LOCK_VIOLATION ? SYS_LOCK_BUSY : SYS_LOCK_NONE;
}

SysWindowSystem sysWindowSystem() {
    return SYS_WINDOW_SYSTEM_WIN32;
}

int sysPrimaryMonitor(GLFWmonitor* const* monitors, int count) {
    // Windows puts the primary monitor's top-left corner at the desktop's origin, and the window
    // library reads monitor positions afresh at every call.
    for (int i = 0; i < count; i++) {
        int x = 0;
        int y = 0;
        glfwGetMonitorPos(monitors[i], &x, &y);
        if (x == 0 && y == 0)
            return i;
    }
    return -1;
}

// Windows has no window manager to tell.
void sysFullscreenMonitorHint(GLFWwindow* win, GLFWmonitor* monitor) {
    (void)win;
    (void)monitor;
}
