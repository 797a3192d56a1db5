// A byte-level model of how "config.txt" is read, to check the real reader against.
//
// The file is cut into pieces of at most 31 bytes, each ending after a line feed; a piece's text
// ends at its first zero byte. The keys are tried in table order against the start of the text
// (a text that ends early but agrees with a key so far is taken by it); the value is read behind
// the key's full length (0 when the text ends before the key does): digits accumulate in 32-bit
// wrap-around arithmetic, spaces are skipped, anything else ends the number. Later lines win, and
// every value is clamped into its range at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "test_data.h"

namespace config_model {

constexpr size_t PIECE_MAX = 31;

// The settings of tests/data/settings.txt, in the order keys are matched and lines written.
inline const std::vector<TestSetting>& settings() {
    return testSettings();
}

// One value a setting, in table order.
using Values = std::vector<int32_t>;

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
    const std::vector<TestSetting>& table = settings();
    Values out;
    for (const TestSetting& s : table)
        out.push_back(s.default_value);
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
        for (size_t i = 0; i < table.size(); i++) {
            const std::string_view key = table[i].key;
            const size_t common = text.size() < key.size() ? text.size() : key.size();
            if (text.substr(0, common) != key.substr(0, common))
                continue;
            out[i] = text.size() < key.size()
                         ? 0
                         : static_cast<int32_t>(number(text.substr(key.size())));
            break;
        }
    }
    for (size_t i = 0; i < table.size(); i++) {
        if (out[i] < table[i].min)
            out[i] = table[i].min;
        if (out[i] > table[i].max)
            out[i] = table[i].max;
    }
    return out;
}

} // namespace config_model
