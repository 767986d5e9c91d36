// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): extremes,
// non-zero bounds, peak, mean, sorting and median of a real vector.
// "Non-zero" means a magnitude above the type's machine epsilon; a NaN never
// counts as non-zero and never becomes the peak.

    // Smallest and largest element, NaNs skipped; a count of 0 or less (or
    // only NaNs) leaves +-largest finite value. Of equal values the earlier
    // stays (clDSPOp_SSE keeps the later).
    virtual void MinMax(float *pfMin, float *pfMax, const float *pfSrc, long lCount);
    virtual void MinMax(double *pdMin, double *pdMax, const double *pdSrc, long lCount);
    // Index of the first / last |x[i]| > epsilon, or -1
    virtual long FirstNonZero(const float *pfSrc, long lCount);
    virtual long FirstNonZero(const double *pdSrc, long lCount);
    virtual long LastNonZero(const float *pfSrc, long lCount);
    virtual long LastNonZero(const double *pdSrc, long lCount);
    // Index of the first element of largest magnitude; 0 when none exceeds 0
    virtual long PeakIndex(const float *pfSrc, long lCount);
    virtual long PeakIndex(const double *pdSrc, long lCount);
    // (Σ x[i]) / n; NaN for n = 0, -0 for a negative n
    virtual float Mean(const float *pfSrc, long lCount);
    virtual double Mean(const double *pdSrc, long lCount);
    // Median of a sorted copy (mean of the two middle elements for an even
    // count, 0 for an empty vector); the input keeps its order. A negative
    // count throws std::runtime_error.
    virtual float Median(const float *pfSrc, long lCount);
    virtual double Median(const double *pdSrc, long lCount);
    // Ascending order in place; NaNs go after every number
    virtual void Sort(float *pfVect, long lCount);
    virtual void Sort(double *pdVect, long lCount);
    virtual void Sort(long *plVect, long lCount);
