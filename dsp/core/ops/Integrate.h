// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): running integrator
// and alternating sum. Nothing carries over from one call to the next.

    // dst[i] = dst[i-1] + 0.5 src[i], dst[-1] = +0; any placement of the
    // vectors gives one ascending pass
    virtual void Integrate(float *pfDest, const float *pfSrc, long lCount);
    virtual void Integrate(double *pdDest, const double *pdSrc, long lCount);
    // x[0] - x[1] + x[2] - ..., +0 for a count of 0 or less
    virtual float AlternatingSum(const float *pfSrc, long lCount);
    virtual double AlternatingSum(const double *pdSrc, long lCount);
