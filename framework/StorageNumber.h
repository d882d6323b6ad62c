#pragma once
// Numbers of the storage content file. A value is written as "%g" writes it where that text
// reads back to the same float (or double); otherwise with the digits that carry it exactly,
// "%.9g" for a float and "%.17g" for a double, so that a restarted run continues the stored one.

#include <string>

void AppendStorageNumber(std::string& out, float value);
void AppendStorageNumber(std::string& out, double value);
