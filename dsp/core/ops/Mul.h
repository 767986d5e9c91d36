// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): multiplication.
// Complex products: in the AVX2 and AVX-512 tiers each part is one fused
// multiply-add with one product rounded first (the "vector rule" for vector
// operands, the "scalar rule" for a complex scalar); other tiers round every
// product.

    // x[i] *= k
    virtual void Mul(float *pfVect, long lCount, float fMul);
    virtual void Mul(double *pdVect, long lCount, double dMul);
    virtual void Mul(stSCplx *spVect, long lCount, float fMul);
    virtual void Mul(stDCplx *spVect, long lCount, double dMul);
    virtual void Mul(stSCplx *spVect, long lCount, stSCplx sMul);
    virtual void Mul(stDCplx *spVect, long lCount, stDCplx sMul);
    // dst[i] = src[i] * k
    virtual void Mul(float *pfDest, const float *pfSrc, long lCount, float fMul);
    virtual void Mul(double *pdDest, const double *pdSrc, long lCount, double dMul);
    // dst[i] *= src[i]
    virtual void Mul(float *pfDest, const float *pfSrc, long lCount);
    virtual void Mul(double *pdDest, const double *pdSrc, long lCount);
    virtual void Mul(stSCplx *spDest, const float *pfSrc, long lCount);
    virtual void Mul(stDCplx *spDest, const double *pdSrc, long lCount);
    virtual void Mul(stSCplx *spDest, const stSCplx *spSrc, long lCount);
    virtual void Mul(stDCplx *spDest, const stDCplx *spSrc, long lCount);
    // dst[i] = a[i] * b[i]
    virtual void Mul(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual void Mul(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount);
    virtual void Mul(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2, long lCount);
    virtual void Mul(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2, long lCount);
