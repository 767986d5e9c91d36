// Fixed filters of the modulator's 1-bit input decoder.
#pragma once

// Fifth-order Butterworth low-passes (bilinear transform, pre-warped), named
// by their cut-off at a sampling rate of 2822400 Hz; the cut-off scales with
// the rate they run at. Numerator c (1, 5, 10, 10, 5, 1), denominator
// 1, a1 .. a5.
struct stSdmButterworth5
{
    double dCutoff;   // Hz at 2822400 Hz
    double c;
    double a[5];
};

inline constexpr stSdmButterworth5 kSdmIIR25k = {25000.0, 1.5268707027893402e-08,
    {-4.819904604347874, 9.295729103196358, -8.966876131227872, 4.326212994246403, -0.83516087326839}};
inline constexpr stSdmButterworth5 kSdmIIR50k = {50000.0, 4.482113488447903e-07,
    {-4.639849709023014, 8.623402248334285, -8.024190604927146, 3.7380257110074884, -0.6973733026284504}};
inline constexpr stSdmButterworth5 kSdmIIR100k = {100000.0, 1.2156677227231905e-05,
    {-4.280018837063652, 7.372494351206129, -6.384373063046675, 2.7779424329039264, -0.4856558703284568}};
