// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): statistics. Sums
// stay in the element type. The correlation coefficient is the normalised
// inner product of the raw samples (no mean removed).

    // r(a, b) over lCount samples; NaN when nothing is left to correlate
    virtual float CorrelationCoefficient(const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual double CorrelationCoefficient(const double *pdSrc1, const double *pdSrc2, long lCount);
    // a[0 … n − L − 1] against b[L … n − 1]
    virtual float CorrelationCoefficient(const float *pfSrc1, const float *pfSrc2, long lLag, long lCount);
    virtual double CorrelationCoefficient(const double *pdSrc1, const double *pdSrc2, long lLag, long lCount);
    // One coefficient per lag of plLags
    virtual void CorrelationCoefficient(float *pfResults, const float *pfSrc1, const float *pfSrc2, long lCount,
        const long *plLags, long lLagCount);
    virtual void CorrelationCoefficient(double *pdResults, const double *pdSrc1, const double *pdSrc2, long lCount,
        const long *plLags, long lLagCount);
    // Sum of squares
    virtual float Energy(const float *pfSrc, long lCount);
    virtual double Energy(const double *pdSrc, long lCount);
    // Root mean square
    virtual float RMS(const float *pfSrc, long lCount);
    virtual double RMS(const double *pdSrc, long lCount);
    // Population variance, returned and stored with the mean (either pointer may be null)
    virtual float Variance(float *pfVariance, float *pfMean, const float *pfSrc, long lCount);
    virtual double Variance(double *pdVariance, double *pdMean, const double *pdSrc, long lCount);
    // 20 · log10 of the largest magnitude; an empty vector is silence (−infinity)
    virtual float PeakLevel(const float *pfSrc, long lCount);
    virtual double PeakLevel(const double *pdSrc, long lCount);
