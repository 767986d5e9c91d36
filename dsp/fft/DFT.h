// Discrete Fourier transforms by direct summation, for any length: reference
// transforms beside the object's fast ones. Complex arrays are interleaved
// (real, imaginary) and hold all N bins. The destination must not overlap the
// source. A length of 0 or less writes nothing.
#pragma once

// X[k] = sum_n x[n] e^{-i 2 pi k n / N}, unscaled.
void DFTForward(float *pDst, const float *pSrc, long lCount);
void DFTForward(double *pDst, const double *pSrc, long lCount);

// y[k] = (1/N) Re sum_n X[n] e^{+i 2 pi k n / N}.
void DFTInverse(float *pDst, const float *pSrc, long lCount);
void DFTInverse(double *pDst, const double *pSrc, long lCount);

// As DFTInverse with every bin weighted by the Lanczos sigma factor of its
// frequency, sinc(2 f / N) with f = min(n, N - n), so a bin and its mirror
// (the two halves of a real signal's spectrum) are weighted alike and the
// mean passes at full weight.
void DFTInverseSigma(float *pDst, const float *pSrc, long lCount);
void DFTInverseSigma(double *pDst, const double *pSrc, long lCount);
