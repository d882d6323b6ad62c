/*
 * Keeps the control file in memory as an ordered list of section names and bodies, which the
 * constructor fills with defaults and the setters then overwrite. The named helpers only format a
 * body and hand it to Set, so the last call for a section wins while the section keeps its place.
 * The disk is untouched until Write, which joins the sections through Text and puts the file and
 * its companions into one folder.
 */
#include "ControlFileFixture.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// All four cells belong to zone 1. The header equals that of kElevation, so the two grids cover
// each other cell by cell; a change of size or corner has to be made in both.
const char* const kZoneGrid =
    "ncols         2\n"
    "nrows         2\n"
    "xllcorner     0\n"
    "yllcorner     0\n"
    "cellsize      1000\n"
    "NODATA_value  -9999\n"
    "1 1\n"
    "1 1\n";

// The heights differ between cells but keep a round zone mean: (500 + 510 + 490 + 500) / 4 = 500.
const char* const kElevation =
    "ncols         2\n"
    "nrows         2\n"
    "xllcorner     0\n"
    "yllcorner     0\n"
    "cellsize      1000\n"
    "NODATA_value  -9999\n"
    "500 510\n"
    "490 500\n";

// The time step is inserted as text, just as the test wrote it, while the flow control parameter
// is a number. With 0 and "60" the first line starts with 0 and the second with 60.
std::string Head(const std::string& section, int flowcontrol, const std::string& timestep) {
    return std::to_string(flowcontrol) + "       flow control parameter for " + section + " (0 = off)\n" + timestep +
           "      time interval for " + section + " in minutes\n";
}

}  // namespace

const std::vector<std::string>& ControlFileFixture::SubmodelSections() {
    static const std::vector<std::string> names = {"radiation_correction", "evapotranspiration", "snow_model",
                                                   "interception_model",   "unsatzon_model",     "irrigation",
                                                   "groundwater_flow",     "routing_model"};
    return names;
}

// The order of these calls is the order of the sections in Text(). The default period runs from
// hour 1 to hour 24 of one day, which makes 24 hourly stamps.
ControlFileFixture::ControlFileFixture() {
    Period(1, 1, 1, 2000, 24, 1, 1, 2000);
    OutputInterval(1, 0, 0, "0");
    Set("output_list", "0       number of subbasins in output list\n");
    Set("coordinates",
        "47.0    geographic latitude\n"
        "8.0     geographic longitude\n"
        "15.0    reference meridian\n"
        "0.0     time shift of data time to lokal time\n");
    // With no names this still creates both sections: a count of 0 and an empty list under its
    // head.
    Variables({});
    Set("zone_grid", "zones.asc   zone grid\n");
    Set("elevation_model", "dem.asc     elevation model\n");
    Set("standard_grids", "0       number of standard grids\n");
    Set("variable_grids", "0       number of variable grids\n");
    Set("region_transition_distance", "10000   transition distance (if using a region grid)\n");
    Set("landuse_table", "0       number of land-use entries\n");
    Set("soil_table", "0       number of soil entries\n");
    Set("irrigation_table", "0       number of irrigation entries\n");
    Set("ExternalCoupling", "0       coupling switch (0 off, 1 on)\n");
    Set("substance_transport", "0       number of tracers\n");
    Set("precipitation_correction",
        "0       do_it (0 = no correction)\n"
        "0.0     threshold temperature rain/snow\n"
        "1.0     rain constant\n"
        "0.0     rain slope\n"
        "1.0     snow constant\n"
        "0.0     snow slope\n");
    for (const std::string& s : SubmodelSections()) Submodel(s, 0);
}

// Because a known name is overwritten where it stands, no name occurs twice; Remove and Body rely
// on this when they stop at the first match.
ControlFileFixture& ControlFileFixture::Set(const std::string& section, const std::string& body) {
    for (auto& s : sections_)
        if (s.first == section) {
            s.second = body;
            return *this;
        }
    sections_.emplace_back(section, body);
    return *this;
}

ControlFileFixture& ControlFileFixture::Remove(const std::string& section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
        if (it->first == section) {
            // Erasing invalidates the iterator, so the loop has to end here. If the section is set
            // again later, it goes to the end of the file, not back to its old place.
            sections_.erase(it);
            break;
        }
    return *this;
}

