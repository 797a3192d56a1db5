// Tests of "config.txt" reading, clamping and canonical rewriting, and of "help.txt".
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "config_local.h"
#include "program_settings.h"
#include "stderr_capture.h"
#include "sys.h"
#include "temp_dir.h"
#include "test_data.h"

namespace {

using Settings = SettingValues;

const Settings DEFAULTS = Settings::defaults();

Settings withDefaults(std::initializer_list<std::pair<const char*, int32_t>> changes) {
    return DEFAULTS.with(changes);
}

// A config.txt that gives each setting for which keep(setting) holds the value value(setting).
template <typename Keep, typename Value> std::string fileOf(Keep keep, Value value) {
    std::string out;
    for (const TestSetting& s : testSettings()) {
        if (keep(s))
            out += s.key + " " + std::to_string(value(s)) + "\n";
    }
    return out;
}

// Every setting of tests/data/settings.txt at its minimum or maximum, or defaults except those
// whose minimum is 0.
Settings atMinimum() {
    return Settings::each(&TestSetting::min);
}
Settings atMaximum() {
    return Settings::each(&TestSetting::max);
}
Settings zeroMinimaAtZero() {
    Settings out = DEFAULTS;
    for (const TestSetting& s : testSettings()) {
        if (s.min == 0)
            out[s.key] = 0;
    }
    return out;
}

bool everySetting(const TestSetting&) {
    return true;
}

struct ConfigCase {
    const char* name;
    std::string file;
    Settings expected;
};

} // namespace

TEST(Config, MissingFileGivesDefaultsAndWritesBothFiles) {
    TempDir dir;
    loadConfig();
    EXPECT_EQ(Settings::program(), DEFAULTS);
    EXPECT_EQ(readFile("config.txt"), textFile(DEFAULTS.canonical()));
    EXPECT_EQ(readFile("help.txt"), textFile(testData("help.txt")));
}

TEST(Config, HelpTextMatchesTheDocumentedLines) {
    const std::string help = testData("help.txt");
    EXPECT_EQ(std::string(help_text), help);
    EXPECT_EQ(help_text_length, static_cast<int>(help.size()));
}

