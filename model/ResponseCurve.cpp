#include "model/ResponseCurve.h"

#include <algorithm>
#include <cmath>

namespace {

// Range settings are quantised down to whole output steps, so that the ends of the curve sit
// exactly on table entries.
double QuantisedFraction(int setting)
{
    return std::floor(setting / 1000.0 * 127.0) / 127.0;
}

int ClampSetting(int value)
{
    return std::clamp(value, SETTING_MIN, SETTING_MAX);
}

} // namespace

double BendShape(int bending, int symmetry, double v)
{
    // Sliders never deliver anything outside 0..1000; clamping keeps the pow() calls below in
    // their defined range if a caller ever does.
    bending = ClampSetting(bending);
    symmetry = ClampSetting(symmetry);

    const double a = 100.0 * std::pow((bending - 500) / 500.0, 4.0);
    const double k = 1.0 + a;
    const double e = bending >= 500 ? k : 1.0 / k;

    const double c = symmetry / 1000.0;
    // 0 to a negative power is a pole; the lower branch is never reached with c = 0 anyway.
    const double f = c > 0.0 ? std::pow(c, 1.0 - e) : 0.0;
    // Infinite for c = 1 and e > 1; then every v takes the lower branch.
    const double g = std::pow(1.0 - c, 1.0 - e);
    return v <= c ? f * std::pow(v, e) : 1.0 - g * std::pow(1.0 - v, e);
}

ResponseCurve ComputeResponseCurve(int bending, int symmetry, int sensorMin, int sensorMax,
                                   int midiMin, int midiMax)
{
    const double h = QuantisedFraction(ClampSetting(sensorMin));
    const double l = QuantisedFraction(ClampSetting(sensorMax));
    const double m = QuantisedFraction(ClampSetting(midiMin));
    const double o = QuantisedFraction(ClampSetting(midiMax));

    ResponseCurve curve;
    for (int i = 0; i < CURVE_POINTS; ++i) {
        const double u = i / 127.0;

        double v;
        if (l > h)
            v = u <= h ? 0.0 : (u >= l ? 1.0 : (u - h) / (l - h));
        else if (l < h) // inverted sensor range
            v = u <= l ? 1.0 : (u >= h ? 0.0 : (h - u) / (h - l));
        else // a step just above the common point
            v = u <= h ? 0.0 : 1.0;

        const double w = BendShape(bending, symmetry, v);

        curve.x[i] = static_cast<float>(u);
        curve.y[i] = static_cast<float>(m + (o - m) * w);
    }
    return curve;
}

void FillOutputTable(const ResponseCurve& curve, int table[CURVE_POINTS])
{
    for (int i = 0; i < CURVE_POINTS; ++i) {
        const double scaled = std::floor(static_cast<double>(curve.y[i]) * 127.0 + 0.5);
        // The controller takes 7-bit values only.
        table[i] = static_cast<int>(std::clamp(scaled, 0.0, 127.0));
    }
}

int FilterValue(int position)
{
    if (position < 10)
        return FILTER_OFF;
    // 0.0056 * ln 2: the value halves every 178.6 slider steps.
    return static_cast<int>(std::floor(512.0 * std::exp(-0.003881624211135696 * position)));
}
