#pragma once
// First and last column with a valid zone cell in one grid row (row 0 holds 0 and 0).
struct RowRange {
    int first = 0;
    int last = 0;
};
