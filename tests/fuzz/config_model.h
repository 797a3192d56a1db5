// A byte-level model of how "config.txt" is read, to check the real reader against.
//
// The file is cut into pieces of at most 31 bytes, each ending after a line feed; a piece's text
// ends at its first zero byte. The keys are tried in table order against the start of the text
// (a text that ends early but agrees with a key so far is taken by it); the value is read behind
// the key's full length (0 when the text ends before the key does): digits accumulate in 32-bit
// wrap-around arithmetic, spaces are skipped, anything else ends the number. Later lines win, and
// every value is clamped into its range at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace config_model {

struct Setting {
    const char* key;
    int32_t default_value;
    int32_t min;
    int32_t max;
};

constexpr int SETTING_COUNT = 6;
constexpr size_t PIECE_MAX = 31;

// In the order keys are matched and lines written.
constexpr Setting SETTINGS[SETTING_COUNT] = {
    {"vsync", 0, 0, 4},    {"fps_limit", 500, 10, 1000}, {"msaa_level", 0, 0, 16},
    {"tex_mode", 1, 0, 1}, {"light_mode", 0, 0, 1},      {"num_threads", 4, 1, 32},
};

using Values = std::array<int32_t, SETTING_COUNT>;

inline uint32_t number(std::string_view text) {
    uint32_t value = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            value = value * 10u + static_cast<uint32_t>(c - '0');
        else if (c != ' ')
            break;
    }
    return value;
}

inline Values read(const uint8_t* data, size_t size) {
    Values out{};
    for (int i = 0; i < SETTING_COUNT; i++)
        out[i] = SETTINGS[i].default_value;
    size_t pos = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && end - pos < PIECE_MAX) {
            if (data[end++] == '\n')
                break;
        }
        std::string_view text(reinterpret_cast<const char*>(data + pos), end - pos);
        text = text.substr(0, text.find('\0'));
        pos = end;
        for (int i = 0; i < SETTING_COUNT; i++) {
            const std::string_view key = SETTINGS[i].key;
            const size_t common = text.size() < key.size() ? text.size() : key.size();
            if (text.substr(0, common) != key.substr(0, common))
                continue;
            out[i] = text.size() < key.size()
                         ? 0
                         : static_cast<int32_t>(number(text.substr(key.size())));
            break;
        }
    }
    for (int i = 0; i < SETTING_COUNT; i++) {
        if (out[i] < SETTINGS[i].min)
            out[i] = SETTINGS[i].min;
        if (out[i] > SETTINGS[i].max)
            out[i] = SETTINGS[i].max;
    }
    return out;
}

} // namespace config_model