// The whole body becomes the two head lines, so lines set earlier for this section are lost. A
// test that needs further settings passes the full body to Set.
ControlFileFixture& ControlFileFixture::Submodel(const std::string& section, int flowcontrol,
                                                 const std::string& timestep) {
    return Set(section, Head(section, flowcontrol, timestep));
}

ControlFileFixture& ControlFileFixture::Period(long sh, long sd, long sm, long sy, long eh, long ed, long em,
                                               long ey) {
    return Set("model_time", std::to_string(sh) + "      starting hour\n" + std::to_string(sd) + "      starting day\n" +
                                 std::to_string(sm) + "      starting month\n" + std::to_string(sy) +
                                 "   starting year\n" + std::to_string(eh) + "      end hour\n" + std::to_string(ed) +
                                 "      end day\n" + std::to_string(em) + "      end month\n" + std::to_string(ey) +
                                 "   end year\n");
}

// The count is taken from the list, so the two sections agree: "temperature" and "rain" give 2 and
// two lines. The section of each variable itself is left to the caller.
ControlFileFixture& ControlFileFixture::Variables(const std::vector<std::string>& names) {
    Set("meteo_data_count", std::to_string(names.size()) + "       number of meteorological variables\n");
    std::string body;
    for (const std::string& n : names) body += n + "\n";
    return Set("meteo_names", body);
}

ControlFileFixture& ControlFileFixture::OutputInterval(int report, int warnings, int dischargeunit,
                                                       const std::string& min_to_int_end) {
    return Set("output_interval", std::to_string(report) + "       output control (report interval in hours)\n" +
                                      std::to_string(warnings) + "       interpolation warnings (0 off, 1 on)\n" +
                                      std::to_string(dischargeunit) + "       discharge unit (0 mm, 1 m3/s)\n" +
                                      min_to_int_end + "       min_to_int_end in minutes\n");
}

ControlFileFixture& ControlFileFixture::File(const std::string& name, const std::string& content) {
    for (auto& f : files_)
        if (f.first == name) {
            f.second = content;
            return *this;
        }
    files_.emplace_back(name, content);
    return *this;
}

// The column count comes from the first row alone, so all rows must have the same length. An empty
// list gives a header with 0 columns and 0 rows.
std::string ControlFileFixture::AsciiGrid(const std::vector<std::vector<double>>& rows, double xll, double yll,
                                          double cellsize, double nodata) {
    std::ostringstream out;
    // Ten significant digits keep large coordinates exact: 1234567.5 stays as it is, where the
    // default of six would print 1.23457e+06.
    out.precision(10);
    out << "ncols         " << (rows.empty() ? 0 : rows[0].size()) << "\n"
        << "nrows         " << rows.size() << "\n"
        << "xllcorner     " << xll << "\n"
        << "yllcorner     " << yll << "\n"
        << "cellsize      " << cellsize << "\n"
        << "NODATA_value  " << nodata << "\n";
    for (const auto& row : rows) {
        for (std::size_t j = 0; j < row.size(); ++j) out << (j == 0 ? "" : " ") << row[j];
        out << "\n";
    }
    return out.str();
}

// The pointer leads into the stored section: it shows a later Set of the same name, but adding or
// removing a section can leave it dangling. An unknown name gives null.
const std::string* ControlFileFixture::Body(const std::string& section) const {
    for (const auto& s : sections_)
        if (s.first == section) return &s.second;
    return nullptr;
}

std::string ControlFileFixture::Text() const {
    std::string text;
    // Nothing is put between a body and the next head, so a body that isn't empty must end with a
    // line break.
    for (const auto& s : sections_) text += "[" + s.first + "]\n" + s.second;
    return text;
}

std::filesystem::path ControlFileFixture::Write(const std::filesystem::path& dir, const std::string& name) const {
    auto put = [&](const std::string& file, const std::string& content) {
        std::ofstream out(dir / file, std::ios::binary);
        out << content;
        // A stream that could not be opened also fails on writing, so this one check covers a
        // missing folder too.
        if (!out) throw std::runtime_error("cannot write test file " + (dir / file).string());
    };
    // The order matters: an added file of the same name overwrites a default grid, and the control
    // file comes last.
    put("zones.asc", kZoneGrid);
    put("dem.asc", kElevation);
    for (const auto& f : files_) put(f.first, f.second);
    put(name, Text());
    return dir / name;
}
