// The solar geometry of the submodel base: equation of time, declination, sun position,
// sunrise and sunset, and the night and day parts of a step, with polar day and polar night.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "framework/teilmodellklasse.h"

namespace {

constexpr double kDeg = 3.141592653 / 180;

class SunProbe : public teilmodellklasse {
public:
    SunProbe(double lat, double lon, double mer, float step = 60, float shifthours = 0) : teilmodellklasse(out) {
        latitude = lat;
        longitude = lon;
        meridian = mer;
        dt = step;
        timeshift_hours = shifthours;
    }
    void Step(long hour, long day, long month) {
        current = Date{hour, day, month, 2001};
        ComputeDaylightFractions();
    }
    void Position(long day, int month, double hour, double& azimuth, double& elevation) const {
        SolarPosition(day, month, azimuth, elevation, latitude, longitude, hour);
    }
    void RiseSet(long day, int month, double& rise, double& set) const {
        SunriseSunset(day, month, rise, set, latitude, longitude);
    }
    // The longitude that puts sunrise at 6 and sunset at 18 on the equator on the given day.
    static double EquatorSixToSix(long day, int month) { return -15 * SunProbe(0, 0, 0).EquationOfTime(day, month); }

    std::ostringstream out;
};

}  // namespace

TEST(SolarGeometry, EquationOfTimeAndDeclination) {
    SunProbe sun(47, 15, 15);
    EXPECT_DOUBLE_EQ(sun.EquationOfTime(1, 1), -3.2 / 60);
    EXPECT_DOUBLE_EQ(sun.EquationOfTime(1, 12), 11.3 / 60);
    EXPECT_NEAR(sun.EquationOfTime(31, 12), (1.0 / 31) * 11.3 / 60 + (30.0 / 31) * -3.2 / 60, 1e-15);
    // 21 December is day 355: the winter solstice.
    EXPECT_NEAR(sun.SolarDeclination(21, 12), -23.4, 0.001);
    EXPECT_NEAR(sun.SolarDeclination(21, 6), 23.4, 0.01);
    EXPECT_DOUBLE_EQ(sun.SolarDeclination(29, 2), sun.SolarDeclination(1, 3));
    // No date: no table is read.
    EXPECT_TRUE(std::isnan(sun.SolarDeclination(1, 13)));
    EXPECT_TRUE(std::isnan(sun.EquationOfTime(-9999, -9999)));
}

TEST(SolarGeometry, SunPositionsAtSeveralLatitudes) {
    struct Case {
        double lat;
        long day;
        int month;
        double noonelevation;  // degrees: 90 - |latitude - declination|
        double noonazimuth;    // south (pi) when the sun passes south of the zenith, else north (0)
    };
    const Case cases[] = {
        {47, 21, 3, 90 - 47 - 0.50348, 3.14159265359},
        {47, 21, 6, 90 - 47 + 23.39913, 3.14159265359},
        {47, 21, 12, 90 - 47 - 23.4, 3.14159265359},
        {-33, 21, 12, 90 - 9.6, 0},  // the sun stands north at noon in the south
        {10, 21, 6, 90 - 13.39913, 0},
        {70, 21, 12, 90 - 70 - 23.4, 3.14159265359},  // below the horizon at noon
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lat);
        SCOPED_TRACE(c.month);
        SunProbe sun(c.lat, 15, 15);
        // At the reference meridian solar time is clock time plus the equation of time.
        const double noon = 12 - sun.EquationOfTime(c.day, c.month);
        double az = 0;
        double el = 0;
        sun.Position(c.day, c.month, noon - 1e-6, az, el);
        EXPECT_NEAR(el / kDeg, c.noonelevation, 1e-3);
        EXPECT_NEAR(az, c.noonazimuth, 1e-3);
        // Morning sun east of the meridian, afternoon sun west of it.
        double amaz = 0;
        double pmaz = 0;
        sun.Position(c.day, c.month, noon - 3, amaz, el);
        sun.Position(c.day, c.month, noon + 3, pmaz, el);
        EXPECT_GT(amaz, 0);
        EXPECT_LT(amaz, 3.14159265359);
        EXPECT_GT(pmaz, 3.14159265359);
        EXPECT_NEAR(amaz + pmaz, 6.28318530718, 1e-6);
    }

    // At the equinox on the equator the sun rises in the east and culminates near the zenith.
    SunProbe equator(0, 15, 15);
    const double noon = 12 - equator.EquationOfTime(21, 3);
    double az = 0;
    double el = 0;
    equator.Position(21, 3, noon - 6, az, el);
    EXPECT_NEAR(az, 3.141592653 / 2, 0.01);
    EXPECT_NEAR(el, 0, 0.01);

    // Longitude: 15 degrees east of the meridian the same sun comes one hour earlier.
    SunProbe east(47, 30, 15);
    double aze = 0;
    double ele = 0;
    SunProbe(47, 15, 15).Position(21, 3, 10, az, el);
    east.Position(21, 3, 9, aze, ele);
    EXPECT_NEAR(aze, az, 1e-9);
    EXPECT_NEAR(ele, el, 1e-9);
}

