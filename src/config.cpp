// Configuration: "config.txt" (UTF-8 or UTF-16) under its lock, "help.txt", openRegularFile.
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

// The log's line when the file is not plain ASCII-compatible text without a mark: what it is,
// and what became of the file (the rewrite is plain ASCII, without a mark).
const char* const CONFIG_ENCODING_FOUND = "Config: config.txt is %s: read as text, %s\n";
const char* const CONFIG_ENCODING_REWRITTEN = "rewritten as plain ASCII";
const char* const CONFIG_ENCODING_KEPT = "left as it is (it cannot be written)";

// Byte-order marks that editors put at the start of a text file.
constexpr unsigned char UTF8_MARK[] = {0xEF, 0xBB, 0xBF};
constexpr unsigned char UTF16_LE_MARK[] = {0xFF, 0xFE};
constexpr unsigned char UTF16_BE_MARK[] = {0xFE, 0xFF};
constexpr int MARK_MAX = 3; // bytes of the longest mark

// UTF-16 surrogate ranges, and the character that stands for a unit that makes no character.
constexpr uint32_t HIGH_SURROGATE_FIRST = 0xD800;
constexpr uint32_t LOW_SURROGATE_FIRST = 0xDC00;
constexpr uint32_t SURROGATE_END = 0xE000; // one past the last low surrogate
constexpr uint32_t SUPPLEMENTARY_FIRST = 0x10000;
constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr int UTF8_MAX = 4; // bytes of the longest UTF-8 sequence

// The text of "config.txt" as UTF-8 bytes, read piece by piece as fgets reads them. A UTF-8
// byte-order mark at the start is skipped; a file that starts with a UTF-16 mark is decoded
// from UTF-16 (little- or big-endian, as the mark says) and handed on as the same text in UTF-8,
// so that it reads exactly as that text saved in UTF-8 would. Units that make no character (a
// surrogate without its partner, a last odd byte) become U+FFFD, whose bytes, like those of
// every other character beyond ASCII, end a value and match no key.
class ConfigText {
  public:
    explicit ConfigText(std::FILE* file) : file_(file) { encoding_ = readMark(); }

    ConfigEncoding encoding() const { return encoding_; }

    // Reads the next piece into line as fgets does: at most size - 1 bytes, ending after a line
    // feed or at the end of the text, then a zero byte. false when no byte was left.
    bool readPiece(char* line, int size) {
        int length = 0;
        while (length < size - 1) {
            const int c = nextByte();
            if (c == EOF)
                break;
            line[length++] = static_cast<char>(c);
            if (c == '\n')
                break;
        }
        if (length == 0)
            return false;
        line[length] = '\0';
        return true;
    }

  private:
    static constexpr int ODD_BYTE = -2; // nextUnit: one byte was left, not a whole unit

    std::FILE* file_;
    ConfigEncoding encoding_ = CONFIG_PLAIN;
    // The bytes read to look for a mark; those that are no mark are read again as text.
    int ahead_[MARK_MAX] = {};
    int ahead_length_ = 0;
    int ahead_next_ = 0;
    // A UTF-16 unit read after a high surrogate that turned out not to be its partner.
    int held_unit_ = 0;
    bool unit_held_ = false;
    // The UTF-8 bytes of the character decoded last, and how many of them have been handed out.
    unsigned char pending_[UTF8_MAX] = {};
    int pending_length_ = 0;
    int pending_next_ = 0;

    template <size_t N> bool startsWith(const unsigned char (&mark)[N]) const {
        if (ahead_length_ < static_cast<int>(N))
            return false;
        for (size_t i = 0; i < N; i++)
            if (ahead_[i] != mark[i])
                return false;
        return true;
    }

    ConfigEncoding readMark() {
        while (ahead_length_ < MARK_MAX) {
            const int c = std::getc(file_);
            if (c == EOF)
                break;
            ahead_[ahead_length_++] = c;
        }
        if (startsWith(UTF8_MARK)) {
            ahead_next_ = sizeof UTF8_MARK;
            return CONFIG_UTF8_BOM;
        }
        if (startsWith(UTF16_LE_MARK)) {
            ahead_next_ = sizeof UTF16_LE_MARK;
            return CONFIG_UTF16_LE;
        }
        if (startsWith(UTF16_BE_MARK)) {
            ahead_next_ = sizeof UTF16_BE_MARK;
            return CONFIG_UTF16_BE;
        }
        return CONFIG_PLAIN;
    }

    int rawByte() {
        if (ahead_next_ < ahead_length_)
            return ahead_[ahead_next_++];
        return std::getc(file_);
    }

