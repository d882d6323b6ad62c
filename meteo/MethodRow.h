#pragma once
// One row of a meteorological step as an interpolation method sees it: the model-area cells of
// row i between first and last, the row's grids, the shared value of file 0 when all its valid
// stations agree, and the scratch of the thread that runs the row.

struct MethodRow {
    long i = 0;
    long first = 1, last = 0;
    float nod = 0;                  // the pool's nodata value: cells outside the model area
    const float* zone = nullptr;
    const float* ix = nullptr;      // interpolation coordinates (rotated with anisotropy)
    const float* iy = nullptr;
    const float* mx = nullptr;      // map coordinates
    const float* my = nullptr;
    const float* elev = nullptr;    // null: elevation 0
    const float* result = nullptr;  // the result row as the step's preparation left it
    // Every valid current value of file 0 is the same; shared: the first valid one (the missing
    // value when none is, which a method that takes the shared value is never asked about).
    bool allequal = false;
    float shared = 0;
    double* s = nullptr;            // one double per station
    double* weights = nullptr;      // the inverse-distance weights of one batch of cells

    bool InArea(long j) const { return zone[j] != nod; }
    double Elevation(long j) const { return elev != nullptr ? elev[j] : 0.0; }
};
