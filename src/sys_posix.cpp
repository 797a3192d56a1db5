// Platform seam, POSIX bodies: open flags, one file mode, no box, /dev/null, no timer, flock.
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "sys.h"

int sysOpenNoInherit(const char* path, int flags) {
    // Opened without waiting, then made blocking again: a named pipe opened for reading, or for
    // writing with a reader, opens at once, one without a reader fails, and nothing hangs.
    const int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    const int status = fcntl(fd, F_GETFL);
    if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Files have no text mode here.
void sysBinaryMode(int fd, bool binary) {
    (void)fd;
    (void)binary;
}

// The failure line in error.log is the report here.
void sysShowStartupFailure(const char* text) {
    (void)text;
}

const char* sysNullDevice() {
    return "/dev/null";
}

// The event wait's time-out is exact to well under a millisecond here.
void sysTimerResolutionBegin() {}
void sysTimerResolutionEnd() {}

SysLockResult sysTryLockFile(int fd, bool exclusive) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
        return SYS_LOCK_TAKEN;
    return errno == EWOULDBLOCK || errno == EINTR ? SYS_LOCK_BUSY : SYS_LOCK_NONE;
}
