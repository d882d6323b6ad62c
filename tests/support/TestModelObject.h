#pragma once
// A model object on a small grid with its own pool, zone grid and row ranges, for unit tests.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/modelobject.h"

class TestModelObject : public modelobject {
public:
    std::ostringstream out;

    // A grid of nrows x ncols, zone value 1 everywhere (nodata -9999), full row ranges.
    TestModelObject(int nrows, int ncols, const std::string& controlfile = "")
        : modelobject(out, controlfile), ownpool(), rows(static_cast<std::size_t>(nrows) + 1) {
        objectname = "testobject";
        geometry = GridGeometry{ncols, nrows, 0.0f, 0.0f, 1.0f, -9999.0f};
        pool = &ownpool;
        zone = matrix(0, nrows, 0, ncols);
        for (int i = 1; i <= nrows; ++i)
            for (int j = 1; j <= ncols; ++j) zone[i][j] = 1;
        for (int i = 1; i <= nrows; ++i) rows[static_cast<std::size_t>(i)] = RowRange{1, ncols};
        rowrange = rows.data();
        RegisterGrid(1, "zones.grd", &zone, nullptr, 1, "zonegrid", 0);
    }

    ControlFile& File() { return controlfile; }
    bool OpenControlFile(const std::string& path) { return controlfile.Open(path); }
    void SetDate(long year, long month, long day, long hour) { current = Date{hour, day, month, year}; }
    void SetTimeShift(float hours) { timeshift_hours = hours; }
    long EndDateNumber() const { return enddatenumber; }
    gridpool& Pool() { return ownpool; }
    std::vector<RowRange>& Rows() { return rows; }
    FloatMatrix& Zone() { return zone; }
    using modelobject::IsValidCell;

    gridpool ownpool;
    std::vector<RowRange> rows;
    FloatMatrix zone;
};

// Runs a test body in a fresh temporary directory and returns to the old one afterwards.
class TempDir {
public:
    TempDir() : old_(std::filesystem::current_path()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qk_XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        path_ = mkdtemp(buf.data());
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path old_;
    std::filesystem::path path_;
};
