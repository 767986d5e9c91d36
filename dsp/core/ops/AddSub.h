// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): addition and
// subtraction. Each element is one IEEE operation; Sub subtracts the second
// operand (the scalar, the source, or b) from the first.

    // x[i] += k
    virtual void Add(float *pfVect, long lCount, float fAdd);
    virtual void Add(double *pdVect, long lCount, double dAdd);
    virtual void Add(stSCplx *spVect, long lCount, stSCplx sAdd);
    virtual void Add(stDCplx *spVect, long lCount, stDCplx sAdd);
    // dst[i] += src[i]
    virtual void Add(float *pfDest, const float *pfSrc, long lCount);
    virtual void Add(double *pdDest, const double *pdSrc, long lCount);
    virtual void Add(stSCplx *spDest, const stSCplx *spSrc, long lCount);
    virtual void Add(stDCplx *spDest, const stDCplx *spSrc, long lCount);
    // dst[i] = a[i] + b[i]
    virtual void Add(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual void Add(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount);
    virtual void Add(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2, long lCount);
    virtual void Add(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2, long lCount);

    // x[i] -= k
    virtual void Sub(float *pfVect, long lCount, float fSub);
    virtual void Sub(double *pdVect, long lCount, double dSub);
    virtual void Sub(stSCplx *spVect, long lCount, stSCplx sSub);
    virtual void Sub(stDCplx *spVect, long lCount, stDCplx sSub);
    // dst[i] -= src[i]
    virtual void Sub(float *pfDest, const float *pfSrc, long lCount);
    virtual void Sub(double *pdDest, const double *pdSrc, long lCount);
    virtual void Sub(stSCplx *spDest, const stSCplx *spSrc, long lCount);
    virtual void Sub(stDCplx *spDest, const stDCplx *spSrc, long lCount);
    // dst[i] = a[i] - b[i]
    virtual void Sub(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual void Sub(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount);
    virtual void Sub(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2, long lCount);
    virtual void Sub(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2, long lCount);
