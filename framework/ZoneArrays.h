#pragma once
// Per-zone float arrays, one per tracer index (0 = water, 1..9 tracer concentrations),
// each over the zones 0..n.

#include <vector>

using ZoneArrays = std::vector<std::vector<float>>;

// The soil model's total runoff of a time step: index 0 in mm per step over the zone area,
// 1..9 the tracer concentrations of that runoff. Owned by the soil model.
using Qg = ZoneArrays;
