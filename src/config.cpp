// Configuration: "config.txt" read and rewritten under its file lock, "help.txt", openRegularFile.
#include "config.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config_local.h"
#include "sys.h"

// Each setting starts at its default from the table, so code that runs without loadConfig (or
// before it) sees a valid value; constinit makes that hold before any code runs at all.
constinit int32_t vsync = settingDefault(&vsync);
constinit int32_t fps_limit = settingDefault(&fps_limit);
constinit int32_t msaa_level = settingDefault(&msaa_level);
constinit int32_t tex_mode = settingDefault(&tex_mode);
constinit int32_t light_mode = settingDefault(&light_mode);
constinit int32_t num_threads = settingDefault(&num_threads);

namespace {

const char* const CONFIG_FILE = "config.txt";
const char* const HELP_FILE = "help.txt";

// How long a start waits for another copy of the program to finish its own read and rewrite of
// "config.txt", and how often it looks. A copy holds the lock for well under a millisecond; the
// limit only matters when the holder is stopped, and then loading goes on without the lock
// rather than hang.
constexpr std::chrono::milliseconds CONFIG_LOCK_TIMEOUT{2000};
constexpr std::chrono::milliseconds CONFIG_LOCK_POLL{1};
// The log's line when the time-out passes without the lock.
const char* const CONFIG_LOCK_GIVEN_UP =
    "Config Error: config.txt lock not acquired, going on without it\n";

} // namespace

const char help_text[] =
    "--------\n"
    "Controls\n"
    "--------\n"
    "Arrows/WASD: Movement\n"
    "Drag Right Mouse: Look\n"
    "R/F: Incr/decr render distance\n"
    "F11: Toggle fullscreen\n"
    "Esc: Exit\n"
    "\n"
    "----------\n"
    "Config.txt\n"
    "----------\n"
    "vsync: Determines level of vsync, 0 = off, 1 = on, 2 = half refresh rate, etc... Max: 4\n"
    "fps_limit: Limits fps to the given value, lower values may save power. Max: 1000\n"
    "msaa_level: Number of samples for Multi-Sample Anti-Aliasing, 0 = off. Max: 16\n"
    "tex_mode: Determines how textures are filtered, 1 = smooth, 0 = blocky. Max: 1\n"
    "light_mode: Determines whether lighting is used, 1 = on, 0 = off. Max: 1\n"
    "num_threads: Number of threads to use for the application. Setting this higher than the "
    "number of physical cores is not recommended. Max: 32\n";
const int help_text_length = sizeof(help_text) - 1;

int compareConfigKey(const char* key, const char* line) {
    for (; *key != '\0' && *line != '\0'; key++, line++) {
        if (*key != *line)
            return 0;
    }
    return 1;
}

int32_t strToNumber(const char* text) {
    // Unsigned arithmetic gives the two's-complement wrap-around without signed overflow.
    uint32_t value = 0;
    for (; *text != '\0'; text++) {
        const char c = *text;
        if (c >= '0' && c <= '9')
            value = value * 10u + static_cast<uint32_t>(c - '0');
        else if (c != ' ')
            break;
    }
    return static_cast<int32_t>(value);
}

void clampInt(int32_t* value, int32_t min, int32_t max) {
    if (min > *value)
        *value = min;
    if (max < *value)
        *value = max;
}

std::FILE* openRegularFile(const char* path, const char* mode) {
    int flags = O_RDONLY;
    if (mode[0] == 'r' && mode[1] == '+')
        flags = O_RDWR | O_CREAT;
    else if (mode[0] == 'w')
        flags = O_WRONLY | O_CREAT;
    else if (mode[0] == 'a')
        flags = O_WRONLY | O_CREAT | O_APPEND;
    // Looking first keeps the open away from pipes and devices altogether; the second look, at
    // what was opened, covers a file swapped in between. The open itself never waits
    // (sysOpenNoInherit), so a pipe swapped in cannot hang it.
    struct stat info {};
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode))
        return nullptr;
    const int fd = sysOpenNoInherit(path, flags);
    if (fd < 0)
        return nullptr;
    // Truncation waits until the file is known to be regular ("w" would truncate on opening).
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        (mode[0] == 'w' && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr)
        close(fd);
    return file;
}

