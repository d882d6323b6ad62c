#pragma once
// One regression region: its centroid cell and its mean row and column (1-based grid indices,
// row 1 at the top) and its number of cells.

struct regioninfo {
    int row = 0;
    int col = 0;
    double row_mean = 0;
    double col_mean = 0;
    double ncells = 0;
};
