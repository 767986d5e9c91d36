// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): convolution and
// correlation of equal-length vectors. Sums accumulate in the element type
// from partial sums whose grouping differs between tiers. The destination of
// a circular form must overlap neither input.

    // Σ x[i] h[n-1-i]: the fully overlapping output of the linear convolution
    virtual float Convolve(const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual double Convolve(const double *pdSrc1, const double *pdSrc2, long lCount);
    // dst[k] = Σ_j x[j] h[(n-1+k-j) mod n]; dst[0] is the single output
    virtual void Convolve(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual void Convolve(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount);
    // (Σ x[i] y[i]) / n; NaN for n = 0, -0 for a negative n
    virtual float Correlate(const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual double Correlate(const double *pdSrc1, const double *pdSrc2, long lCount);
    // dst[k] = (Σ_j x[j] y[(j+k) mod n]) / n
    virtual void Correlate(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual void Correlate(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount);
    // (Σ x[i]^2) / n
    virtual float AutoCorrelate(const float *pfSrc, long lCount);
    virtual double AutoCorrelate(const double *pdSrc, long lCount);
    // dst[k] = (Σ_j x[j] x[(j+k) mod n]) / n
    virtual void AutoCorrelate(float *pfDest, const float *pfSrc, long lCount);
    virtual void AutoCorrelate(double *pdDest, const double *pdSrc, long lCount);
    // Σ x[i] y[i]
    virtual float InnerProduct(const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual double InnerProduct(const double *pdSrc1, const double *pdSrc2, long lCount);
