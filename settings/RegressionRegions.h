#pragma once
// The regression regions of a "regression_regions" grid: the regions ranked by code with their
// code map and centroids, and per valid cell up to three region codes with blending weights
// for the cells near a region border.

#include <iosfwd>
#include <string>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"
#include "framework/RowRange.h"
#include "settings/regioninfo.h"

class RegressionRegions {
public:
    static constexpr int kMaxRegions = 30;
    static constexpr int kMaxCode = 32767;

    void Reset();

    // Ranks the distinct codes (truncated to whole numbers) of the cells whose zone value is not
    // nodata: the code map and the region table in ascending code order. Errors 3 and 4.
    void Rank(std::ostream& log, const FloatMatrix& regions, const std::string& file, const std::string& objectname,
              const FloatMatrix& zone, const GridGeometry& geometry);

    // Fills the region and weight grids (r[2], r[3], w[1..3]; a pointer may be null where the
    // region count does not need it) and sets the region grid to nodata outside the zone.
    // distance is the transition distance in map units; one not above 0 becomes 0.01.
    void ComputeWeights(std::ostream& log, double& distance, FloatMatrix& regions, FloatMatrix* const r[4],
                        FloatMatrix* const w[4], const FloatMatrix& zone, const RowRange* rows,
                        const GridGeometry& geometry) const;

    int Count() const { return count_; }
    int MaxCode() const { return maxcode_; }
    regioninfo* Table() { return count_ > 0 ? table_.data() : nullptr; }
    int* CodeMap() { return count_ > 0 ? codemap_.data() : nullptr; }

    // The region code of a grid value: truncated toward zero.
    static int Code(float value) { return static_cast<int>(value); }

private:
    int count_ = 0;
    int maxcode_ = 0;
    std::vector<int> codemap_;       // codes 0..maxcode_: region 1..count_, 0 for none
    std::vector<regioninfo> table_;  // 0..count_, record 0 left zero
};
