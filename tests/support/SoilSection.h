#pragma once
// Writers of a complete "[unsatzon_model]" section and of a block entry of the soil table, for
// the tests of the soil model. Every value has a default; a test changes only what it is about.

#include <sstream>
#include <string>
#include <vector>

struct SoilSection {
    int flowcontrol = 1;
    std::string timestep = "60";
    std::string method = "2";
    int srf = 0;
    int pond = 0;
    int drainage = 0;
    int clay = 0;
    std::string ini_gw_level = "2";
    // The sixteen series in reading order (QDRAIN first); code 0 writes nothing.
    std::vector<std::string> statfiles = {
        "qdrain.stat", "gwstand.stat", "gwn.stat", "sb1.stat", "sb2.stat",  "root.stat", "infex.stat", "pond.stat",
        "qd.stat",     "qi.stat",      "qb.stat",  "qg.stat",  "gwin.stat", "gwex.stat", "macro.stat", "infilt.stat"};
    std::vector<int> statcodes = std::vector<int>(16, 0);
    // The 23 output grids in reading order (SB05 first).
    std::vector<std::string> gridfiles = {
        "sb05.grd",    "sb1.grd",  "wurz.grd",    "theta.stk",  "hh.stk",     "hgeo.stk",   "qunten.stk", "gwstand.grd",
        "gwtheta.grd", "gwn.grd",  "gwlevel.grd", "qdrain.grd", "satt.grd",   "infex.grd",  "qd.grd",     "qi.grd",
        "deltagw.grd", "gwin.grd", "gwex.grd",    "pond.grd",   "uprise.grd", "percol.grd", "macro.grd"};
    std::vector<int> gridcodes = std::vector<int>(23, 0);
    std::string controlcell = "0 0";
    // The subbasin block: the codes line and the six parameter lines.
    std::string codes = "1";
    std::vector<std::string> parameters = {"2", "10", "1", "50", "0.5", "0.2"};
    std::string readgrid = "0";
    std::string storagefile = "storage.ftz";
    // Method 3 only: the minimum sub-step, the SUBSTEPS series and grid codes.
    std::string minstep = "10";
    int substepsstat = 0;
    int substepsgrid = 0;

    std::string Text() const {
        std::ostringstream o;
        o << flowcontrol << "   flow control parameter for unsatzon_model\n"
          << timestep << "   time interval for unsatzon_model\n"
          << method << "   method\n"
          << srf << "   surface water interaction\n"
          << pond << "   pond\n"
          << drainage << "   drainage\n"
          << clay << "   clay\n"
          << "1e-8   k_sat clay\n"
          << ini_gw_level << "   ini_gw_level\n";
        for (std::size_t s = 0; s < statfiles.size(); ++s) o << statfiles[s] << " " << statcodes[s] << "   series\n";
        for (std::size_t g = 0; g < gridfiles.size(); ++g)
            o << gridfiles[g] << "   grid name\n" << gridcodes[g] << "   write code\n";
        o << controlcell << "   control cell\n"
          << "qbottom.txt\ntheta.txt\nhhyd.txt\nother.txt\netr.txt\ninterflow.txt\n"
          << codes << "   codes\n";
        for (const std::string& p : parameters) o << p << "\n";
        o << readgrid << "   readgrid\n" << storagefile << "   storage file\n";
        if (method == "3")
            o << minstep << "   minimum step\nsubsteps.stat " << substepsstat << "\nsubsteps.grd   name\n" << substepsgrid
              << "   write code\n";
        return o.str();
    }
};

// A soil table block entry of one horizon.
inline std::string SoilBlockEntry(int code, int layers, const std::string& thickness = "0.1",
                                  const std::string& theta_sat = "0.4", const std::string& theta_res = "0.05",
                                  const std::string& alpha = "2", const std::string& Par_n = "2",
                                  const std::string& ksat = "1e-5") {
    return std::to_string(code) + " soil" + std::to_string(code) +
           " MultipleHorizons {\n layers = " + std::to_string(layers) + ";\n ksat = " + ksat +
           "; theta_sat = " + theta_sat + "; theta_res = " + theta_res + ";\n alpha = " + alpha + "; Par_n = " + Par_n +
           "; thickness = " + thickness + ";\n}\n";
}
