#pragma once
// One entry of the land-use table: the seasonal series of a land-use class at its sample days
// (one-line entries: monthly resistances), the root water uptake parameters and those of the
// dynamic phenology, with the value of every series on a given day for a given cell.
// Record 0 of a table holds the number of entries in its code.
//
// The value functions are const and read nothing that another evaluation writes, so the
// submodels may call them from several threads at once.

#include <string>
#include <vector>

#include "framework/BlockMatrix.h"

struct landuseinfo {
    std::string name;
    int code = 0;
    int method = 0;       // 1 one-line, 2 VariableDayCount, 3..5 DynamicPhenology_1..3
    int samplecount = 0;  // n
    int maxn = 0;         // largest sample count of the table (methods 3 to 5, set with the links)

    // Per land-use layer (index 1..layers) grids of the settings object; not owned, none until set.
    const std::vector<FloatArray3D*>* starttimes = nullptr;     // "MultipleStartTimes" stacks (method 5)
    const std::vector<FloatMatrix*>* phenostart = nullptr;      // "Pheno_start" (methods 3 and 4)
    const std::vector<FloatMatrix*>* forcingthreshold = nullptr;  // "FStar_ForcingThreshold"
    const std::vector<FloatMatrix*>* forcingsum = nullptr;      // "SumOfForcingUnits"

    int startdayoffset = -1;
    int dynamicsample = -1;  // methods 3 and 4: the sample tied to the phenological start, or -1

    std::vector<int> JulDays;    // [0..n], [0] = [n] - 366
    std::vector<int> effdays;    // the sample days after the elevation shift and the start day
    std::vector<float> rsc;      // [0..n]; one-line entries: [0..13] by month
    std::vector<float> rs_interception;
    std::vector<float> rs_evaporation;
    std::vector<float> Albedo;
    std::vector<float> LAI;
    std::vector<float> Z0;
    std::vector<float> VCF;
    std::vector<float> RootDepth;
    std::vector<float> AltDep;            // days per unit of elevation
    std::vector<float> ForcingThreshold;  // method 5 only

    float RootDist = 0;
    float HReduDry = 0;
    float TReduWet = 0;
    float LimitReduWet = 0;
    float FStar = 0;  // "F*"
    int JDReset_TStart = 0;
    int DP1_t1_dorm = 0;
    float DP1_T_Bf = 0;
    int DP2_t0_dorm = 0;
    int DP2_t1_dorm = 0;
    float DP2_T_Bc = 0;
    float DP2_T_Bf = 0;
    float DP2_Par_a = 0;
    float DP2_Par_b = 0;
    float DP2_Offset_1 = 0;
    float DP2_Offset_2 = 0;
    int maxStartJDforDP1 = 0;
    bool dormant = false;
    float StressFactorDynPhen = 1;
    float IntercepCap = -1;

    // Month lengths of the day forms: [0] the December before, 1..12 January to December.
    // The date forms use February of the date's own year instead.
    static constexpr int kMonthLength[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

    float GetRootDist() const { return RootDist; }
    float GetHReduDry() const { return HReduDry; }
    float GetTReduWet() const { return TReduWet; }
    float GetLimitReduWet() const { return LimitReduWet; }
    float GetIntercepCap() const { return IntercepCap; }
    const std::string& GetRecordName() const { return name; }
    int GetCode() const { return code; }

    // Reads n values of key into series[1..n] and copies series[samplecount] to series[0].
    // Throws TableBlock::ReadFailure when the key is missing or has fewer values.
    void read_key_series(const std::string& text, const std::string& key, std::vector<float>& series, int n) const;

    // Day of the year of a date (February of that year); error 150 outside 0..366.
    int JulianDayFromDate(long day, long month, long year) const;
    // Sample day i after the shift by elevation and start day (-1: none known); error 152
    // outside -1..366. i = 0 gives the unshifted last sample day of the year before.
    int EffectiveSampleDay(int i, int startday, float elevation) const;
    // Fills effdays for a start day and an elevation (the record's own copy; not for threads).
    void ShiftSampleDays(int startday, float elevation);
    // Index 1..n+1 of the sample interval that holds the day.
    int FindSampleInterval(int day, int startday, float elevation) const;
    // Methods 3 and 4: marks the record dormant and sets the start-day offset when the date lies
    // after maxStartJDforDP1.
    void UpdateDormancy(long day, long month, long year);

    float AlbedoAtDay(int day, int layer, int row, int col, float elevation) const;
    float RootDepthAtDay(int day, int layer, int row, int col, float elevation) const;
    float VegetationCoverAtDay(int day, int layer, int row, int col, float elevation) const;
    float LeafAreaIndexAtDay(int day, int layer, int row, int col, float elevation) const;
    float RoughnessAtDay(int day, int layer, int row, int col, float elevation) const;
    float EvaporationResistanceAtDay(int day, int layer, int row, int col, float elevation) const;
    float InterceptionResistanceAtDay(int day, int layer, int row, int col, float elevation) const;
    float CanopyResistanceAtDay(int day, int layer, int row, int col, float elevation) const;

    float AlbedoAtDate(long day, long month, long year, int layer, int row, int col, float elevation) const;
    float RootDepthAtDate(long day, long month, long year, int layer, int row, int col, float elevation) const;
    float VegetationCoverAtDate(long day, long month, long year, int layer, int row, int col, float elevation) const;
    float LeafAreaIndexAtDate(long day, long month, long year, int layer, int row, int col, float elevation) const;
    float RoughnessAtDate(long day, long month, long year, int layer, int row, int col, float elevation) const;
    float EvaporationResistanceAtDate(long day, long month, long year, int layer, int row, int col,
                                      float elevation) const;
    float InterceptionResistanceAtDate(long day, long month, long year, int layer, int row, int col,
                                       float elevation) const;
    float CanopyResistanceAtDate(long day, long month, long year, int layer, int row, int col,
                                 float elevation) const;

private:
    float SeriesAtDay(const std::vector<float>& series, int day, int layer, int row, int col, float elevation) const;
    float SeriesAtDate(const std::vector<float>& series, long day, long month, long year, int layer, int row, int col,
                       float elevation) const;
    float ResistanceAtDay(const std::vector<float>& values, int day, int layer, int row, int col,
                          float elevation) const;
    float ResistanceAtDate(const std::vector<float>& values, long day, long month, long year, int layer, int row,
                           int col, float elevation) const;
    static float Monthly(const std::vector<float>& values, long day, long month, int february);
    int CellStartDay(int layer, int row, int col) const;
};