TEST(Config, HelpTextGivesEverySettingWithItsMaximumInTableOrder) {
    // The settings part of the help text: one "key: meaning... Max: MAX" line per setting of
    // tests/data/settings.txt, in its order, after the "Config.txt" heading.
    const std::string help = testData("help.txt");
    const std::string heading = "Config.txt\n----------\n";
    const size_t start = help.find(heading);
    ASSERT_NE(start, std::string::npos) << "no Config.txt heading in tests/data/help.txt";
    std::istringstream lines(help.substr(start + heading.size()));
    std::string line;
    for (const TestSetting& s : testSettings()) {
        ASSERT_TRUE(std::getline(lines, line)) << "no help line for " << s.key;
        EXPECT_EQ(line.substr(0, s.key.size() + 2), s.key + ": ") << line;
        EXPECT_EQ(line.substr(line.rfind(" Max: ") + 1), "Max: " + std::to_string(s.max)) << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << "a help line for no setting: " << line;
}

TEST(Config, FileContentsTable) {
    // Each case is one whole "config.txt"; the expected settings are what the reader must give.
    const std::string spaces31(31, ' ');
    const std::string long_line = std::string(200, 'x') + "\n";
    const ConfigCase cases[] = {
        {"plain value", "vsync 2\n", withDefaults({{"vsync", 2}})},
        {"no space after key", "vsync2\n", withDefaults({{"vsync", 2}})},
        {"several spaces", "vsync     2\n", withDefaults({{"vsync", 2}})},
        {"spaces between digits", "fps_limit 1 2 0\n", withDefaults({{"fps_limit", 120}})},
        {"equals sign ends the scan", "vsync=2\n", DEFAULTS},
        {"equals then clamp up", "fps_limit=60\n", withDefaults({{"fps_limit", 10}})},
        {"minus sign", "vsync -1\n", DEFAULTS},
        {"trailing letter", "vsync 3x\n", withDefaults({{"vsync", 3}})},
        {"tab before digit", "vsync\t3\n", DEFAULTS},
        {"leading space ignored", " vsync 3\n", DEFAULTS},
        {"capitals ignored", "VSYNC 3\n", DEFAULTS},
        {"unknown key ignored", "colour 3\n", DEFAULTS},
        {"empty line ignored", "\n\nvsync 1\n\n", withDefaults({{"vsync", 1}})},
        {"key alone clamps to minimum", "fps_limit\nnum_threads\nvsync\n",
         withDefaults({{"fps_limit", 10}, {"num_threads", 1}})},
        {"too large clamps to maximum", "fps_limit 5000\nmsaa_level 17\nvsync 9\n",
         withDefaults({{"fps_limit", 1000}, {"msaa_level", 16}, {"vsync", 4}})},
        {"zero threads clamps to one", "num_threads 0\n", withDefaults({{"num_threads", 1}})},
        // Each range exactly: its ends are kept, one step past them is clamped back.
        {"every maximum is kept", fileOf(everySetting, [](const TestSetting& s) { return s.max; }),
         atMaximum()},
        {"one past every maximum clamps to it",
         fileOf(everySetting, [](const TestSetting& s) { return int64_t{s.max} + 1; }),
         atMaximum()},
        {"every minimum is kept", fileOf(everySetting, [](const TestSetting& s) { return s.min; }),
         atMinimum()},
        {"one below the frame-rate minimum clamps to it", "fps_limit 9\n",
         withDefaults({{"fps_limit", 10}})},
        // 4294967295 wraps to -1, the only way to a value below a minimum of 0.
        {"minus one clamps to every minimum of zero",
         fileOf([](const TestSetting& s) { return s.min == 0; },
                [](const TestSetting&) { return int64_t{4294967295}; }),
         zeroMinimaAtZero()},
        {"longer key is taken by the shorter", "msaa_levelling 4\n", DEFAULTS},
        {"key suffix does not matter", "vsyncX 3\n", DEFAULTS},
        {"later line wins", "vsync 2\nvsync 3\n", withDefaults({{"vsync", 3}})},
        {"31 spaces then a key", spaces31 + "vsync 3\n", withDefaults({{"vsync", 3}})},
        {"line of 200 characters", long_line + "tex_mode 0\n", withDefaults({{"tex_mode", 0}})},
        {"last line without line feed", "num_threads 8", withDefaults({{"num_threads", 8}})},
        {"key alone at the very end", "vsync 2\nvsync", DEFAULTS},
        {"CRLF endings", "vsync 2\r\nfps_limit 60\r\nmsaa_level 4\r\nlight_mode 1\r\n",
         withDefaults({{"vsync", 2}, {"fps_limit", 60}, {"msaa_level", 4}, {"light_mode", 1}})},
        // 4294967297 wraps to 1; 4294967295 wraps to -1 and is clamped up.
        {"32-bit wrap-around", "num_threads 4294967298\nfps_limit 4294967295\n",
         withDefaults({{"num_threads", 2}, {"fps_limit", 10}})},
        {"six settings at once",
         "vsync 4\nfps_limit 60\nmsaa_level 8\ntex_mode 0\nlight_mode 1\n"
         "num_threads 16\n",
         withDefaults({{"vsync", 4},
                       {"fps_limit", 60},
                       {"msaa_level", 8},
                       {"tex_mode", 0},
                       {"light_mode", 1},
                       {"num_threads", 16}})},
        {"a key cut short at the end of the file", "fps", withDefaults({{"fps_limit", 10}})},
        // Bytes of 128 or more that are no byte-order mark (FF FE would be UTF-16's).
        {"garbage bytes", std::string("\xff\x01\xfegarbage\x80\nvsync 1\n"),
         withDefaults({{"vsync", 1}})},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile("config.txt", c.file);
        loadConfig();
        EXPECT_EQ(Settings::program(), c.expected);
        EXPECT_EQ(readFile("config.txt"), textFile(c.expected.canonical()));
        EXPECT_EQ(readFile("help.txt"), textFile(testData("help.txt")));
    }
}

namespace {

// A settings file as a Windows editor saves it: lines ending in CR LF, a setting on the very first
// line (where a byte-order mark stands in front of it), and a comment whose characters put the
// bytes of a Ctrl-Z (U+011A, little-endian) and of a CR LF pair (U+0D0A before U+010A) into
// UTF-16, beside a character that takes a surrogate pair (U+1F600).
#define EDITOR_TEXT                                                                                \
    "vsync 2\r\n"                                                                                  \
    "# \u011A \u0D0A\u010A \U0001F600\r\n"                                                         \
    "fps_limit 60\r\nmsaa_level 4\r\ntex_mode 0\r\nlight_mode 1\r\nnum_threads 8\r\n"
const Settings EDITOR_SETTINGS = withDefaults({{"vsync", 2},
                                               {"fps_limit", 60},
                                               {"msaa_level", 4},
                                               {"tex_mode", 0},
                                               {"light_mode", 1},
                                               {"num_threads", 8}});

// The bytes of text in UTF-16, little- or big-endian, after the byte-order mark.
std::string utf16(const std::u16string& text, bool little_endian) {
    std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        out += little_endian ? low : high;
        out += little_endian ? high : low;
    }
    return out;
}

std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

struct EncodingCase {
    const char* name;
    std::string file;
    Settings expected;
    std::string log;
};

void expectEncodingCases(const std::vector<EncodingCase>& cases) {
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile("config.txt", c.file);
        StderrCapture log;
        loadConfig();
        log.restore();
        EXPECT_EQ(Settings::program(), c.expected);
        EXPECT_EQ(log.text(), c.log);
        // The rewrite is the canonical ASCII file, without any mark, and reads back the same.
        EXPECT_EQ(readFile("config.txt"), textFile(c.expected.canonical()));
        loadConfig();
        EXPECT_EQ(Settings::program(), c.expected);
    }
}

} // namespace

