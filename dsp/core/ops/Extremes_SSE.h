// clDSPOp_SSE fragment (inside its class body in dsp/core/DSPOp.h): the
// compare-and-select extremes, NaNs skipped, of equal values the later kept.

    void MinMax(float *pfMin, float *pfMax, const float *pfSrc, long lCount) override;
    void MinMax(double *pdMin, double *pdMax, const double *pdSrc, long lCount) override;
