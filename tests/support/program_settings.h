// The program's settings reached by the keys of tests/data/settings.txt, and sets of their values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "config_local.h"
#include "test_data.h"

// The program's variable that holds the setting key, found in the program's own table of its
// settings, or an exception naming the key when the program has none: a setting of the test
// table that the program does not know.
inline int32_t& programSetting(const std::string& key) {
    for (const Setting& s : SETTINGS) {
        if (key == s.key)
            return *s.value;
    }
    throw std::runtime_error("the program has no variable for the setting \"" + key +
                             "\" of tests/data/settings.txt");
}

// A value for each setting of tests/data/settings.txt, in its order, reached by key.
struct SettingValues {
    std::vector<int32_t> values;

    // Every setting at its default (&TestSetting::default_value), its minimum or its maximum.
    static SettingValues each(int32_t TestSetting::*field) {
        SettingValues out;
        for (const TestSetting& s : testSettings())
            out.values.push_back(s.*field);
        return out;
    }
    static SettingValues defaults() { return each(&TestSetting::default_value); }
    // The settings the program holds now.
    static SettingValues program() {
        SettingValues out;
        for (const TestSetting& s : testSettings())
            out.values.push_back(programSetting(s.key));
        return out;
    }

    int32_t& operator[](const std::string& key) {
        const std::vector<TestSetting>& settings = testSettings();
        for (size_t i = 0; i < settings.size(); i++) {
            if (settings[i].key == key)
                return values.at(i);
        }
        throw std::runtime_error("no setting \"" + key + "\" in tests/data/settings.txt");
    }
    // These values with the given settings changed.
    SettingValues with(std::initializer_list<std::pair<const char*, int32_t>> changes) const {
        SettingValues out = *this;
        for (const auto& [key, value] : changes)
            out[key] = value;
        return out;
    }
    // config.txt as the program writes these values.
    std::string canonical() const { return canonicalConfig(values); }
    bool operator==(const SettingValues&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const SettingValues& v) {
    const std::vector<TestSetting>& settings = testSettings();
    os << "{";
    for (size_t i = 0; i < settings.size() && i < v.values.size(); i++)
        os << (i ? ", " : "") << settings[i].key << " " << v.values[i];
    return os << "}";
}
