#pragma once
// Methods 5 and 6: bilinear interpolation of file 0 on the station mesh; with gradients
// (method 6) the elevation times the bilinear value of file 1 is added. Agreeing stations give
// their shared value to the cells where the mesh gives file 0 a value.

#include "meteo/InterpolationMethod.h"
#include "meteo/StationMesh.h"

class BilinearMethod final : public InterpolationMethod {
public:
    BilinearMethod(const StationMesh& mesh, bool gradients) : mesh_(mesh), gradients_(gradients) {}

    int StationFiles() const override { return gradients_ ? 2 : 1; }
    Mesh StationsAsMesh() const override { return Mesh::kBilinearMesh; }
    std::string Describe(const MethodDescription& d) const override;
    void Row(const MethodRow& row, float* values, unsigned char* answers) const override;
    bool PointValue(double* s, int row, int col, double x, double y, double xr, double yr, float z,
                    float& value) const override;

private:
    float Bilinear(int k, long i, long j, double* s, double x, double y) const {
        return mesh_.BilinearValue(in_->stations[static_cast<std::size_t>(k)], static_cast<int>(i), static_cast<int>(j),
                                   s, x, y, in_->idw, in_->nodata);
    }

    const StationMesh& mesh_;
    bool gradients_;
};
