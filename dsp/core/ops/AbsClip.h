// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): absolute value,
// square root and clipping. These clipping forms compare with tests that are
// false for NaN; clDSPOp_SSE overrides them with the processor's minimum and
// maximum (dsp/core/ops/AbsClip_SSE.h).

    // sign bit cleared
    virtual void Abs(float *pfVect, long lCount);
    virtual void Abs(double *pdVect, long lCount);
    virtual void Abs(float *pfDest, const float *pfSrc, long lCount);
    virtual void Abs(double *pdDest, const double *pdSrc, long lCount);
    // float: a refined reciprocal-root estimate in whole vector blocks, the
    // exact root elsewhere; double: the exact root
    virtual void Sqrt(float *pfVect, long lCount);
    virtual void Sqrt(double *pdVect, long lCount);
    virtual void Sqrt(float *pfDest, const float *pfSrc, long lCount);
    virtual void Sqrt(double *pdDest, const double *pdSrc, long lCount);
    // limited to at most hi
    virtual void Clip(float *pfVect, long lCount, float fMax);
    virtual void Clip(double *pdVect, long lCount, double dMax);
    virtual void Clip(float *pfDest, const float *pfSrc, long lCount, float fMax);
    virtual void Clip(double *pdDest, const double *pdSrc, long lCount, double dMax);
    // limited to [lo, hi]
    virtual void Clip(float *pfVect, long lCount, float fMin, float fMax);
    virtual void Clip(double *pdVect, long lCount, double dMin, double dMax);
    virtual void Clip(float *pfDest, const float *pfSrc, long lCount, float fMin, float fMax);
    virtual void Clip(double *pdDest, const double *pdSrc, long lCount, double dMin, double dMax);
    // negative values replaced by +0
    virtual void ClipZero(float *pfVect, long lCount);
    virtual void ClipZero(double *pdVect, long lCount);
    virtual void ClipZero(float *pfDest, const float *pfSrc, long lCount);
    virtual void ClipZero(double *pdDest, const double *pdSrc, long lCount);
    // limited to [-1, 1]
    virtual void Clip(float *pfVect, long lCount);
    virtual void Clip(double *pdVect, long lCount);
    virtual void Clip(float *pfDest, const float *pfSrc, long lCount);
    virtual void Clip(double *pdDest, const double *pdSrc, long lCount);
