// A byte-level model of how "config.txt" is read, to check the real reader against.
//
// First the text: a UTF-8 byte-order mark at the start is dropped; a file that starts with a
// UTF-16 mark (FF FE little-endian, FE FF big-endian) is decoded from UTF-16 into UTF-8, a
// surrogate pair into its one character and every unit that makes no character (a surrogate
// without its partner, a last odd byte) into U+FFFD. Any other file is its bytes as they stand.
// Then the text is cut into pieces of at most 31 bytes, each ending after a line feed; a piece's
// text ends at its first zero byte. The keys are tried in table order against the start of the text
// (a text that ends early but agrees with a key so far is taken by it); the value is read behind
// the key's full length (0 when the text ends before the key does): digits accumulate in 32-bit
// wrap-around arithmetic, spaces are skipped, anything else ends the number. Later lines win, and
// every value is clamped into its range at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

inline void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text of the file's bytes, as the reader sees it.
inline std::string text(const uint8_t* data, size_t size) {
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        return std::string(reinterpret_cast<const char*>(data + 3), size - 3);
    const bool le = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
    const bool be = size >= 2 && data[0] == 0xFE && data[1] == 0xFF;
    if (!le && !be)
        return std::string(reinterpret_cast<const char*>(data), size);
    std::vector<uint32_t> units; // whole units; a last odd byte stands as 0x110000
    for (size_t i = 2; i < size; i += 2) {
        if (i + 1 == size)
            units.push_back(0x110000);
        else
            units.push_back(le ? data[i] | data[i + 1] << 8 : data[i] << 8 | data[i + 1]);
    }
    std::string out;
    for (size_t i = 0; i < units.size(); i++) {
        const uint32_t u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            i++;
        } else if ((u >= 0xD800 && u < 0xE000) || u == 0x110000) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

inline Values read(const uint8_t* bytes, size_t byte_count) {
    const std::string decoded = text(bytes, byte_count);
    const auto* data = reinterpret_cast<const uint8_t*>(decoded.data());
    const size_t size = decoded.size();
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
