// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): products with the
// complex conjugate and paired products. Counts of 0 or less do nothing.

    // dst[i] = dst[i] * conj(src[i]); any overlap gives one ascending pass
    virtual void MulConj(stSCplx *spDest, const stSCplx *spSrc, long lCount);
    virtual void MulConj(stDCplx *spDest, const stDCplx *spSrc, long lCount);
    // dst[i] = a[i] * conj(b[i]); dst must overlap neither source
    virtual void MulConj(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2, long lCount);
    virtual void MulConj(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2, long lCount);
    // x1[i] *= m[i], then x2[i] *= m[i] (m[i] read after x1[i] is written)
    virtual void MulPair(float *pfVect1, float *pfVect2, const float *pfMul, long lCount);
    virtual void MulPair(double *pdVect1, double *pdVect2, const double *pdMul, long lCount);
    // dst1[i] = src1[i] * m[i], then dst2[i] = src2[i] * m[i]
    virtual void MulPair(float *pfDest1, float *pfDest2, const float *pfSrc1, const float *pfSrc2,
        const float *pfMul, long lCount);
    virtual void MulPair(double *pdDest1, double *pdDest2, const double *pdSrc1, const double *pdSrc2,
        const double *pdMul, long lCount);
