#include "settings/landuseinfo.h"

#include <gtest/gtest.h>
#include <omp.h>

#include "settings/TableTestSupport.h"

using tabletest::ThrownBy;

namespace {

// A record of the given method with sample days, one series used for every parameter, and AltDep.
landuseinfo Record(int method, const std::vector<int>& days, const std::vector<float>& values, float altdep) {
    landuseinfo r;
    r.method = method;
    r.samplecount = static_cast<int>(days.size());
    r.JulDays.assign(1, days.back() - 366);
    r.JulDays.insert(r.JulDays.end(), days.begin(), days.end());
    r.effdays = r.JulDays;
    std::vector<float> s(1, values.back());
    s.insert(s.end(), values.begin(), values.end());
    for (std::vector<float>* v : {&r.Albedo, &r.LAI, &r.Z0, &r.VCF, &r.RootDepth, &r.rsc, &r.rs_interception,
                                  &r.rs_evaporation})
        *v = s;
    r.AltDep.assign(days.size() + 1, altdep);
    return r;
}

// A one-line record with canopy resistances 10 * month.
landuseinfo OneLine() {
    landuseinfo r = Record(1, {110, 150, 250, 280}, {1, 2, 3, 4}, 0);
    r.rsc.assign(14, 0);
    for (int m = 1; m <= 12; ++m) r.rsc[static_cast<std::size_t>(m)] = 10.0f * static_cast<float>(m);
    r.rsc[0] = r.rsc[12];
    r.rsc[13] = r.rsc[1];
    r.rs_interception.assign(14, 20);
    r.rs_evaporation.assign(14, 200);
    return r;
}

}  // namespace

TEST(LandUseValues, InterpolationBetweenSamples) {
    const landuseinfo r = Record(2, {100, 200}, {1, 3}, 0);
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(150, 1, 1, 1, 400), 2.0f);
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(100, 1, 1, 1, 400), 1.0f);
    EXPECT_FLOAT_EQ(r.LeafAreaIndexAtDay(200, 1, 1, 1, 400), 3.0f);
    const landuseinfo w = Record(2, {100, 300}, {1, 3}, 0);
    // After the last sample towards the first one of the next year: day 350 becomes -16.
    EXPECT_FLOAT_EQ(w.RootDepthAtDay(350, 1, 1, 1, 400), static_cast<float>((1.0 * 50 + 3.0 * 116) / 166));
    EXPECT_FLOAT_EQ(w.VegetationCoverAtDay(50, 1, 1, 1, 400), static_cast<float>((1.0 * 116 + 3.0 * 50) / 166));
    // Resistances of block entries follow the samples as well.
    EXPECT_FLOAT_EQ(w.CanopyResistanceAtDate(19, 7, 2001, 1, 1, 1, 400), 2.0f);  // day 200
    EXPECT_FLOAT_EQ(w.InterceptionResistanceAtDay(200, 1, 1, 1, 400), 2.0f);
}

TEST(LandUseValues, ElevationShiftsTheSampleDays) {
    struct Case {
        float altdep;
        float elevation;
        int shift;
    };
    const std::vector<Case> cases = {{0.025f, 1400, 25}, {-0.025f, 1400, -25}, {0.025f, 400, 0},
                                     {0.5f, 399, 0},     {0.01f, 1400, 9},     {0.025f, -600, -25}};
    for (const Case& c : cases) {
        const landuseinfo r = Record(2, {100, 200}, {1, 3}, c.altdep);
        EXPECT_EQ(r.EffectiveSampleDay(1, -1, c.elevation), 100 + c.shift) << c.altdep << " " << c.elevation;
        EXPECT_FLOAT_EQ(r.RoughnessAtDay(100 + c.shift, 1, 1, 1, c.elevation), 1.0f);
        EXPECT_FLOAT_EQ(r.RoughnessAtDay(150 + c.shift, 1, 1, 1, c.elevation), 2.0f);
    }
    landuseinfo r = Record(2, {100, 200}, {1, 3}, 0.025f);
    r.ShiftSampleDays(-1, 1400);
    EXPECT_EQ(r.effdays, (std::vector<int>{-166, 125, 225}));
    // A shift beyond the year is error 152.
    EXPECT_EQ(ThrownBy([&] { r.AlbedoAtDay(150, 1, 1, 1, 8000); }), 152);
    EXPECT_EQ(ThrownBy([&] { r.AlbedoAtDay(150, 1, 1, 1, -4000); }), 152);
}

