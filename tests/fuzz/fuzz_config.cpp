// Fuzz target of the settings reader: any bytes as "config.txt" must give in-range settings.
//
// For every input the target checks that
//  - reading never touches memory outside its buffers (AddressSanitizer) and has no undefined
//    behaviour (UndefinedBehaviorSanitizer);
//  - every setting ends inside its range;
//  - the settings equal those of the byte-level model of the reader (config_model.h);
//  - the canonical rewrite is one line a setting in table order, and reads back to the same
//    values.
// The settings, their defaults and ranges come from tests/data/settings.txt.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "config_local.h"
#include "config_model.h"
#include "program_settings.h"
#include "test_data.h"

namespace {

using config_model::Values;

Values current() {
    return SettingValues::program().values;
}

[[noreturn]] void fail(const char* what, const Values& got, const Values& want) {
    std::fprintf(stderr, "config reader fault: %s\n", what);
    const std::vector<TestSetting>& table = testSettings();
    for (size_t i = 0; i < table.size(); i++)
        std::fprintf(stderr, "  %-11s got %d, expected %d\n", table[i].key.c_str(), got[i],
                     want[i]);
    std::abort();
}

// Reads size bytes through the program's reader; an empty input reads like an empty file.
void readBytes(const void* data, size_t size) {
    std::FILE* file = size > 0 ? fmemopen(const_cast<void*>(data), size, "r") : nullptr;
    if (size > 0 && file == nullptr)
        std::abort();
    parseConfigStream(file);
    if (file != nullptr)
        std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readBytes(data, size);
    const Values read = current();
    const Values model = config_model::read(data, size);

    const std::vector<TestSetting>& table = testSettings();
    for (size_t i = 0; i < table.size(); i++) {
        if (read[i] < table[i].min || read[i] > table[i].max)
            fail("setting outside its range", read, model);
    }
    if (read != model)
        fail("settings differ from the model of the reader", read, model);

    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    if (out == nullptr)
        std::abort();
    writeConfigStream(out);
    std::fclose(out);

    if (std::string_view(text, length) != canonicalConfig(read))
        fail("rewrite is not the canonical lines", read, read);

    readBytes(text, length);
    std::free(text);
    if (current() != read)
        fail("canonical rewrite reads back differently", current(), read);
    return 0;
}
