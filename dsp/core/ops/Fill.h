// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): fill, copy and move.
// Values move as bit patterns; counts of 0 or less do nothing.

    // x[i] = +0
    virtual void Zero(float *pfDest, long lCount);
    virtual void Zero(double *pdDest, long lCount);
    virtual void Zero(stSCplx *spDest, long lCount);
    virtual void Zero(stDCplx *spDest, long lCount);
    // x[i] = k
    virtual void Set(float *pfDest, long lCount, float fValue);
    virtual void Set(double *pdDest, long lCount, double dValue);
    virtual void Set(stSCplx *spDest, long lCount, stSCplx sValue);
    virtual void Set(stDCplx *spDest, long lCount, stDCplx sValue);
    // x[i] = k for lStart <= i < min(lStart + lCount, lLength)
    virtual void Set(float *pfDest, long lStart, long lCount, long lLength, float fValue);
    virtual void Set(double *pdDest, long lStart, long lCount, long lLength, double dValue);
    virtual void Set(stSCplx *spDest, long lStart, long lCount, long lLength, stSCplx sValue);
    virtual void Set(stDCplx *spDest, long lStart, long lCount, long lLength, stDCplx sValue);
    // dst[i] = src[i], one ascending pass when the ranges overlap
    virtual void Copy(float *pfDest, const float *pfSrc, long lCount);
    virtual void Copy(double *pdDest, const double *pdSrc, long lCount);
    virtual void Copy(stSCplx *spDest, const stSCplx *spSrc, long lCount);
    virtual void Copy(stDCplx *spDest, const stDCplx *spSrc, long lCount);
    // dst2[i] = src[i], then dst1[i] = src[i]
    virtual void Copy(float *pfDest1, float *pfDest2, const float *pfSrc, long lCount);
    virtual void Copy(double *pdDest1, double *pdDest2, const double *pdSrc, long lCount);
    // dst[i] = the src[i] of before the call, for any overlap
    virtual void Move(float *pfDest, const float *pfSrc, long lCount);
    virtual void Move(double *pdDest, const double *pdSrc, long lCount);
    virtual void Move(stSCplx *spDest, const stSCplx *spSrc, long lCount);
    virtual void Move(stDCplx *spDest, const stDCplx *spSrc, long lCount);
