#pragma once
// The model grid: size, lower-left corner, cell size and nodata value of the zone grid.
struct GridGeometry {
    int ncols = 0;
    int nrows = 0;
    float xll = 0;
    float yll = 0;
    float cellsize = 0;
    float nodata = 0;
};
