// Minimum-phase conversion of long prototypes by the folded real cepstrum,
// computed in extended precision or beyond (clTransformExtended).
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
// short series, within 4 units in the last place of the 64-bit significand;
// arguments beyond 2^20 (sine, cosine) or 700 (exponential) in magnitude,
// infinities and NaNs go to the library functions.
void dsp_sincos_extended(long double ldX, long double &ldSin, long double &ldCos);
long double dsp_exp_extended(long double ldX);

struct stExtended;

// Tables of the vector per-bin steps, each value as a high and a low double:
// sin and cos of j pi/128, 2^(j/256), and for c = 1 + (2j + 1)/512 log c and
// 1/c (j < 256); the floor's logarithm log 2^-63.
struct stMinimumPhaseTables
{
    double adSinH[256], adSinL[256], adCosH[256], adCosL[256];
    double adExpH[256], adExpL[256];
    double adLogH[256], adLogL[256], adInvH[256], adInvL[256];
    double dLogFloorH, dLogFloorL;
};

// The per-bin steps on four bins at a time, for points lFirst .. lEnd - 1 of
// a half spectrum in the layout of clTransformExtended (lFirst >= 1, the
// count a multiple of 4). LogMagnitude: the floored log magnitude into the
// real part, 0 into the imaginary part. ComplexExp: (re, im) to
// e^re (cos im, sin im).
struct clMinimumPhaseKernels
{
    void (*LogMagnitude)(const stMinimumPhaseTables *pT, stExtended *pPoints, long lFirst, long lEnd);
    void (*ComplexExp)(const stMinimumPhaseTables *pT, stExtended *pPoints, long lFirst, long lEnd);
};

// The AVX2 + FMA copy (MinimumPhaseAVX2.tier.cpp), and its tables.
extern const clMinimumPhaseKernels g_MinimumPhaseAVX2;
const stMinimumPhaseTables &dsp_minimum_phase_tables();
