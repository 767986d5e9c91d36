// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): negation,
// reversal, normalisation and product. Negation and conjugation flip sign
// bits only (no arithmetic, NaN payloads and subnormals kept).

    // x[i] = -x[i]; dst[i] = -src[i] (any placement: one ascending pass)
    virtual void Negate(float *pfVect, long lCount);
    virtual void Negate(double *pdVect, long lCount);
    virtual void Negate(float *pfDest, const float *pfSrc, long lCount);
    virtual void Negate(double *pdDest, const double *pdSrc, long lCount);
    // (x[i] - mean) / deviation, both from this object's MeanStdDev; a zero
    // deviation gives NaN. Float vector blocks multiply by a refined
    // reciprocal estimate of the deviation.
    virtual void Normalize(float *pfVect, long lCount);
    virtual void Normalize(double *pdVect, long lCount);
    virtual void Normalize(float *pfDest, const float *pfSrc, long lCount);
    virtual void Normalize(double *pdDest, const double *pdSrc, long lCount);
    // Product of all elements in the element type; 1 for a count of 0 or less
    virtual float Product(const float *pfSrc, long lCount);
    virtual double Product(const double *pdSrc, long lCount);
    // Element order reversed in place; complex forms also conjugate
    virtual void Reverse(float *pfVect, long lCount);
    virtual void Reverse(double *pdVect, long lCount);
    virtual void Reverse(stSCplx *spVect, long lCount);
    virtual void Reverse(stDCplx *spVect, long lCount);
    // dst[i] = src[n-1-i] (conjugated for complex); vectors must be disjoint
    virtual void Reverse(float *pfDest, const float *pfSrc, long lCount);
    virtual void Reverse(double *pdDest, const double *pdSrc, long lCount);
    virtual void Reverse(stSCplx *spDest, const stSCplx *spSrc, long lCount);
    virtual void Reverse(stDCplx *spDest, const stDCplx *spSrc, long lCount);
