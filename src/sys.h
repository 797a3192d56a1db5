// Platform seam: uninherited opens, binary mode, failure box, discard device, timer, file lock,
// the window system and its primary monitor, the worker pool's phase barrier.
#pragma once

struct GLFWmonitor;
struct GLFWwindow;

// The few calls whose bodies differ between platforms; each platform has one file of bodies
// (sys_posix.cpp, sys_win32.cpp) and the build compiles the one for its target. What the callers
// build on top (retries, time-outs, diagnostics) stays in portable code.

// Opens path as open() does with flags (O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT and O_APPEND
// as needed; new files get mode 0666 less the umask), for this process alone: the descriptor is
// not inherited by child processes. The open itself never waits: a named pipe opens at once or
// fails, and no terminal becomes the controlling one. The descriptor blocks as usual afterwards.
// Returns the descriptor, or -1.
int sysOpenNoInherit(const char* path, int flags);

// Switches descriptor fd between binary mode (bytes read and written as they are) and text mode
// (the platform's line endings: on Windows CR LF, and a Ctrl-Z byte read as the end of the
// file). POSIX has one mode only, and there it does nothing.
void sysBinaryMode(int fd, bool binary);

// Shows the text of a start-up failure (UTF-8, lines separated by line feeds) to the user where
// the program has no other place the user sees: on Windows, whose programs have no console, a
// message box, which returns once it is dismissed; elsewhere nothing, the line in error.log
// being the report. No box is shown while the environment variable KORVANE_NO_DIALOG is set and not
// empty (test runs, which nobody is there to dismiss), nor where no desktop is there to show it on.
void sysShowStartupFailure(const char* text);

// The name of the device that discards whatever is written to it.
const char* sysNullDevice();

// Between these two calls the system timer runs at the resolution frame pacing needs; where it
// always does, they do nothing. Every sysTimerResolutionBegin is paired with one End.
void sysTimerResolutionBegin();
void sysTimerResolutionEnd();

// What one try at a file lock gave.
enum SysLockResult {
    SYS_LOCK_TAKEN, // held until the descriptor's file is closed
    SYS_LOCK_BUSY,  // another holder has a conflicting lock: trying again later may succeed
    SYS_LOCK_NONE,  // the file cannot be locked at all (a file system without locks, an error)
};

// One try, without waiting, at a lock on the whole file open on descriptor fd: exclusive, or
// shared with other shared holders. Every copy of the program takes the same kind of lock, so
// the lock keeps copies apart, not other programs.
SysLockResult sysTryLockFile(int fd, bool exclusive);

// The window system that the window library in this process drives. A build of the window
// library (the 3.3 series) drives one window system, and says which through the native-access
// functions it exports; SYS_WINDOW_SYSTEM_OTHER when none of those is found (a library linked in
// statically, or another system).
enum SysWindowSystem {
    SYS_WINDOW_SYSTEM_X11,
    SYS_WINDOW_SYSTEM_WAYLAND, // a program can neither read nor set its windows' positions there
    SYS_WINDOW_SYSTEM_WIN32,
    SYS_WINDOW_SYSTEM_OTHER,
};
SysWindowSystem sysWindowSystem();

// The index, among the count monitors of the window library, of the monitor that the window
// system calls primary now; -1 when it names none of them or cannot be asked. The window library
// of the 3.3 series learns which monitor is primary only when a monitor is connected, so its own
// answer goes stale when the user makes another monitor primary; this one asks each time.
int sysPrimaryMonitor(GLFWmonitor* const* monitors, int count);

// Tells the window manager which monitor the fullscreen window win covers: monitor. The window
// library of the 3.3 series tells it too, but by the monitor's place in the X server's list of
// monitors as it was when the monitor was connected, which turning monitors off or changing the
// primary reorders; this tells the place it has now. Where there is no such list, nothing.
void sysFullscreenMonitorHint(GLFWwindow* win, GLFWmonitor* monitor);

// The worker pool's phase barrier: count threads wait in each round until all have arrived. A
// thread's writes before its wait are seen by every thread after theirs. The build takes one
// body: sys_barrier_posix.cpp (pthread_barrier_t: Linux, Windows' winpthreads) or
// sys_barrier_portable.cpp (a mutex and a condition variable: macOS, which has no POSIX barrier,
// or any build with KORVANE_PORTABLE_BARRIER).
struct SysBarrier;

// A barrier for count threads, or nullptr when count is 0 or the barrier cannot be made.
SysBarrier* sysBarrierCreate(unsigned count);
// Returns once all count threads of this round have called it.
void sysBarrierWait(SysBarrier* barrier);
// Only with no thread waiting; nullptr is allowed and does nothing.
void sysBarrierDestroy(SysBarrier* barrier);