namespace {

// Takes the whole-file lock that every copy of the program takes on "config.txt" before reading
// it, and keeps until the file and "help.txt" are rewritten: one copy's rewrite can then never
// be read half done by another. Tries until CONFIG_LOCK_TIMEOUT; false when it got no lock. A
// file that cannot be locked at all is used unlocked at once; a lock still held by another copy
// at the time-out is given up with one line in the log.
bool lockConfigFile(std::FILE* file, bool exclusive) {
    const auto deadline = std::chrono::steady_clock::now() + CONFIG_LOCK_TIMEOUT;
    for (;;) {
        const SysLockResult result = sysTryLockFile(fileno(file), exclusive);
        if (result != SYS_LOCK_BUSY)
            return result == SYS_LOCK_TAKEN;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fputs(CONFIG_LOCK_GIVEN_UP, stderr);
            return false;
        }
        std::this_thread::sleep_for(CONFIG_LOCK_POLL);
    }
}

// Replaces the contents of file, opened for reading and writing, with the canonical lines. The
// lines are written over the old contents first and the rest is cut off after them, so the file
// is never empty on the way.
void rewriteConfigInPlace(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return;
    writeConfigStream(file);
    if (std::fflush(file) != 0)
        return;
    // The descriptor's offset counts the bytes actually written, line endings included.
    const off_t length = lseek(fileno(file), 0, SEEK_CUR);
    if (length >= 0)
        (void)ftruncate(fileno(file), length);
}

// Writes the fixed help text to "help.txt".
void writeHelp() {
    FILE* file = openRegularFile(HELP_FILE, "w");
    if (file == nullptr)
        return;
    std::fwrite(help_text, 1, static_cast<size_t>(help_text_length), file);
    std::fclose(file);
}

} // namespace

void parseConfigStream(std::FILE* file) {
    for (const Setting& s : SETTINGS)
        *s.value = s.default_value;

    if (file != nullptr) {
        char line[CONFIG_LINE_SIZE];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            for (const Setting& s : SETTINGS) {
                if (!compareConfigKey(s.key, line))
                    continue;
                // A piece that ends before its key is complete holds no value: reading at the
                // key's full length would go past the end of the text, so such a line gives 0.
                const size_t key_length = std::strlen(s.key);
                const size_t line_length = std::strlen(line);
                *s.value = line_length >= key_length ? strToNumber(line + key_length) : 0;
                break;
            }
        }
    }

    for (const Setting& s : SETTINGS)
        clampInt(s.value, s.min, s.max);
}

void writeConfigStream(std::FILE* file) {
    for (const Setting& s : SETTINGS)
        std::fprintf(file, "%s %d\n", s.key, static_cast<int>(*s.value));
}

void loadConfig() {
    // One handle serves the read and the rewrite, under one lock: another copy started at the
    // same moment waits, then reads this copy's canonical file instead of an emptied one. The
    // file is rewritten where it is, so a symbolic link keeps pointing at it. A file that may
    // only be read is read under a shared lock and left as it is; one that may only be written
    // gets the defaults.
    bool can_read = true;
    bool can_write = true;
    std::FILE* file = openRegularFile(CONFIG_FILE, "r+");
    if (file == nullptr) {
        can_write = false;
        file = openRegularFile(CONFIG_FILE, "r");
    }
    if (file == nullptr) {
        can_read = false;
        can_write = true;
        file = openRegularFile(CONFIG_FILE, "w");
    }
    if (file != nullptr)
        (void)lockConfigFile(file, can_write);

    parseConfigStream(can_read ? file : nullptr);
    if (file != nullptr && can_write)
        rewriteConfigInPlace(file);

    writeHelp();
    // Closing the file releases its lock, on every platform.
    if (file != nullptr)
        std::fclose(file);
}
