#pragma once
// One record of a zone table or of a zone statistics accumulator.
struct zoneinfo {
    double n = 0;
    double sx = 0;
    double zonenwert = 0;
    double rel = 0;
    double RelCellSum = 0;
};
