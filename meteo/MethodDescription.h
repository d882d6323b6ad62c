#pragma once
// What the head of a variable's statistics file tells of its inputs, for its method to word.

#include <string>
#include <vector>

struct MethodDescription {
    std::string name;            // the variable
    std::string zonefile;
    std::string controlfile;
    std::string files[2];        // station files 0 and 1
    std::string additional[2];   // their additional columns
    std::string weight;          // the inverse-distance weight, "%4.1f"
    std::string distance;        // the maximum distance, "%8.0f"
    std::string fraction;        // the inverse-distance fraction, "%4.1f"
    std::vector<std::string> sets;  // the regression files

    // The value of file 0 (residuals) added to the elevation times the value of file 1
    // (gradients), each interpolated as "how" says.
    std::string ResidualsAndGradients(const std::string& how) const {
        return name + " interpolated with " + how + " of residuals (" + files[0] + ", add. col.: " + additional[0] +
               ") and gradients (" + files[1] + ", add. col.: " + additional[1] + "), linearly combined, zones from " +
               zonefile + ", control file " + controlfile;
    }
};
