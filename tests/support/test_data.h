// Fixed expectations shared by the unit and end-to-end suites, read from the files of tests/data/.
#pragma once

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

// The tab-separated fields after key on its line of tests/data/<name>, a file of
// "key<TAB>value[<TAB>value...]" lines in which '#' starts a comment line.
inline std::vector<std::string> testDataFields(const std::string& name, const std::string& key) {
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
        if (fields.size() > 1 && fields[0] == key)
            return {fields.begin() + 1, fields.end()};
    }
    throw std::runtime_error("no line \"" + key + "\" in tests/data/" + name);
}

// The overlay line expected for a frame rate and a render distance, from the test data's format.
inline std::string expectedOverlay(double fps, double distance) {
    const std::string format = testDataFields("overlay.txt", "format").at(0);
    char line[256];
    std::snprintf(line, sizeof line, format.c_str(), fps, distance);
    return line;
}
