#pragma once
// The example basin run as passes that continue one another, for run tests: its control file
// over some days of March with every state grid written at the end and, continued, read; the
// rows of a statistics file; a run of a control file in a folder.

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/ChildProcess.h"

namespace example_passes {

inline const std::filesystem::path kExample = std::filesystem::path(QK_TEST_DATA) / ".." / ".." / "examples";
inline const char* const kAquiferGrids[] = {"aquifer_thickness_1", "gw_k_x_1",           "gw_k_y_1",
                                     "gw_storage_coeff_1",  "gw_boundary_fix_h_1", "gw_boundary_fix_q_1"};

// Copies the example's input files (grids and station data) into folder, not the derived grids
// that runs beside the example write there meanwhile.
inline void CopyExampleInputs(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const auto& e : std::filesystem::directory_iterator(kExample / "basin")) {
        const std::string ext = e.path().extension().string();
        if (ext == ".asc" || ext == ".txt")
            std::filesystem::copy_file(e.path(), folder / e.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
}

inline std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The example's control file over days first..last of March (from firsthour of the first to
// lasthour of the last): every grid of the snow,
// interception and soil models and the albedo written at the end (write code 3), with
// continued the read switches set, and the statistics that the example leaves off written
// every hour (the example's own daily ones stay daily). With groundwater, one aquifer layer of
// the grids in ../aquifer/ whose heads are written and, continued, read. The radiation
// correction recomputes its factors every recompute steps. With method3, the soil model's
// method 3 with a minimum sub-step of 60 s.
inline std::string Control(int first, int last, bool continued, bool groundwater, int recompute, int firsthour = 1,
                           int lasthour = 24, bool method3 = false) {
    std::istringstream in(Read(kExample / "basin.cntrl"));
    std::string out, line, section;
    const std::regex off(R"(^(\S+\.stat) 0\b)");
    while (std::getline(in, line)) {
        if (line.rfind('[', 0) == 0) section = line;
        const bool state = section == "[snow_model]" || section == "[interception_model]" ||
                           section == "[unsatzon_model]" || section == "[variable_grids]";
        if (section == "[model_time]") {
            if (line.rfind("1       starting hour", 0) == 0) line = std::to_string(firsthour) + " starting hour";
            if (line.rfind("24      end hour", 0) == 0) line = std::to_string(lasthour) + " end hour";
            if (line.rfind("1       starting day", 0) == 0) line = std::to_string(first) + " starting day";
            if (line.rfind("11      end day", 0) == 0) line = std::to_string(last) + " end day";
            if (line.rfind("4       end month", 0) == 0) line = "3 end month";
        }
        if (state && line.rfind("0       write code", 0) == 0) line = "3 write code";
        if (method3 && section == "[unsatzon_model]") {
            if (line.rfind("2       method", 0) == 0) line = "3 method";
            if (line.rfind("storage.ftz ", 0) == 0)
                line += "\n60 minimum sub-step in s\nsubsteps.stat 0 statistics\nsubsteps.grd grid\n0 write code";
        }
        if (line.rfind("1       N: recompute", 0) == 0) line = std::to_string(recompute) + " N: recompute";
        if (state && continued && line.rfind("0       read switch", 0) == 0) line = "1 read switch";
        if (section == "[evapotranspiration]" || state) line = std::regex_replace(line, off, "$1 2001");
        if (groundwater && section == "[standard_grids]") {
            if (line.rfind("3       number", 0) == 0) line = "9 number of standard grids";
            if (line.rfind("../basin/subbasins.asc", 0) == 0)
                for (const char* g : kAquiferGrids) line += std::string("\n../aquifer/") + g + ".asc " + g + " 0";
        }
        if (groundwater && section == "[groundwater_flow]") {
            if (line.rfind("0       flow control", 0) == 0)
                line = std::string("1 flow control\n60 time interval\n1 method\n5000 maxiter\n1e-8 maxerror\n1 alpha\n"
                                   "1 sor\n") +
                       (continued ? "1" : "0") +
                       " read switch\n1 layers\n0 0 control cell\ncp.txt\n0 no ponds\n"
                       "head1.grd\n3\nfx1.grd\n0\nfy1.grd\n0";
            else if (line.rfind('[', 0) != 0)
                continue;
        }
        out += line + "\n";
    }
    return out;
}

inline std::vector<std::string> DataRows(const std::filesystem::path& stat) {
    std::istringstream in(Read(stat));
    std::vector<std::string> rows;
    std::string line;
    for (int k = 0; std::getline(in, line); ++k)
        if (k >= 3) rows.push_back(line);
    return rows;
}

inline ChildProcess::Result RunIn(const std::filesystem::path& dir, const std::string& control,
                                  const std::string& threads = "2") {
    std::filesystem::create_directory(dir);
    std::ofstream(dir / "run.cntrl") << control;
    return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir, {"OMP_NUM_THREADS=" + threads}).Finish(600000);
}

}  // namespace example_passes
