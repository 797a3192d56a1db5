// Fuzz target of the settings reader: any bytes as "config.txt" must give six in-range settings.
//
// For every input the target checks that
//  - reading never touches memory outside its buffers (AddressSanitizer) and has no undefined
//    behaviour (UndefinedBehaviorSanitizer);
//  - every setting ends inside its range;
//  - the settings equal those of the byte-level model of the reader (config_model.h);
//  - the canonical rewrite is the six lines in table order, and reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config.h"
#include "config_local.h"
#include "config_model.h"

namespace {

using config_model::SETTING_COUNT;
using config_model::Values;
// The model's own table: the program's SETTINGS (config_local.h) is the one under test.
constexpr const config_model::Setting (&MODEL_SETTINGS)[SETTING_COUNT] = config_model::SETTINGS;

int32_t* const globals[SETTING_COUNT] = {&vsync,    &fps_limit,  &msaa_level,
                                         &tex_mode, &light_mode, &num_threads};

Values current() {
    Values out{};
    for (int i = 0; i < SETTING_COUNT; i++)
        out[i] = *globals[i];
    return out;
}

[[noreturn]] void fail(const char* what, const Values& got, const Values& want) {
    std::fprintf(stderr, "config reader fault: %s\n", what);
    for (int i = 0; i < SETTING_COUNT; i++)
        std::fprintf(stderr, "  %-11s got %d, expected %d\n", MODEL_SETTINGS[i].key, got[i],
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

    for (int i = 0; i < SETTING_COUNT; i++) {
        if (read[i] < MODEL_SETTINGS[i].min || read[i] > MODEL_SETTINGS[i].max)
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

    std::string canonical;
    for (int i = 0; i < SETTING_COUNT; i++)
        canonical += std::string(MODEL_SETTINGS[i].key) + " " + std::to_string(read[i]) + "\n";
    if (std::string_view(text, length) != canonical)
        fail("rewrite is not the canonical six lines", read, read);

    readBytes(text, length);
    std::free(text);
    if (current() != read)
        fail("canonical rewrite reads back differently", current(), read);
    return 0;
}
