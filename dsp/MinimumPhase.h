// Minimum-phase conversion of long prototypes by the folded real cepstrum,
// computed in the x87 extended format.
#pragma once

// The transform size of a conversion of lCount taps: 32 * 2^floor(log2 N),
// between 16 N (exclusive) and 32 N, which keeps the time aliasing of the
// cepstrum small. 32 for lCount <= 1.
long dsp_minimum_phase_size(long lCount);

// Replaces pdCoeffs[0 … lCount - 1] by the minimum-phase filter of the same
// length and magnitude response. The overall scale is not normalised. The
// coefficients are written only at the end: an exception leaves them as they
// were. Spectral bins at or below the extended epsilon (2^-63) in magnitude
// are floored there in the log domain.
void dsp_minimum_phase_extended(double *pdCoeffs, long lCount);

// The extended sine, cosine and exponential of the conversion: table and
// short series, within 2 units in the last place of the 64-bit significand;
// arguments beyond 2^20 (sine, cosine) or 700 (exponential) in magnitude,
// infinities and NaNs go to the library functions.
void dsp_sincos_extended(long double ldX, long double &ldSin, long double &ldCos);
long double dsp_exp_extended(long double ldX);