TEST(SolarGeometry, SunInTheZenithGivesFiniteAngles) {
    // Latitudes at and around the declination: the cosine of the zenith angle may round beyond 1.
    SunProbe ref(0, 15, 15);
    const double decl = ref.SolarDeclination(21, 6);
    const double noon = 12 - ref.EquationOfTime(21, 6);
    int found = 0;
    for (int k = -200; k <= 200; ++k) {
        SunProbe sun(decl + k * 1e-9, 15, 15);
        double az = 0;
        double el = 0;
        sun.Position(21, 6, noon + k * 1e-9, az, el);
        ASSERT_TRUE(std::isfinite(el)) << k;
        ASSERT_TRUE(std::isfinite(az)) << k;
        EXPECT_NEAR(el, 3.141592653 / 2, 1e-3);
        found += 1;
    }
    EXPECT_EQ(found, 401);
}

TEST(SolarGeometry, CosAngleBetweenDirections) {
    SunProbe sun(47, 15, 15);
    EXPECT_DOUBLE_EQ(sun.CosAngleBetween(1.0, 0.0, 2.5, 0.7), std::cos(0.7));  // a flat surface
    EXPECT_NEAR(sun.CosAngleBetween(2.0, 0.5, 2.0, 0.5), 1.0, 1e-15);
    EXPECT_NEAR(sun.CosAngleBetween(0.0, 0.3, 3.141592653, 0.4), std::cos(0.7), 1e-9);  // opposite sides
}

TEST(SolarGeometry, SunriseAndSunset) {
    // On the equator the day lasts 12 hours in solar time.
    SunProbe equator(0, SunProbe::EquatorSixToSix(10, 4), 0);
    double rise = 0;
    double set = 0;
    equator.RiseSet(10, 4, rise, set);
    EXPECT_NEAR(rise, 6, 1e-9);
    EXPECT_NEAR(set, 18, 1e-9);

    // At 47 N in midsummer the day is long, in midwinter short, and symmetric about solar noon.
    SunProbe mid(47, 15, 15);
    mid.RiseSet(21, 6, rise, set);
    EXPECT_NEAR(set - rise, 15.7, 0.2);
    EXPECT_NEAR((rise + set) / 2, 12 - mid.EquationOfTime(21, 6), 1e-9);
    mid.RiseSet(21, 12, rise, set);
    EXPECT_NEAR(set - rise, 8.3, 0.1);

    // Polar day and polar night both give -1.
    SunProbe polar(70, 15, 15);
    polar.RiseSet(21, 6, rise, set);
    EXPECT_EQ(rise, -1);
    EXPECT_EQ(set, -1);
    polar.RiseSet(21, 12, rise, set);
    EXPECT_EQ(rise, -1);
    EXPECT_EQ(set, -1);
}

