// Platform seam, Windows bodies: O_NOINHERIT, _setmode, NUL, timeBeginPeriod, LockFileEx.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <mmsystem.h>

#include "sys.h"

namespace {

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
