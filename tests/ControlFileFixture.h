#pragma once
// Builds a control file with every section that a run needs (every model-wide section, the
// tables, [substance_transport], [precipitation_correction], every submodel switched off) and
// the small zone grid and elevation model it names. A test replaces only the sections it is
// about.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class ControlFileFixture {
public:
    ControlFileFixture();

    // Replaces the body of a section (the lines after its head), or adds the section at the end.
    ControlFileFixture& Set(const std::string& section, const std::string& body);
    ControlFileFixture& Remove(const std::string& section);
    // Switches a submodel section to the given flow control parameter and time step.
    ControlFileFixture& Submodel(const std::string& section, int flowcontrol, const std::string& timestep = "60");
    // The model period, hour stamps as in the data.
    ControlFileFixture& Period(long starthour, long startday, long startmonth, long startyear, long endhour,
                               long endday, long endmonth, long endyear);
    // [meteo_data_count] and [meteo_names].
    ControlFileFixture& Variables(const std::vector<std::string>& names);
    // The four values of [output_interval].
    ControlFileFixture& OutputInterval(int report, int warnings, int dischargeunit, const std::string& min_to_int_end);
    // A file written beside the control file; "zones.asc" and "dem.asc" replace the default grids.
    ControlFileFixture& File(const std::string& name, const std::string& content);
    // An ASCII grid: the header and the rows, each a vector of values.
    static std::string AsciiGrid(const std::vector<std::vector<double>>& rows, double xll, double yll,
                                 double cellsize, double nodata = -9999);

    const std::string* Body(const std::string& section) const;
    std::string Text() const;
    // Writes the control file and the grids it names into dir; returns the control file's path.
    std::filesystem::path Write(const std::filesystem::path& dir, const std::string& name = "run.cntrl") const;

    // The submodel sections, in the order the driver builds them.
    static const std::vector<std::string>& SubmodelSections();

private:
    std::vector<std::pair<std::string, std::string>> sections_;
    std::vector<std::pair<std::string, std::string>> files_;
};
