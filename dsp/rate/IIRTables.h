// Fixed biquad cascades of the IIR rate-change stages: steep lowpass designs
// for ratios 2 and 3 and their upper-band mirrors. Each section holds five
// values (b0, b1, b2, a1, a2) of y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2]
// + a1 y[n-1] + a2 y[n-2]: the feedback coefficients carry the sign that is
// added. Frequencies below are in units of the high rate's Nyquist frequency.
//
//   ratio 2, lower: 10 sections, 19th order; within 0.1 dB up to 0.4875,
//                   -3 dB at 0.4881, at least 124 dB down from 0.5; unit DC gain
//   ratio 2, upper: the mirror image, passing from 0.5125 up
//   ratio 3, lower: 10 sections, 20th order; within 0.1 dB up to 0.325,
//                   -3 dB at 0.3254, at least 125 dB down from 1/3
//   ratio 3, upper: 9 sections, 17th order highpass keeping the top third:
//                   within 0.1 dB from 0.6833 up, at least 121 dB down below 2/3
#pragma once

template <typename T>
struct stIIRTable
{
    const T *pCoeffs;  // 5 values a section
    long lSections;
};

// The table of a ratio and band; null coefficients and 0 sections for a ratio
// other than 2 or 3. The float tables hold the same decimal values rounded
// once to single precision.
stIIRTable<double> iir_rate_table_double(long lRatio, bool bHighBand);
stIIRTable<float> iir_rate_table_float(long lRatio, bool bHighBand);

template <typename T>
stIIRTable<T> iir_rate_table(long lRatio, bool bHighBand)
{
    if constexpr (sizeof(T) == sizeof(float))
        return iir_rate_table_float(lRatio, bHighBand);
    else
        return iir_rate_table_double(lRatio, bHighBand);
}