TEST(LandUseValues, DateFormsUseTheLeapYearOfTheDate) {
    // The value equals the day of the year.
    const landuseinfo r = Record(2, {1, 366}, {1, 366}, 0);
    struct Case {
        long day, month, year;
        float value;
    };
    const std::vector<Case> cases = {{31, 12, 2000, 366}, {31, 12, 2004, 366}, {31, 12, 1900, 365},
                                     {31, 12, 2001, 365}, {31, 12, 2100, 365}, {1, 3, 2004, 61},
                                     {1, 3, 2003, 60},    {29, 2, 2000, 60},   {32, 1, 2001, 32},
                                     {5, 0, 2001, 5},     {1, 14, 2001, 335}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(r.AlbedoAtDate(c.day, c.month, c.year, 1, 1, 1, 400), c.value)
            << c.day << "." << c.month << "." << c.year;
        EXPECT_EQ(r.JulianDayFromDate(c.day, c.month, c.year), static_cast<int>(c.value));
    }
    EXPECT_EQ(ThrownBy([&] { r.AlbedoAtDate(40, 12, 2001, 1, 1, 1, 400); }), 150);
    EXPECT_EQ(ThrownBy([&] { r.JulianDayFromDate(-1, 1, 2001); }), 150);
}

TEST(LandUseValues, MonthlyResistancesOfOneLineEntries) {
    const landuseinfo r = OneLine();
    // Day forms use a February of 28 days.
    EXPECT_FLOAT_EQ(r.CanopyResistanceAtDay(74, 1, 1, 1, 400), 30.0f);                      // 15 March
    EXPECT_FLOAT_EQ(r.CanopyResistanceAtDay(73, 1, 1, 1, 400), 20.0f + 10.0f * 27 / 28);   // 14 March
    EXPECT_FLOAT_EQ(r.CanopyResistanceAtDay(366, 1, 1, 1, 400), 120.0f - 110.0f * 17 / 31);  // as 1 January
    EXPECT_FLOAT_EQ(r.CanopyResistanceAtDay(0, 1, 1, 1, 400), r.CanopyResistanceAtDay(1, 1, 1, 1, 400));
    EXPECT_EQ(ThrownBy([&] { r.CanopyResistanceAtDay(-3, 1, 1, 1, 400); }), 153);
    // Date forms use the February of the date's year.
    EXPECT_FLOAT_EQ(r.CanopyResistanceAtDate(15, 3, 2001, 1, 1, 1, 400), 30.0f);
    EXPECT_FLOAT_EQ(r.CanopyResistanceAtDate(14, 3, 2001, 1, 1, 1, 400), 20.0f + 10.0f * 27 / 28);
    EXPECT_FLOAT_EQ(r.CanopyResistanceAtDate(14, 3, 2000, 1, 1, 1, 400), 20.0f + 10.0f * 28 / 29);
    EXPECT_FLOAT_EQ(r.CanopyResistanceAtDate(20, 12, 2001, 1, 1, 1, 400), 120.0f + (10.0f - 120.0f) * 5 / 31);
    EXPECT_FLOAT_EQ(r.EvaporationResistanceAtDate(1, 6, 2001, 1, 1, 1, 400), 200.0f);
    EXPECT_EQ(ThrownBy([&] { r.InterceptionResistanceAtDate(1, 13, 2001, 1, 1, 1, 400); }), 154);
    EXPECT_EQ(ThrownBy([&] { r.InterceptionResistanceAtDate(1, 0, 2001, 1, 1, 1, 400); }), 154);
    // The other series of a one-line entry follow its four samples.
    EXPECT_FLOAT_EQ(r.AlbedoAtDate(30, 5, 2001, 1, 1, 1, 400), 2.0f);  // day 150
}

TEST(LandUseValues, PhenologicalStartDay) {
    landuseinfo r = Record(3, {1, 120, -1, 30, 366}, {1, 2, 3, 4, 5}, 0);
    r.dynamicsample = 3;
    // Without a start day the value stays at the sample before the dynamic one.
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(140, 1, 1, 2, 400), 2.0f);
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(300, 1, 1, 2, 400), 2.0f);
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(60, 1, 1, 2, 400), 1.0f + 59.0f / 119);

    TestModelObject o(2, 2);
    FloatMatrix start = o.matrix(0, 2, 0, 2);
    start[1][2] = 150.5f;  // truncated to 150
    start[2][2] = -1;
    const std::vector<FloatMatrix*> link = {nullptr, &start};
    r.phenostart = &link;
    EXPECT_EQ(r.FindSampleInterval(140, 150, 400), 3);
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(140, 1, 1, 2, 400), 2.0f);
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(150, 1, 1, 2, 400), 2.0f);
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(165, 1, 1, 2, 400), 3.5f);  // between day 150 and 150 + 30
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(273, 1, 1, 2, 400), 4.5f);  // between day 180 and 366
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(273, 1, 2, 2, 400), 2.0f);  // a cell whose start is not known
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(273, 2, 1, 2, 400), 2.0f);  // a layer without a grid
    start[1][2] = 360;  // pushes the following sample past the year
    EXPECT_EQ(ThrownBy([&] { r.AlbedoAtDay(100, 1, 1, 2, 400); }), 152);
}

