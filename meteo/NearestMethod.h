#pragma once
// Method 4: the value of the nearest valid station of file 0 (Thiessen polygons); agreeing
// stations give their shared value everywhere, the nearest station having no maximum distance.

#include "meteo/InterpolationMethod.h"
#include "meteo/NearestStations.h"

class NearestMethod final : public InterpolationMethod {
public:
    explicit NearestMethod(const NearestStations& nearest) : nearest_(nearest) {}

    bool WeighsDistances() const override { return false; }
    std::string Describe(const MethodDescription& d) const override;
    void Row(const MethodRow& row, float* values, unsigned char* answers) const override;
    bool PointValue(double* s, int row, int col, double x, double y, double xr, double yr, float z,
                    float& value) const override;
    bool UsesNearestStations() const override { return true; }

private:
    const NearestStations& nearest_;
};