TEST(Config, EveryCommonEditorEncodingReadsTheSameSettings) {
    const std::string text = EDITOR_TEXT;
    const std::u16string text16 = u"" EDITOR_TEXT;
    expectEncodingCases({
        {"plain, LF", withoutCarriageReturns(text), EDITOR_SETTINGS, ""},
        {"plain, CR LF", text, EDITOR_SETTINGS, ""},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + text, EDITOR_SETTINGS,
         expectedEncodingLine("utf8_mark")},
        {"UTF-16 LE with a byte-order mark", utf16(text16, true), EDITOR_SETTINGS,
         expectedEncodingLine("utf16le_mark")},
        {"UTF-16 BE with a byte-order mark", utf16(text16, false), EDITOR_SETTINGS,
         expectedEncodingLine("utf16be_mark")},
    });
}

TEST(Config, MalformedUtf16LosesOnlyTheBrokenCharacter) {
    const std::string le_line = expectedEncodingLine("utf16le_mark");
    expectEncodingCases({
        // A last odd byte makes no unit; the setting before it still counts.
        {"odd length", utf16(u"vsync 3\nnum_threads 8", true) + "A",
         withDefaults({{"vsync", 3}, {"num_threads", 8}}), le_line},
        // A high surrogate without its partner stands for one character: the line feed after
        // it still ends the line, so the next line's key is at a line start.
        {"high surrogate before a line feed", utf16(u"fps_limit 70\xD800\nvsync 3\n", true),
         withDefaults({{"fps_limit", 70}, {"vsync", 3}}), le_line},
        {"low surrogate alone, high surrogate at the end",
         utf16(u"tex_mode 0\xDC00\nvsync 1\n\xD800", false),
         withDefaults({{"tex_mode", 0}, {"vsync", 1}}), expectedEncodingLine("utf16be_mark")},
        {"the mark alone", utf16(u"", true), DEFAULTS, le_line},
    });
}

TEST(Config, KeyCutShortYieldsZeroWithoutReadingPastTheLine) {
    // A line that stops before its key is complete is taken by that key; the value position
    // lies behind the end of the text, so the value is 0 (then clamped).
    TempDir dir;
    writeFile("config.txt", "num_threads 6\nfps_limit 100\nfps");
    loadConfig();
    EXPECT_EQ(fps_limit, 10);
    EXPECT_EQ(num_threads, 6);

    // A zero byte ends the line's text early in the same way.
    writeFile("config.txt", std::string("fps\0_limit 700\nvsync 2\n", 23));
    loadConfig();
    EXPECT_EQ(fps_limit, 10);
    EXPECT_EQ(vsync, 2);
}

