// The response curve of a sensor and the values computed from it that the controller receives.
#pragma once

#include "model/Sensors.h"

// 128 points (x, y), both fractions of full scale in 0..1.
struct ResponseCurve
{
    float x[CURVE_POINTS];
    float y[CURVE_POINTS];
};

// Builds the curve from settings 0..5 of one sensor (each 0..1000).
ResponseCurve ComputeResponseCurve(int bending, int symmetry, int sensorMin, int sensorMax,
                                   int midiMin, int midiMax);

// The bend alone: where input v (0..1 across the sensor range) lands (0..1 across the MIDI range)
// for Bending and Symmetry positions 0..1000. It passes through (0, 0), (c, c) and (1, 1), with c
// the symmetry as a fraction.
double BendShape(int bending, int symmetry, double v);

// Output table entry i = floor(y_i * 127 + 0.5): the MIDI value the controller sends for input
// step i.
void FillOutputTable(const ResponseCurve& curve, int table[CURVE_POINTS]);

// A filter value of 16383 (the largest 14-bit value) switches the filter off.
constexpr int FILTER_OFF = 16383;

// Filter value sent to the controller for an attack or decay slider position.
int FilterValue(int position);