TEST(LandUseValues, UpdateDormancy) {
    landuseinfo r = Record(4, {1, 120, -1, 30, 366}, {1, 2, 3, 4, 5}, 0);
    r.dynamicsample = 3;
    r.maxStartJDforDP1 = 100;
    r.UpdateDormancy(10, 4, 2001);  // day 100: not after the latest start
    EXPECT_TRUE(r.dormant);
    EXPECT_EQ(r.startdayoffset, -1);
    r.UpdateDormancy(11, 4, 2001);
    EXPECT_EQ(r.startdayoffset, 70);
    EXPECT_EQ(ThrownBy([&] { r.UpdateDormancy(40, 12, 2001); }), 150);
    landuseinfo other = Record(2, {100, 200}, {1, 3}, 0);
    other.UpdateDormancy(11, 4, 2001);
    EXPECT_FALSE(other.dormant);
}

TEST(LandUseValues, PerCellSampleDaysAndForcingSums) {
    landuseinfo r = Record(5, {1, 120, 200, 366}, {10, 20, 30, 40}, 0);
    r.ForcingThreshold = {-1, -1, 50, 80, -1};
    TestModelObject o(1, 1);
    FloatArray3D stack = o.Alloc3DFloat(0, 1, 0, 1, 5);
    FloatMatrix sums = o.matrix(0, 1, 0, 1);
    float* q = stack[1][1];
    const float days[] = {50, 1, 120, -1, 366, 0};
    std::copy(days, days + 6, q);
    sums[1][1] = 65;
    const std::vector<FloatArray3D*> stacks = {nullptr, &stack};
    const std::vector<FloatMatrix*> forcing = {nullptr, &sums};

    // Without the links the sample days of the table are used.
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(160, 1, 1, 1, 400), 25.0f);
    r.starttimes = &stacks;
    r.forcingsum = &forcing;
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(160, 1, 1, 1, 400), 25.0f);  // sample 3 still to be found: follows the sum
    sums[1][1] = 80;
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(160, 1, 1, 1, 400), 30.0f);
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(60, 1, 1, 1, 400), 10.0f);  // threshold 50 from 50: the value before
    q[3] = 180;
    q[0] = 80;
    EXPECT_FLOAT_EQ(r.LeafAreaIndexAtDay(273, 1, 1, 1, 400), 35.0f);  // by days between 180 and 366
    // A layer without a stack keeps the sample days of the table.
    EXPECT_FLOAT_EQ(r.AlbedoAtDay(273, 2, 1, 1, 400), 30.0f + 10.0f * 73 / 166);
}

TEST(LandUseValues, ThreadsSeeTheirOwnYearsAndElevations) {
    landuseinfo r = Record(2, {1, 60, 61, 366}, {0, 100, 200, 300}, 0);
    r.AltDep = {0, 0, 0.01f, 0.01f, 0};
    std::vector<float> serial(400), parallel(400);
    for (int k = 0; k < 400; ++k)
        serial[static_cast<std::size_t>(k)] = r.AlbedoAtDate(1, 3, 1999 + k % 6, 1, 1, 1, 400.0f + 100.0f * (k % 9));
#pragma omp parallel for num_threads(4)
    for (int k = 0; k < 400; ++k)
        parallel[static_cast<std::size_t>(k)] = r.AlbedoAtDate(1, 3, 1999 + k % 6, 1, 1, 1, 400.0f + 100.0f * (k % 9));
    EXPECT_EQ(serial, parallel);
    EXPECT_FLOAT_EQ(r.AlbedoAtDate(1, 3, 1999, 1, 1, 1, 400), 100.0f);
    EXPECT_FLOAT_EQ(r.AlbedoAtDate(1, 3, 2000, 1, 1, 1, 400), 200.0f);  // a leap year: day 61
    EXPECT_FLOAT_EQ(r.AlbedoAtDate(1, 3, 2000, 1, 1, 1, 600), 100.0f);  // samples two days later
}
