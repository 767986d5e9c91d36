// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): multiply-add,
// multiply-accumulate and dot products. MulAdd and the real MulAcc are one
// fused multiply-add per element in the AVX2 and AVX-512 tiers; AddMul always
// rounds the sum first. Dot products keep their partial sums in the element
// type.

    // x[i] = x[i] * a + b
    virtual void MulAdd(float *pfVect, long lCount, float fMul, float fAdd);
    virtual void MulAdd(double *pdVect, long lCount, double dMul, double dAdd);
    // dst[i] = src[i] * a + b
    virtual void MulAdd(float *pfDest, const float *pfSrc, long lCount, float fMul, float fAdd);
    virtual void MulAdd(double *pdDest, const double *pdSrc, long lCount, double dMul, double dAdd);
    // dst[i] += src[i] * k
    virtual void MulAcc(float *pfDest, const float *pfSrc, long lCount, float fMul);
    virtual void MulAcc(double *pdDest, const double *pdSrc, long lCount, double dMul);
    // dst[i] += a[i] * b[i], complex
    virtual void MulAcc(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2, long lCount);
    virtual void MulAcc(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2, long lCount);
    // sum of a[i] * b[i]; +0 for an empty vector
    virtual float DotProduct(const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual double DotProduct(const double *pdSrc1, const double *pdSrc2, long lCount);
    // sum of a[i] * b[n - 1 - i]
    virtual float DotProductReversed(const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual double DotProductReversed(const double *pdSrc1, const double *pdSrc2, long lCount);
    // x[i] = (x[i] + a) * b
    virtual void AddMul(float *pfVect, long lCount, float fAdd, float fMul);
    virtual void AddMul(double *pdVect, long lCount, double dAdd, double dMul);
    // dst[i] = (src[i] + a) * b
    virtual void AddMul(float *pfDest, const float *pfSrc, long lCount, float fAdd, float fMul);
    virtual void AddMul(double *pdDest, const double *pdSrc, long lCount, double dAdd, double dMul);
    // dst[i] = (dst[i] + src[i]) * k
    virtual void AddMul(float *pfDest, const float *pfSrc, long lCount, float fMul);
    virtual void AddMul(double *pdDest, const double *pdSrc, long lCount, double dMul);
