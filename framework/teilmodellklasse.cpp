#include "framework/teilmodellklasse.h"

#include <iomanip>
#include <ostream>

teilmodellklasse::teilmodellklasse(std::ostream& logstream) noexcept : modelobject(logstream, std::string()) {}

teilmodellklasse::~teilmodellklasse() = default;

void teilmodellklasse::ReadSectionHead(const std::string& name, std::vector<statinfo>* reg, int capacity,
                                       const SubmodelSettings& s) {
    controlfilepath = s.controlfile;
    statreg = reg;
    statcapacity = capacity;
    if (s.zonecodemap == nullptr) return;

    reportinterval = s.reportinterval;
    min_to_int_end = s.min_to_int_end;
    noutput = s.noutput;
    outputcodes = s.outputcodes;
    if (outputcodes.empty()) outputcodes.assign(1, 0);
    pool = s.pool;
    zonegrid = pool != nullptr ? (*pool)[1].grid : nullptr;
    zonecodemap = s.zonecodemap;
    zonetable = s.zonetable;
    rowrange = s.rowrange;
    nzones = s.nzones;
    maxzonecode = s.maxzonecode;
    geometry = s.geometry;
    startdate = s.start;
    SetEndDate(s.end.year, s.end.month, s.end.day, s.end.hour);
    datatimeshift = s.timeshift;
    landuse = s.landuse;
    soil = s.soil;
    multilayer = s.multilayer;
    if (FindGrid("RelCellArea") != 0) relcellarea = (*pool)[FindGridOrFail("RelCellArea")].grid;
    latitude = s.latitude;
    longitude = s.longitude;
    meridian = s.meridian;

    objectname = name;
    log << "initializing module " << name << "\n";

    if (!controlfile.Open(controlfilepath)) {
        log << "error opening " << controlfilepath << "\n";
        throw 28;
    }
    FindSection("[" + name + "]", true);
    ReadValue(controlfile, "%d", flowcontrol, "flow control parameter for ", linebuffer);
    ReadValue(controlfile, "%f", dt, "time interval for ", linebuffer);
    // An active module cannot step with a time step of 0 or less.
    if (flowcontrol != 0 && dt <= 0) ControlFileError("time interval for ", objectname);

    timeshift_hours = min_to_int_end / 60.0f;
    if (timeshift_hours > dt / 60.0f + 0.00001f) {
        log << "\n-------- error --------\n\nthe time step " << dt << " minutes as given in the section for the module "
            << objectname << " \nis shorter than the parameter min_to_int_end with " << min_to_int_end
            << " minutes\nfrom the [program_output]-section which gives the shift from \n"
               "the hour entry of meteo-data to the time step end\n"
               "this parameter (the 4-th in the section [program_output])\n"
               "should be set to 0 if the hour markes the end of the time step\n"
               "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
               "and it should set to the variable $time, if the hour marks the time step start\n"
               "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n\n"
               "-------- error --------\n";
        throw 63;
    }
    stepsperday = dt > 0 ? 1440.0f / dt : 0.0f;

    if (flowcontrol == 0 && !controlfile.Close()) {
        log << "error closing " << controlfilepath << "\n";
        throw 11;
    }
}

void teilmodellklasse::StopNotAvailable() {
    controlfile.Close();
    log << "module " << objectname << " is not available in this version\n";
    throw kNotAvailable;
}

bool teilmodellklasse::IsProgressDue(long hour) const {
    return ModelDate::IsReportDue(hour, timeshift_hours, reportinterval);
}

void teilmodellklasse::WriteProgressLine(std::ostream& out, const std::string& label, long hour, long day,
                                         long month, long year) {
    out << std::setw(20) << label << " " << day << "." << month << "." << year << " " << hour
        << ". h (time of meteo data)\n"
        << std::flush;
}

void teilmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    current = Date{hour, day, month, year};
    if (IsProgressDue(hour)) WriteProgressLine(log, objectname, hour, day, month, year);
}

void teilmodellklasse::ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                                double a4, double a5) {
    int raised = 1;
    if (fpeflag.compare_exchange_strong(raised, 2)) {
        log << "fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4 << "\na1: " << a1
            << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5 << " \n"
            << std::flush;
        return;
    }
    // The report is done: clear the flag so that a later error is reported again.
    int reported = 2;
    fpeflag.compare_exchange_strong(reported, 0);
}

void teilmodellklasse::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                   int capacity) {
    status = 0;
    statreg = reg;
    statcapacity = capacity;
    ntracers = count > 0 ? count : 0;
    if (ntracers > 0) tracertable = table;
}

double teilmodellklasse::WeightedMean(double a, double b, double wa, double wb) const {
    if (wa + wb == 0) return 0;
    return (wa * a + wb * b) / (wa + wb);
}

void teilmodellklasse::ReleaseTracers() {
    ntracers = 0;
    tracertable = nullptr;
}
