// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): division and
// reciprocal. Double forms divide exactly; float forms multiply whole vector
// blocks by a refined reciprocal estimate (a zero or infinite divisor then
// gives NaN) and divide exactly where they work one element at a time, and
// wherever destination and source overlap. Counts of 0 or less do nothing.

    // x[i] /= k
    virtual void Div(float *pfVect, long lCount, float fDiv);
    virtual void Div(double *pdVect, long lCount, double dDiv);
    virtual void Div(stSCplx *spVect, long lCount, stSCplx sDiv);
    virtual void Div(stDCplx *spVect, long lCount, stDCplx sDiv);
    // dst[i] /= src[i]; any overlap gives one ascending pass
    virtual void Div(float *pfDest, const float *pfSrc, long lCount);
    virtual void Div(double *pdDest, const double *pdSrc, long lCount);
    virtual void Div(stSCplx *spDest, const stSCplx *spSrc, long lCount);
    virtual void Div(stDCplx *spDest, const stDCplx *spSrc, long lCount);
    // dst[i] = a[i] / b[i]; the complex forms need a destination that
    // overlaps neither source
    virtual void Div(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual void Div(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount);
    virtual void Div(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2, long lCount);
    virtual void Div(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2, long lCount);
    // x[i] = 1 / x[i]
    virtual void Reciprocal(float *pfVect, long lCount);
    virtual void Reciprocal(double *pdVect, long lCount);
    // dst[i] = 1 / src[i]
    virtual void Reciprocal(float *pfDest, const float *pfSrc, long lCount);
    virtual void Reciprocal(double *pdDest, const double *pdSrc, long lCount);
