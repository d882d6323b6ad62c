#include "settings/defaultini.h"

#include <ostream>

defaultini::defaultini(int& status, std::ostream& logstream, const std::string& controlfile, int mode,
                       gridpool* gridpool)
    : modelobject(logstream, controlfile) {
    status = 0;
    log << "file defltqel, compiled at " << __DATE__ << ", " << __TIME__ << "\n";
    objectname = "defaults";
    tablemode = mode;
    pool = gridpool;
}

void defaultini::RunInitStep(bool& done) {
    ReadSettings();
    done = true;
}

void defaultini::ReadSettings() {
    if (!controlfile.Open(controlfilepath)) {
        log << "error opening " << controlfilepath << "\n";
        throw 28;
    }
    FindSection("[output_interval]", true);
    ReadValue(controlfile, "%d", reportinterval, "output control", linebuffer);
    int value = 0;
    ReadValue(controlfile, "%d", value, "interpolation warnings", linebuffer);
    warnings = value == 0 ? 0 : 1;
    ReadValue(controlfile, "%d", value, "discharge unit", linebuffer);
    dischargeunit = value == 1 ? 1 : 0;
    ReadValue(controlfile, "%f", min_to_int_end, "min_to_int_end", linebuffer);
    if (min_to_int_end < 0) min_to_int_end = 0;
    timeshift_hours = min_to_int_end / 60.0f;

    FindSection("[model_time]", true);
    ReadValue(controlfile, "%ld", startdate.hour, "starting hour in ", linebuffer);
    ReadValue(controlfile, "%ld", startdate.day, "starting day in ", linebuffer);
    ReadValue(controlfile, "%ld", startdate.month, "starting month in ", linebuffer);
    ReadValue(controlfile, "%ld", startdate.year, "starting year in ", linebuffer);
    Date end;
    ReadValue(controlfile, "%ld", end.hour, "end hour in ", linebuffer);
    ReadValue(controlfile, "%ld", end.day, "and day in ", linebuffer);
    ReadValue(controlfile, "%ld", end.month, "end month in ", linebuffer);
    ReadValue(controlfile, "%ld", end.year, "end year in ", linebuffer);
    SetEndDate(end.year, end.month, end.day, end.hour);

    FindSection("[meteo_data_count]", true);
    int count = 0;
    ReadValue(controlfile, "%d", count, "number of meteorological variables", linebuffer);
    FindSection("[meteo_names]", true);
    meteonames.assign(1, std::string());
    for (int i = 1; i <= count; ++i) {
        std::string name;
        ReadValue(controlfile, "%s", name, "name of meteorological variable ", linebuffer);
        meteonames.push_back(name);
    }
    controlfile.Close();

    // One zone of one cell.
    geometry = GridGeometry{1, 1, 0.0f, 0.0f, 1.0f, -9999.0f};
    codemap.assign(2, 0);
    codemap[1] = 1;
    zones.assign(2, zoneinfo{});
    zones[0].rel = 1.0e-6;
    zones[1] = zoneinfo{1, 1, 1, 1, 1};
    rows.assign(2, RowRange{0, 0});
    rows[1] = RowRange{1, 1};
    zonecodemap = codemap.data();
    zonetable = zones.data();
    rowrange = rows.data();
    nzones = 1;
    maxzonecode = 1;
}

void defaultini::GetSettings(globalsettings& out) {
    out.controlfile = controlfilepath;
    out.reportinterval = reportinterval;
    out.warnings = warnings;
    out.dischargeunit = dischargeunit;
    out.min_to_int_end = min_to_int_end;
    out.nmeteo = static_cast<int>(meteonames.size()) - 1;
    out.meteonames = meteonames;
    out.noutput = 0;
    out.outputcodes.assign(1, 0);
    out.pool = pool;
    out.zonecodemap = zonecodemap;
    out.zonetable = zonetable;
    out.rowrange = rowrange;
    out.nzones = nzones;
    out.maxzonecode = maxzonecode;
    out.geometry = geometry;
    out.start = startdate;
    out.end = enddate;
}

void defaultini::WriteVariableGrids(long hour, long day, long month, long year) {
    current = Date{hour, day, month, year};
}

void defaultini::UpdateLandUseParameters(long, long, long, long, int) {}

void defaultini::ReadExternalGrids(long, long, long, long) {}

void defaultini::LinkExternalReferences(std::vector<statinfo>*, int) {}

void defaultini::AccumulateExternalOutputs() {}

void defaultini::WriteExternalOutputs(long, long, long, bool, bool, bool) {}

void defaultini::ReleaseMemory() {
    codemap.clear();
    zones.clear();
    rows.clear();
    zonecodemap = nullptr;
    zonetable = nullptr;
    rowrange = nullptr;
    modelobject::ReleaseMemory();
}
