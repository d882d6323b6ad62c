#pragma once
// One interpolation method: the inputs it reads, and its answer, the value of every model-area
// cell of a row and of any point, before scaling, limits and scenario. The set-up and the step
// ask it; which method answers is decided once, when the section names it.

#include <optional>
#include <string>

#include "meteo/MethodDescription.h"
#include "meteo/MethodInputs.h"
#include "meteo/MethodRow.h"

class InterpolationMethod {
public:
    // A cell's answer: kValue: the cell takes values[j]; without it the cell keeps its value of
    // the previous step. kUnreached: no station lies within reach of the cell.
    static constexpr unsigned char kValue = 1;
    static constexpr unsigned char kUnreached = 2;

    virtual ~InterpolationMethod() = default;

    // The inputs, once the set-up has read them and fixed the parameters.
    void Bind(const MethodInputs& in) { in_.emplace(in); }

    // Station lines of the section: the second one (gradients) where its value is added times
    // the elevation.
    virtual int StationFiles() const { return 1; }
    // The station lines name station data files, read record by record (else the values come
    // from regression sets or from a grid list that the first line names).
    virtual bool ReadsStationData() const { return true; }
    // How the regression sets are read. kLeadingSets: they alone give the dates, and the first
    // set's record at the end date ends the data. kFollowingSets: they follow the station files,
    // which give the dates and end the data.
    enum class Sets { kNoSets, kLeadingSets, kFollowingSets };
    virtual Sets RegressionSets() const { return Sets::kNoSets; }
    // The stations as a mesh: its orientation gives the anisotropy, and the cells' corner
    // stations (bilinear) or the splines through it are prepared at set-up.
    enum class Mesh { kNoMesh, kBilinearMesh, kSplineMesh };
    virtual Mesh StationsAsMesh() const { return Mesh::kNoMesh; }
    // The station values are weighed by distance (the weight must fit single precision).
    virtual bool WeighsDistances() const { return true; }
    // The words of the statistics file's head.
    virtual std::string Describe(const MethodDescription& d) const = 0;

    // Before the row loop of a step, serially.
    virtual void PrepareStep(bool /*allequal*/, float /*shared*/) {}
    // values[j] and answers[j] for the model-area cells of the row.
    virtual void Row(const MethodRow& row, float* values, unsigned char* answers) const = 0;
    // At the map point (x, y), rotated (xr, yr), elevation z, in the cell (row, col); s as for
    // the inverse distance of every station file. False when the value is final as it stands.
    virtual bool PointValue(double* s, int row, int col, double x, double y, double xr, double yr, float z,
                            float& value) const = 0;

    // With all valid stations of file 0 agreeing, Row gives their shared value to the cells it
    // reaches, and the step keeps every cell's value when no station is valid. False: the method
    // answers alone.
    virtual bool TakesSharedValue() const { return true; }
    // Cells without a station within reach are warned of, each line led by WarningLead().
    virtual bool WarnsUnreached() const { return false; }
    virtual const char* WarningLead() const { return "bei x="; }
    // The inverse-distance lists of the tiles are needed each step.
    virtual bool UsesIdwTiles() const { return false; }
    // The nearest station of each cell is needed each step (unless all stations agree).
    virtual bool UsesNearestStations() const { return false; }
    // The values come from grids read for each step.
    virtual bool ReadsGrids() const { return false; }

protected:
    std::optional<MethodInputs> in_;
};
