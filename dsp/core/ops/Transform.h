// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): the object's FFT
// and DCT set-up over the split-radix package. Sizes must be powers of two of
// at least 2. Forward transforms use e^{+i}, inverse ones e^{-i}; a real
// spectrum holds N/2 + 1 bins. A transform of the wrong kind for the set-up
// throws std::range_error.

    virtual void FFTInitialize(long lSize, bool bReal);
    virtual void FFTUninitialize();
    // 2/N (real) or 1/N (complex) of the last set-up.
    virtual double FFTGetScale();
    // Real forward, scaled; the source is scaled and used as work area.
    virtual void FFTForward(stSCplx *spDest, float *pfSrc);
    virtual void FFTForward(stDCplx *spDest, double *pdSrc);
    // Real forward, scaled; the source is kept.
    virtual void FFTForwardCopy(stSCplx *spDest, const float *pfSrc);
    virtual void FFTForwardCopy(stDCplx *spDest, const double *pdSrc);
    virtual void FFTForwardComplex(stSCplx *spDest, const stSCplx *spSrc);
    virtual void FFTForwardComplex(stDCplx *spDest, const stDCplx *spSrc);
    // Real inverse, unscaled (undoes the scaled forward transforms).
    virtual void FFTInverse(float *pfDest, const stSCplx *spSrc);
    virtual void FFTInverse(double *pdDest, const stDCplx *spSrc);
    // Complex inverse scaled by 1/N.
    virtual void FFTInverseComplex(stSCplx *spDest, const stSCplx *spSrc);
    virtual void FFTInverseComplex(stDCplx *spDest, const stDCplx *spSrc);
    virtual void FFTForwardRaw(stSCplx *spDest, const float *pfSrc);
    virtual void FFTForwardRaw(stDCplx *spDest, const double *pdSrc);
    virtual void FFTForwardComplexRaw(stSCplx *spDest, const stSCplx *spSrc);
    virtual void FFTForwardComplexRaw(stDCplx *spDest, const stDCplx *spSrc);
    virtual void FFTInverseRaw(float *pfDest, const stSCplx *spSrc);
    virtual void FFTInverseRaw(double *pdDest, const stDCplx *spSrc);
    virtual void FFTInverseComplexRaw(stSCplx *spDest, const stSCplx *spSrc);
    virtual void FFTInverseComplexRaw(stDCplx *spDest, const stDCplx *spSrc);
    // DCT set-up on the same members (replaces an FFT set-up).
    virtual void DCTInitialize(long lSize);
    virtual void DCTUninitialize();
    // y[k] = sum_j x[j] cos(pi j (2k+1) / 2N), unscaled.
    virtual void DCT(float *pfData);
    virtual void DCT(double *pdData);
    virtual void DCT(float *pfDest, const float *pfSrc);
    virtual void DCT(double *pdDest, const double *pdSrc);
    // The inverse of DCT: IDCT(DCT(x)) = x.
    virtual void IDCT(float *pfData);
    virtual void IDCT(double *pdData);
    virtual void IDCT(float *pfDest, const float *pfSrc);
    virtual void IDCT(double *pdDest, const double *pdSrc);
