// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): decimation,
// interpolation and resampling by simple rules, without filtering. lFactor is
// N, lCount the source length n; the destination holds n / N or n · N samples.

    // dst[i] = src[i · N] for the whole blocks of N
    virtual void Decimate(float *pfDest, const float *pfSrc, long lFactor, long lCount);
    virtual void Decimate(double *pdDest, const double *pdSrc, long lFactor, long lCount);
    // dst[i] = mean of block i of N
    virtual void DecimateAverage(float *pfDest, const float *pfSrc, long lFactor, long lCount);
    virtual void DecimateAverage(double *pdDest, const double *pdSrc, long lFactor, long lCount);
    // Each sample followed by N − 1 zeros, no gain
    virtual void Interpolate(float *pfDest, const float *pfSrc, long lFactor, long lCount);
    virtual void Interpolate(double *pdDest, const double *pdSrc, long lFactor, long lCount);
    // Straight lines between samples; the last segment continues the slope before it
    virtual void InterpolateLinear(float *pfDest, const float *pfSrc, long lFactor, long lCount);
    virtual void InterpolateLinear(double *pdDest, const double *pdSrc, long lFactor, long lCount);
    // Each sample repeated N times
    virtual void InterpolateHold(float *pfDest, const float *pfSrc, long lFactor, long lCount);
    virtual void InterpolateHold(double *pdDest, const double *pdSrc, long lFactor, long lCount);
    // lDestCount samples from lSrcCount by nearest neighbour (position i · n/m)
    virtual void Resample(float *pfDest, long lDestCount, const float *pfSrc, long lSrcCount);
    virtual void Resample(double *pdDest, long lDestCount, const double *pdSrc, long lSrcCount);
    // Linear interpolation when lengthening, block means when shortening
    virtual void ResampleLinear(float *pfDest, long lDestCount, const float *pfSrc, long lSrcCount);
    virtual void ResampleLinear(double *pdDest, long lDestCount, const double *pdSrc, long lSrcCount);
