#pragma once
// Correction of radiation and temperature for slope, aspect and terrain shading (section
// [radiation_correction]). Per cell the clear-sky direct radiation on the cell's own slope,
// with terrain shadows, is divided by that on a horizontal unshaded surface, both summed over
// k sub-steps of the time step: the factor grid "radiation_correction" (recomputed every N-th
// step). Methods 1 and 2 find terrain shadows ("Shadow"), methods 2 and 4 correct the
// temperature by the factor and the sunshine duration ("corr_temperature", every step). For
// steps above 720 minutes "temperature_night" keeps the uncorrected temperature, also with
// the module off.

#include <cmath>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "meteo/TerrainShading.h"

class expokorrklasse : public teilmodellklasse {
public:
    expokorrklasse(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity, const std::string& name,
                   const SubmodelSettings& settings);

    void RunTimeStep(long hour, long day, long month, long year) override;
    // The correction factor grid for the radiation terms of other modules: only with flow
    // control 1, none otherwise.
    virtual FloatMatrix* GetCorrectionGrid();
    void ReleaseMemory() override;

    int GetMethod() const { return method; }

    // With N above 1 a step takes the factors of the last recomputation: the steps since it and
    // its date are written at the end of a run, and a run that continues it recomputes the
    // factors of that date (without writing them) and goes on counting. A missing file leaves
    // the recomputation at the first step, with a notice; an unreadable one is error 71.
    bool CarriesRecomputation() const { return flowcontrol != 0 && interval > 1; }
    // mark ends the first line: the state it belongs to.
    void WriteRecomputation(const std::string& path, const std::string& mark) const;
    void ReadRecomputation(const std::string& path);

private:
    void SetUp();
    void ReadValues(std::string& tkorrname, int& tkorrcode, std::string& exkorrname, int& exkorrcode,
                    std::string& shapename, int& shapecode);
    // A new grid of the model geometry: nodata where the zone grid is nodata, 0 elsewhere.
    FloatMatrix NewAreaGrid();
    int FreeEntry(const char* message) const;
    bool HasCorrectedTemperature() const { return kcorrtemp != 0; }
    bool HasTemperatureNight() const { return temperature != nullptr && dt > 720; }
    // Slope and aspect of a cell are known (grids of one row or column, and holes of the
    // elevation model, leave them nodata).
    bool HasSlope(float aspectvalue, float slopevalue) const {
        return aspectvalue != geometry.nodata && slopevalue != geometry.nodata && std::isfinite(aspectvalue) &&
               std::isfinite(slopevalue);
    }

    // The factors of one recomputation step.
    void ComputeFactors(long hour, long day, long month);
    // One row of the slope radiation of the current sub-step.
    void accumulate_slope_radiation(long row);
    void CopyTemperatureNight();
    void FormCorrectedTemperature();
    // A grid pass is worth a thread team (the cells are the same either way).
    bool IsLargeGrid() const { return static_cast<double>(geometry.nrows) * geometry.ncols >= 4096; }
    // Sets the model-area cells of every row's range to value.
    void FillArea(FloatMatrix& grid, float value);
    // Per cell with slope and aspect: the aspect in radians and the cosine and sine of the slope,
    // formed once.
    void PrepareSlopeTerms();

    // A sub-step's radiation on a cell is at most this many times that on a horizontal surface.
    static constexpr double kLargestFactor = 5;

    // Control-file values.
    float spread = 0;  // spread factor of the temperature correction
    int interval = 0;  // N: steps from one recomputation to the next
    int splittings = 1;  // k: sub-steps per time step
    int stepcounter = 0;
    Date lastrecomputation;    // the date of the last recomputation
    bool replaying = false;    // recomputing the factors of an earlier run: no grid output

    float emax = -1e10f;
    float sumhorizontal = 0;  // radiation on a horizontal surface over the sub-steps

    // State of the current sub-step, read by the slope-radiation rows.
    float substepradiation = 0;  // clear-sky radiation I, Wh/m^2
    double sunazimuth = 0;
    double sunelevation = 0;
    double sunzenith = 0;
    double coszenith = 1;
    bool nightsubstep = true;

    // Own grids and their pool entries.
    FloatMatrix radiationcorrection;
    FloatMatrix shadow;
    FloatMatrix corrtemperature;
    FloatMatrix temperaturenightgrid;
    int kradcorr = 0;
    int kshadow = 0;
    int kcorrtemp = 0;
    int ktempnight = 0;

    // Grids of the pool.
    const FloatMatrix* elevation = nullptr;
    const FloatMatrix* aspect = nullptr;  // degrees clockwise from north
    const FloatMatrix* slope = nullptr;   // degrees
    const FloatMatrix* sunshine = nullptr;
    const FloatMatrix* temperature = nullptr;
    const FloatMatrix* temperaturenight = nullptr;  // the copy, or "temperature" itself

    TerrainShading shading;

    // Of every cell, from PrepareSlopeTerms.
    DoubleMatrix aspectradians;
    DoubleMatrix cosslope;
    DoubleMatrix sinslope;
};