    // The next UTF-16 code unit, EOF at the end, or ODD_BYTE when a single byte was left.
    int nextUnit() {
        const int first = rawByte();
        if (first == EOF)
            return EOF;
        const int second = rawByte();
        if (second == EOF)
            return ODD_BYTE;
        return encoding_ == CONFIG_UTF16_LE ? first | second << 8 : first << 8 | second;
    }

    // Decodes the next character into pending_; false at the end of the text.
    bool decodeNext() {
        int unit = EOF;
        if (unit_held_) {
            unit = held_unit_;
            unit_held_ = false;
        } else {
            unit = nextUnit();
        }
        if (unit == EOF)
            return false;
        uint32_t code = REPLACEMENT_CHARACTER;
        const auto u = static_cast<uint32_t>(unit);
        if (unit == ODD_BYTE || (u >= LOW_SURROGATE_FIRST && u < SURROGATE_END)) {
            code = REPLACEMENT_CHARACTER;
        } else if (u >= HIGH_SURROGATE_FIRST && u < LOW_SURROGATE_FIRST) {
            const int partner = nextUnit();
            const auto p = static_cast<uint32_t>(partner);
            if (partner >= 0 && p >= LOW_SURROGATE_FIRST && p < SURROGATE_END) {
                code = SUPPLEMENTARY_FIRST + ((u - HIGH_SURROGATE_FIRST) << 10) +
                       (p - LOW_SURROGATE_FIRST);
            } else {
                // Not its partner: the unit starts the next character (or is the end).
                held_unit_ = partner;
                unit_held_ = true;
            }
        } else {
            code = u;
        }
        encodeUtf8(code);
        return true;
    }

    void encodeUtf8(uint32_t code) {
        pending_next_ = 0;
        if (code < 0x80) {
            pending_[0] = static_cast<unsigned char>(code);
            pending_length_ = 1;
        } else if (code < 0x800) {
            pending_[0] = static_cast<unsigned char>(0xC0 | code >> 6);
            pending_[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            pending_length_ = 2;
        } else if (code < SUPPLEMENTARY_FIRST) {
            pending_[0] = static_cast<unsigned char>(0xE0 | code >> 12);
            pending_[1] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
            pending_[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            pending_length_ = 3;
        } else {
            pending_[0] = static_cast<unsigned char>(0xF0 | code >> 18);
            pending_[1] = static_cast<unsigned char>(0x80 | (code >> 12 & 0x3F));
            pending_[2] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
            pending_[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            pending_length_ = 4;
        }
    }

    // The next byte of the text in UTF-8, or EOF.
    int nextByte() {
        if (encoding_ != CONFIG_UTF16_LE && encoding_ != CONFIG_UTF16_BE)
            return rawByte();
        if (pending_next_ == pending_length_ && !decodeNext())
            return EOF;
        return pending_[pending_next_++];
    }
};

// How the log names each encoding that is not plain.
const char* encodingName(ConfigEncoding encoding) {
    switch (encoding) {
    case CONFIG_UTF8_BOM:
        return "UTF-8 with a byte-order mark";
    case CONFIG_UTF16_LE:
        return "UTF-16 little-endian with a byte-order mark";
    case CONFIG_UTF16_BE:
        return "UTF-16 big-endian with a byte-order mark";
    case CONFIG_PLAIN:
        break;
    }
    return "plain text";
}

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

ConfigEncoding parseConfigStream(std::FILE* file) {
    for (const Setting& s : SETTINGS)
        *s.value = s.default_value;

    ConfigEncoding encoding = CONFIG_PLAIN;
    if (file != nullptr) {
        ConfigText text(file);
        encoding = text.encoding();
        char line[CONFIG_LINE_SIZE];
        while (text.readPiece(line, sizeof line)) {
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
    return encoding;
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

    // The bytes are read as they are, so that a UTF-16 file is not cut short by a byte that
    // text mode takes for the end of the file, nor shifted by one whose pair it takes for a line
    // ending; the rewrite is in text mode, with the platform's line endings.
    ConfigEncoding encoding = CONFIG_PLAIN;
    if (can_read && file != nullptr) {
        sysBinaryMode(fileno(file), true);
        encoding = parseConfigStream(file);
        sysBinaryMode(fileno(file), false);
    } else {
        parseConfigStream(nullptr);
    }
    if (encoding != CONFIG_PLAIN)
        std::fprintf(stderr, CONFIG_ENCODING_FOUND, encodingName(encoding),
                     can_write ? CONFIG_ENCODING_REWRITTEN : CONFIG_ENCODING_KEPT);
    if (file != nullptr && can_write)
        rewriteConfigInPlace(file);

    writeHelp();
    // Closing the file releases its lock, on every platform.
    if (file != nullptr)
        std::fclose(file);
}
