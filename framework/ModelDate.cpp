/*
 * Does calendar arithmetic on model dates. HourCount turns a date into a running hour number,
 * HoursBetween subtracts two of them, and IsReportDue builds on that for intervals above 24 hours.
 * HoursLater steps day by day instead, taking month lengths from DaysInMonth.
 */
#include "framework/ModelDate.h"

#include <cmath>

int ModelDate::DaysInMonth(long month, long year) {
    static const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && IsLeapYear(year)) return 29;
    return kDays[month];
}

long ModelDate::HourCount(const Date& d) {
    // Days from 1 March of year 0 of the proleptic Gregorian calendar, months counted from
    // March so that the leap day ends a year.
    const long y = d.month <= 2 ? d.year - 1 : d.year;
    // Division truncates toward zero, so negative years are shifted first: y = -1 gives era -1 and
    // yoe 399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long mp = (d.month + 9) % 12;
    // For 1 May mp is 2, and (306 + 2) / 5 = 61 days, March and April together.
    const long doy = (153 * mp + 2) / 5 + d.day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (era * 146097 + doe) * 24 + d.hour;
}

long ModelDate::HoursBetween(const Date& from, const Date& to) {
    if (from.month < 1 || from.month > 12 || to.month < 1 || to.month > 12) return 0;
    return HourCount(to) - HourCount(from);
}

Date ModelDate::HoursLater(const Date& from, long hours, float timeshifthours) {
    Date d = from;
    const long lasthour = 24 - static_cast<long>(timeshifthours);
    d.hour += hours > 0 ? hours : 0;
    // Without a shift, 5.3. 21 h plus 30 hours starts at hour 51 and takes two passes, to 7.3. 3
    // h.
    while (d.hour > lasthour && d.month >= 1 && d.month <= 12) {
        d.hour -= 24;
        if (++d.day <= DaysInMonth(d.month, d.year)) continue;
        d.day = 1;
        if (++d.month <= 12) continue;
        d.month = 1;
        ++d.year;
    }
    return d;
}

bool ModelDate::IsReportDue(const Date& date, float timeshifthours, int interval, const Date& start,
                            double stephours) {
    if (interval <= 1) return true;
    if (interval <= 24) return (date.hour + static_cast<long>(timeshifthours)) % interval == 0;
    if (date.month < 1 || date.month > 12 || start.month < 1 || start.month > 12 || !(stephours > 0)) return false;
    // Model time at the step's start and end, counted from the start of the first step.
    const double begin = static_cast<double>(HoursBetween(start, date));
    const double end = begin + stephours;
    // With interval 48 and hourly steps, the step from 47 to 48 is due (1 > 0), the next is not (1
    // > 1 fails).
    return std::floor(end / interval) > std::floor(begin / interval);
}

std::string ModelDate::Text(const Date& d) {
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
           std::to_string(d.hour) + " h";
}
