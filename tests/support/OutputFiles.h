#pragma once
// Readers of the program's output files for run tests: whole files, the data rows of a
// statistics file and the cells of a binary grid file.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The data rows of a statistics file (after its three header lines), each split at its tabs.
inline std::vector<std::vector<std::string>> StatRows(const std::filesystem::path& p) {
    std::istringstream in(ReadFile(p));
    std::string line;
    std::vector<std::vector<std::string>> rows;
    for (int k = 0; std::getline(in, line); ++k) {
        if (k < 3) continue;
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
