// Replays every fuzzing seed and every input the fuzzer ever failed on through loadConfig.
//
// Each file of tests/fuzz/corpus/ and tests/fuzz/regressions/ becomes "config.txt" in a fresh
// working directory. The settings must be those of the byte-level model of the reader, inside
// their ranges; the file must be rewritten as the canonical lines and "help.txt" written; and
// a second start on the rewritten file must change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "../fuzz/config_model.h"
#include "config.h"
#include "config_local.h"
#include "program_settings.h"
#include "temp_dir.h"
#include "test_data.h"

namespace {

namespace fs = std::filesystem;
using config_model::Values;

struct Input {
    std::string name; // for the test name: folder and file name, letters, digits and _ only
    fs::path path;
};

void PrintTo(const Input& input, std::ostream* os) {
    *os << input.path.string();
}

std::vector<Input> inputs() {
    std::vector<Input> out;
    for (const char* folder : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(KORVANE_SOURCE_DIR) / "tests" / "fuzz" / folder;
        if (!fs::is_directory(dir))
            continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file())
                continue;
            std::string name = std::string(folder) + "_" + entry.path().filename().string();
            std::replace_if(
                name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
            out.push_back({name, entry.path()});
        }
    }
    std::sort(out.begin(), out.end(),
              [](const Input& a, const Input& b) { return a.name < b.name; });
    return out;
}

Values settings() {
    return SettingValues::program().values;
}

class ConfigReplay : public testing::TestWithParam<Input> {};

TEST_P(ConfigReplay, ReadsLikeTheModelAndRewritesCanonically) {
    const std::string bytes = readFile(GetParam().path);
    TempDir dir;
    writeFile("config.txt", bytes);

    loadConfig();
    const Values read = settings();
    const Values model =
        config_model::read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const std::vector<TestSetting>& table = testSettings();
    for (size_t i = 0; i < table.size(); i++) {
        SCOPED_TRACE(table[i].key);
        EXPECT_GE(read[i], table[i].min);
        EXPECT_LE(read[i], table[i].max);
        EXPECT_EQ(read[i], model[i]);
    }
    EXPECT_EQ(readFile("config.txt"), textFile(canonicalConfig(read)));
    EXPECT_EQ(readFile("help.txt"), textFile(std::string(help_text, help_text_length)));

    // The next start reads the canonical file: same settings, same file.
    loadConfig();
    EXPECT_EQ(settings(), read);
    EXPECT_EQ(readFile("config.txt"), textFile(canonicalConfig(read)));
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConfigReplay, testing::ValuesIn(inputs()),
                         [](const testing::TestParamInfo<Input>& info) { return info.param.name; });

// The replay above must have something to replay: the seeds are part of the source tree.
TEST(ConfigReplayInputs, SeedCorpusIsPresent) {
    EXPECT_GE(inputs().size(), 10u);
}

} // namespace
