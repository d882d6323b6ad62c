#include "meteo/meteointerpol.h"

#include <iomanip>
#include <ostream>

meteointerpol::meteointerpol(int& status, std::ostream& logstream, std::vector<statinfo>*, int,
                             const std::string& name, const globalsettings& settings, int poolindex)
    : modelobject(logstream, settings.controlfile) {
    status = 0;
    objectname = name;
    reportinterval = settings.reportinterval;
    min_to_int_end = settings.min_to_int_end;
    resultindex = poolindex;
    startdate = settings.start;
    SetEndDate(settings.end.year, settings.end.month, settings.end.day, settings.end.hour);
    current = startdate;
    firsthour = startdate.hour == 0 ? 0 : 1;
}

void meteointerpol::GetCurrentDate(long& hour, long& day, long& month, long& year) const {
    hour = current.hour;
    day = current.day;
    month = current.month;
    year = current.year;
}

void meteointerpol::InterpolateTimeStep(long hour, long day, long month, long year) {
    if (ModelDate::IsReportDue(hour, timeshift_hours, reportinterval))
        log << std::setw(20) << objectname << " " << day << "." << month << "." << year << " " << hour << ". h \n"
            << std::flush;
}

void meteointerpol::AdvanceTimeStep() {
    if (dataend || ModelDate::Number(current) >= enddatenumber) {
        dataend = true;
        return;
    }
    if (++current.hour <= firsthour + 23) return;
    current.hour = firsthour;
    if (++current.day <= ModelDate::DaysInMonth(current.month, current.year)) return;
    current.day = 1;
    if (++current.month <= 12) return;
    current.month = 1;
    ++current.year;
}

void meteointerpol::StopAtCurrentDate() { SetEndDate(current.year, current.month, current.day, current.hour); }

void meteointerpol::ReleaseMemory() { modelobject::ReleaseMemory(); }
