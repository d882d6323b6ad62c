#include "framework/ModelDate.h"

#include <cmath>

int ModelDate::DaysInMonth(long month, long year) {
    static const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && IsLeapYear(year)) return 29;
    return kDays[month];
}

namespace {

// Days from 1 March of year 0 in the proleptic Gregorian calendar, day 1 counting as 0; days
// beyond a month's length run on into the next month.
long DayNumber(long year, long month, long day) {
    if (month <= 2) --year;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yoe = year - era * 400;
    const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
}

}  // namespace

long ModelDate::HoursBetween(const Date& from, const Date& to) {
    if (from.month < 1 || from.month > 12 || to.month < 1 || to.month > 12) return 0;
    const long days = DayNumber(to.year, to.month, to.day) - DayNumber(from.year, from.month, from.day);
    return days * 24 + to.hour - from.hour;
}

bool ModelDate::IsReportDue(const Date& date, float timeshifthours, int interval, const Date& start,
                            double stephours) {
    if (interval <= 1) return true;
    if (interval <= 24) return (date.hour + static_cast<long>(timeshifthours)) % interval == 0;
    if (date.month < 1 || date.month > 12 || start.month < 1 || start.month > 12 || !(stephours > 0)) return false;
    // Model time at the step's start and end, counted from the start of the first step.
    const double begin = static_cast<double>(HoursBetween(start, date));
    const double end = begin + stephours;
    return std::floor(end / interval) > std::floor(begin / interval);
}
