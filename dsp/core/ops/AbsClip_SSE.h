// clDSPOp_SSE fragment (inside its class body in dsp/core/DSPOp.h): the clipping
// overrides, built on the processor's minimum and maximum: the second operand
// (the element) wins whenever either is a NaN or both compare equal.

    void Clip(float *pfVect, long lCount, float fMax) override;
    void Clip(double *pdVect, long lCount, double dMax) override;
    void Clip(float *pfDest, const float *pfSrc, long lCount, float fMax) override;
    void Clip(double *pdDest, const double *pdSrc, long lCount, double dMax) override;
    void Clip(float *pfVect, long lCount, float fMin, float fMax) override;
    void Clip(double *pdVect, long lCount, double dMin, double dMax) override;
    void Clip(float *pfDest, const float *pfSrc, long lCount, float fMin, float fMax) override;
    void Clip(double *pdDest, const double *pdSrc, long lCount, double dMin, double dMax) override;
    void ClipZero(float *pfVect, long lCount) override;
    void ClipZero(double *pdVect, long lCount) override;
    void ClipZero(float *pfDest, const float *pfSrc, long lCount) override;
    void ClipZero(double *pdDest, const double *pdSrc, long lCount) override;
    void Clip(float *pfVect, long lCount) override;
    void Clip(double *pdVect, long lCount) override;
    void Clip(float *pfDest, const float *pfSrc, long lCount) override;
    void Clip(double *pdDest, const double *pdSrc, long lCount) override;
