// Fixed expectations shared by the unit and end-to-end suites, read from the files of tests/data/.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The bytes of tests/data/<name>.
inline std::string testData(const std::string& name) {
    const std::string path = std::string(KORVANE_SOURCE_DIR) + "/tests/data/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("test data not found: " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of tests/data/<name>, a file of "key<TAB>value[<TAB>value...]" lines in which '#'
// starts a comment line, in file order, each as its tab-separated fields.
inline std::vector<std::vector<std::string>> testDataLines(const std::string& name) {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(testData(name));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t'))
            fields.push_back(cell);
        out.push_back(fields);
    }
    return out;
}

// The tab-separated fields after key on its line of tests/data/<name>.
inline std::vector<std::string> testDataFields(const std::string& name, const std::string& key) {
    for (const std::vector<std::string>& fields : testDataLines(name)) {
        if (fields.size() > 1 && fields[0] == key)
            return {fields.begin() + 1, fields.end()};
    }
    throw std::runtime_error("no line \"" + key + "\" in tests/data/" + name);
}

// The line of tests/data/log_lines.txt whose format is on line key, with text in place of its
// %s, and its line feed.
inline std::string expectedLogLine(const std::string& key, const std::string& text) {
    std::string line = testDataFields("log_lines.txt", key).at(0);
    const size_t at = line.find("%s");
    if (at == std::string::npos)
        throw std::runtime_error("tests/data/log_lines.txt: no %s in \"" + key + "\"");
    return line.replace(at, 2, text) + "\n";
}

// The log line for a settings file in the encoding named on line key of tests/data/log_lines.txt.
inline std::string expectedEncodingLine(const std::string& key) {
    return expectedLogLine("encoding", testDataFields("log_lines.txt", key).at(0));
}

// One setting of "config.txt" as tests/data/settings.txt gives it.
struct TestSetting {
    std::string key;
    int32_t default_value;
    int32_t min;
    int32_t max;
    std::string meaning;
};

// The settings of tests/data/settings.txt, in the order the program matches and writes them.
inline const std::vector<TestSetting>& testSettings() {
    static const std::vector<TestSetting> settings = [] {
        std::vector<TestSetting> out;
        for (const std::vector<std::string>& f : testDataLines("settings.txt")) {
            const size_t dots = f.size() == 4 ? f[2].find("..") : std::string::npos;
            if (dots == std::string::npos)
                throw std::runtime_error("tests/data/settings.txt: \"" + f[0] +
                                         "\" is not \"key<TAB>default<TAB>MIN..MAX<TAB>meaning\"");
            out.push_back({f[0], static_cast<int32_t>(std::stol(f[1])),
                           static_cast<int32_t>(std::stol(f[2].substr(0, dots))),
                           static_cast<int32_t>(std::stol(f[2].substr(dots + 2))), f[3]});
        }
        return out;
    }();
    return settings;
}

// config.txt as the program writes it for values, one a setting in table order: "key value"
// lines.
inline std::string canonicalConfig(const std::vector<int32_t>& values) {
    const std::vector<TestSetting>& settings = testSettings();
    if (values.size() != settings.size())
        throw std::runtime_error("canonicalConfig: " + std::to_string(values.size()) +
                                 " values for " + std::to_string(settings.size()) + " settings");
    std::string out;
    for (size_t i = 0; i < settings.size(); i++)
        out += settings[i].key + " " + std::to_string(values[i]) + "\n";
    return out;
}

// The overlay line of the test data's format with the values of its line key ("at_start",
// "widest"): each printf conversion of the format (%.Nf or %d) filled with the next value.
inline std::string expectedOverlay(const std::string& key) {
    const std::string format = testDataFields("overlay.txt", "format").at(0);
    const std::vector<std::string> values = testDataFields("overlay.txt", key);
    std::string line;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%') {
            line += format[i];
            continue;
        }
        const size_t end = format.find_first_of("fd", i);
        if (end == std::string::npos || next >= values.size())
            throw std::runtime_error(
                "tests/data/overlay.txt: the format's conversions and the values of \"" + key +
                "\" do not agree");
        const std::string conversion = format.substr(i, end - i + 1);
        const double value = std::stod(values[next++]);
        char field[64];
        if (format[end] == 'd')
            std::snprintf(field, sizeof field, conversion.c_str(), static_cast<int>(value));
        else
            std::snprintf(field, sizeof field, conversion.c_str(), value);
        line += field;
        i = end;
    }
    if (next != values.size())
        throw std::runtime_error("tests/data/overlay.txt: more values of \"" + key +
                                 "\" than conversions");
    return line;
}
