#pragma once
// Readers of the program's output files for run tests: whole files, the data rows of a
// statistics file and the cells of a binary grid file.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every regular file of a folder by name, with its bytes.
inline std::map<std::string, std::string> FilesOf(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = ReadFile(e.path());
    return files;
}

// The rows of a tab-separated file after its header lines (a statistics file has three), each
// split at its tabs.
inline std::vector<std::vector<std::string>> StatRows(const std::filesystem::path& p, int headerlines = 3) {
    std::istringstream in(ReadFile(p));
    std::string line;
    std::vector<std::vector<std::string>> rows;
    for (int k = 0; std::getline(in, line); ++k) {
        if (k < headerlines) continue;
        std::istringstream fields(line);
        std::vector<std::string> row;
        std::string v;
        while (std::getline(fields, v, '\t')) row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

// The cells of a binary grid file (twelve header floats, then the rows).
inline std::vector<float> GridCells(const std::filesystem::path& p) {
    const std::string bytes = ReadFile(p);
    std::vector<float> cells;
    for (std::size_t k = 48; k + 4 <= bytes.size(); k += 4) {
        float v = 0;
        std::memcpy(&v, bytes.data() + k, 4);
        cells.push_back(v);
    }
    return cells;
}

// The cells of a binary grid file in double precision, count of them (0 for those it lacks).
inline std::vector<double> GridCellsOf(const std::filesystem::path& p, std::size_t count) {
    const std::vector<float> v = GridCells(p);
    EXPECT_EQ(v.size(), count) << p;
    std::vector<double> d(count, 0);
    for (std::size_t k = 0; k < count && k < v.size(); ++k) d[k] = v[k];
    return d;
}