TEST(SolarGeometry, NightAndDayFractionsOfAStep) {
    struct Case {
        const char* what;
        double lat;
        double lon;  // NaN: the longitude that gives sunrise 6 and sunset 18 on the day
        float dt;
        float shift;
        long hour;
        long day;
        int month;
        float night;
        float dayfrac;
        int flag;
        float before;  // hours of night before sunrise
    };
    const double six = std::nan("");
    const Case cases[] = {
        {"daily step stamped 24", 0, six, 1440, 0, 24, 10, 4, 0.5f, 0.5f, 0, 6},
        {"daily step stamped 0 ends at midnight", 0, six, 1440, 0, 0, 10, 4, 1, 0, 1, 0},
        {"daily step stamped 0, shifted to its end", 0, six, 1440, 24, 0, 10, 4, 0.5f, 0.5f, 0, 6},
        {"hourly step before sunrise", 0, six, 60, 0, 5, 10, 4, 1, 0, 1, 0},
        {"hourly step at noon", 0, six, 60, 0, 12, 10, 4, 0, 1, 0, 0},
        {"hourly step after sunset", 0, six, 60, 0, 19, 10, 4, 1, 0, 1, 0},
        {"half an hour of night", 0, six, 120, 0, 7, 10, 4, 0.5f, 0.5f, 0, 1},
        {"polar day at noon", 70, 15, 60, 0, 12, 21, 6, 0, 1, 0, 0},
        {"polar day at midnight", 70, 15, 60, 0, 24, 21, 6, 0, 1, 0, 0},
        {"polar night at noon", 70, 15, 60, 0, 12, 21, 12, 1, 0, 1, 0},
        {"polar night, daily step", 70, 15, 1440, 0, 24, 21, 12, 1, 0, 1, 0},
        {"polar night, two-day step", 70, 15, 2880, 0, 24, 21, 12, 1, 0, 1, 0},
        // A 36-hour step ending before sunrise: its last 24 hours count, the whole of them as night.
        {"36-hour step ending before sunrise", 0, six, 2160, 0, 5, 10, 4, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double lon = std::isnan(c.lon) ? SunProbe::EquatorSixToSix(c.day, c.month) : c.lon;
        SunProbe sun(c.lat, lon, std::isnan(c.lon) ? 0 : 15, c.dt, c.shift);
        sun.Step(c.hour, c.day, c.month);
        EXPECT_NEAR(sun.GetNightFraction(), c.night, 1e-5);
        EXPECT_NEAR(sun.GetDayFraction(), c.dayfrac, 1e-5);
        EXPECT_EQ(sun.GetNightStep(), c.flag);
        EXPECT_NEAR(sun.GetNightBeforeSunrise(), c.before, 1e-5);
    }

    // An hourly step from 5 to 6 h with sunrise at 5.02 h: 0.02 of it is night.
    const double eot = SunProbe(0, 0, 0).EquationOfTime(10, 4);
    SunProbe early(0, -15 * (5.02 - 6 + eot), 0, 60, 0);
    early.Step(6, 10, 4);
    EXPECT_NEAR(early.GetSunrise(), 5.02, 1e-9);
    EXPECT_NEAR(early.GetNightFraction(), 0.02, 1e-5);
    EXPECT_NEAR(early.GetDayFraction(), 0.98, 1e-5);
    EXPECT_NEAR(early.GetNightBeforeSunrise(), 0.02, 1e-5);
    EXPECT_EQ(early.GetNightStep(), 0);

    // Polar day: the clock hours become 23 h, but no step of the day is night.
    SunProbe polar(70, 15, 15);
    for (long hour = 1; hour <= 24; ++hour) {
        polar.Step(hour, 21, 6);
        EXPECT_EQ(polar.GetNightFraction(), 0) << hour;
        EXPECT_EQ(polar.GetSunrise(), 23);
        polar.Step(hour, 21, 12);
        EXPECT_EQ(polar.GetNightFraction(), 1) << hour;
        EXPECT_EQ(polar.GetNightStep(), 1);
    }
}
