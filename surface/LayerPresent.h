#pragma once
// A vegetation layer is present on a cell when its land-use value lies above nodata; empty
// layers hold nodata or a code below it.
inline bool LayerPresent(float value, float nodata) { return value > nodata; }