TEST(Config, ReaderPrimitives) {
    EXPECT_EQ(compareConfigKey("vsync", "vsync 2"), 1);
    EXPECT_EQ(compareConfigKey("vsync", "vsyncX"), 1);
    EXPECT_EQ(compareConfigKey("vsync", "vsy"), 1);
    EXPECT_EQ(compareConfigKey("vsync", " vsync"), 0);
    EXPECT_EQ(compareConfigKey("vsync", "Vsync"), 0);
    EXPECT_EQ(compareConfigKey("vsync", ""), 1);

    EXPECT_EQ(strToNumber(""), 0);
    EXPECT_EQ(strToNumber(" 1 2 3 "), 123);
    EXPECT_EQ(strToNumber("12a34"), 12);
    EXPECT_EQ(strToNumber("2147483648"), INT32_MIN);
    EXPECT_EQ(strToNumber("4294967296"), 0);
    EXPECT_EQ(strToNumber("99999999999"), static_cast<int32_t>(99999999999LL % 4294967296LL));

    int32_t v = 5;
    clampInt(&v, 10, 20);
    EXPECT_EQ(v, 10);
    v = 25;
    clampInt(&v, 10, 20);
    EXPECT_EQ(v, 20);
    v = 15;
    clampInt(&v, 10, 20);
    EXPECT_EQ(v, 15);
}

TEST(Config, UnwritableFilesDoNotStopLoading) {
    // "config.txt" and "help.txt" as directories: neither can be opened for writing, and the
    // settings still come out as the defaults.
    TempDir dir;
    std::filesystem::create_directory("config.txt");
    std::filesystem::create_directory("help.txt");
    loadConfig();
    EXPECT_EQ(Settings::program(), DEFAULTS);
    EXPECT_TRUE(std::filesystem::is_directory("config.txt"));
    EXPECT_TRUE(std::filesystem::is_directory("help.txt"));
}

#ifndef _WIN32 // Windows has no named pipes in its file system
TEST(Config, NamedPipesInPlaceOfTheFilesAreLeftAlone) {
    // A named pipe where a file belongs: opening it would wait for a program at the other end,
    // and writing to it would hand the settings or the help text to whoever reads. Loading must
    // neither wait nor write, with nobody at the other end and with a reader holding it open.
    // A loading that does wait is ended by the alarm, which fails the test.
    constexpr unsigned WATCHDOG_S = 20;
    for (const bool with_reader : {false, true}) {
        SCOPED_TRACE(with_reader ? "a reader holds each pipe open" : "nobody at the other end");
        TempDir dir;
        ASSERT_EQ(mkfifo("config.txt", 0600), 0);
        ASSERT_EQ(mkfifo("help.txt", 0600), 0);
        int readers[2] = {-1, -1};
        if (with_reader) {
            readers[0] = open("config.txt", O_RDONLY | O_NONBLOCK);
            readers[1] = open("help.txt", O_RDONLY | O_NONBLOCK);
            ASSERT_GE(readers[0], 0);
            ASSERT_GE(readers[1], 0);
        }
        alarm(WATCHDOG_S);
        loadConfig();
        alarm(0);
        EXPECT_EQ(Settings::program(), DEFAULTS);
        for (const char* name : {"config.txt", "help.txt"}) {
            struct stat info {};
            ASSERT_EQ(stat(name, &info), 0) << name;
            EXPECT_TRUE(S_ISFIFO(info.st_mode)) << name << " is no longer a pipe";
        }
        for (const int reader : readers) {
            if (reader < 0)
                continue;
            char byte = 0;
            EXPECT_EQ(read(reader, &byte, 1), 0) << "something was written into a pipe";
            close(reader);
        }
    }
}
#endif

TEST(Config, ALockHeldByAnotherCopyIsGivenUpWithOneLineAndTheFileStillRead) {
    // Another copy stopped while it holds its lock on "config.txt" (here the test itself, on a
    // descriptor of its own, which conflicts as another process would): loading waits out its
    // time-out, says so in the log once, and reads the settings without the lock. A shared lock
    // is held, so that reading stays possible on a platform whose locks bar access too.
    TempDir dir;
    writeFile("config.txt", "vsync 2\n");
    const int holder = sysOpenNoInherit("config.txt", O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(sysTryLockFile(holder, false), SYS_LOCK_TAKEN);
    StderrCapture log;
    loadConfig();
    log.restore();
    close(holder);
    EXPECT_EQ(log.text(), "Config Error: config.txt lock not acquired, going on without it\n");
    EXPECT_EQ(vsync, 2);
}
