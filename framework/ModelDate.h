#pragma once
// Date numbers and the calendar tests of grid aggregation and progress lines.

#include <string>

// A date as the model keeps it: hour, day, month and year.
struct Date {
    long hour = 0;
    long day = 0;
    long month = 0;
    long year = 0;
};

class ModelDate {
public:
    static constexpr long kYearWeight = 8928;
    static constexpr long kMonthWeight = 744;
    static constexpr long kDayWeight = 24;
    static constexpr long kHourWeight = 1;

    static long Number(long year, long month, long day, long hour) {
        return year * kYearWeight + month * kMonthWeight + day * kDayWeight + hour * kHourWeight;
    }
    static long Number(const Date& d) { return Number(d.year, d.month, d.day, d.hour); }
    // Hours since a fixed day on the true calendar, so that the difference of two dates is the
    // time between them (hour 0 of a day is hour 24 of the day before; day 0 is the last day of
    // the month before).
    static long HourCount(const Date& d);
    static bool IsLeapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
    // True length of a month (February 29 in Gregorian leap years).
    static int DaysInMonth(long month, long year);
    // A real calendar day: month 1..12 and day 1..length of that month.
    static bool IsCalendarDate(long day, long month, long year) {
        return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(month, year);
    }
    // The date of a row of an input series as written in its file: year 0..9999, a day that
    // exists in its month and hour 0..24, so that its date number cannot overflow and no day is
    // rolled over. Years up to shortyears are completed with 1900 for the leap years.
    static bool IsRowDate(long year, long month, long day, long hour, long shortyears) {
        return year >= 0 && year <= 9999 && hour >= 0 && hour <= 24 &&
               IsCalendarDate(day, month, year <= shortyears ? year + 1900 : year);
    }
    // A day ends with the step whose hour plus the whole hours of the time shift is 24.
    static bool IsEndOfDay(long hour, float timeshifthours) {
        return hour + static_cast<long>(timeshifthours) == 24;
    }
    static bool IsEndOfMonth(long hour, long day, long month, long year, float timeshifthours) {
        return IsEndOfDay(hour, timeshifthours) && day == DaysInMonth(month, year);
    }
    static bool IsEndOfYear(long hour, long day, long month, float timeshifthours) {
        return IsEndOfDay(hour, timeshifthours) && day == 31 && month == 12;
    }
    // Hours from one date to another by the calendar (February 29 in leap years); hours count
    // as they stand, so 1..24 and 0..23 alike. 0 when a month lies outside 1..12.
    static long HoursBetween(const Date& from, const Date& to);
    // The date hours (at least 0) after from by the calendar, its hour kept in the range of a
    // day that ends at hour 24 minus the whole hours of the time shift (1..24 without a shift,
    // 0..23 with one of an hour), as the rows of an input series are dated.
    static Date HoursLater(const Date& from, long hours, float timeshifthours);
    // A progress line is due when the interval is 1 (an interval below 1 counts as 1), or, for
    // intervals up to 24 hours, when the shifted hour is a multiple of it. An interval above 24
    // hours is counted in model time from the start of the run's first step (the start date
    // being that step's date): the line is due after the step of stephours hours that
    // completes a full interval, that is whose end reaches or passes a multiple of it.
    static bool IsReportDue(const Date& date, float timeshifthours, int interval, const Date& start,
                            double stephours);
    // The date as messages on input rows and steps give it: "5.3.2001 21 h".
    static std::string Text(const Date& d);
};
