// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): cartesian and polar
// forms of complex vectors (interleaved pairs), magnitudes, levels in dB and
// phases. Magnitude hypot(re, im), phase atan2(im, re), level 20 · log10(m).

    // Separate vectors in and out
    virtual void CartToPolar(float *pfMagn, float *pfPhase, const float *pfReal, const float *pfImag, long lCount);
    virtual void CartToPolar(double *pdMagn, double *pdPhase, const double *pdReal, const double *pdImag, long lCount);
    // From a complex vector into separate vectors
    virtual void CartToPolar(float *pfMagn, float *pfPhase, const stSCplx *spCart, long lCount);
    virtual void CartToPolar(double *pdMagn, double *pdPhase, const stDCplx *spCart, long lCount);
    // Complex vector to polar vector (magnitude, phase pairs)
    virtual void CartToPolar(stSCplx *spPolar, const stSCplx *spCart, long lCount);
    virtual void CartToPolar(stDCplx *spPolar, const stDCplx *spCart, long lCount);
    // In place
    virtual void CartToPolar(stSCplx *spVect, long lCount);
    virtual void CartToPolar(stDCplx *spVect, long lCount);
    virtual void PolarToCart(float *pfReal, float *pfImag, const float *pfMagn, const float *pfPhase, long lCount);
    virtual void PolarToCart(double *pdReal, double *pdImag, const double *pdMagn, const double *pdPhase, long lCount);
    virtual void PolarToCart(stSCplx *spCart, const float *pfMagn, const float *pfPhase, long lCount);
    virtual void PolarToCart(stDCplx *spCart, const double *pdMagn, const double *pdPhase, long lCount);
    virtual void PolarToCart(stSCplx *spCart, const stSCplx *spPolar, long lCount);
    virtual void PolarToCart(stDCplx *spCart, const stDCplx *spPolar, long lCount);
    virtual void PolarToCart(stSCplx *spVect, long lCount);
    virtual void PolarToCart(stDCplx *spVect, long lCount);
    // The complex vector itself may be the destination of these three
    virtual void Magnitude(float *pfMagn, const stSCplx *spCart, long lCount);
    virtual void Magnitude(double *pdMagn, const stDCplx *spCart, long lCount);
    virtual void MagnitudeDB(float *pfMagn, const stSCplx *spCart, long lCount);
    virtual void MagnitudeDB(double *pdMagn, const stDCplx *spCart, long lCount);
    virtual void Phase(float *pfPhase, const stSCplx *spCart, long lCount);
    virtual void Phase(double *pdPhase, const stDCplx *spCart, long lCount);
    virtual void MagnitudePhaseDB(float *pfMagn, float *pfPhase, const stSCplx *spCart, long lCount);
    virtual void MagnitudePhaseDB(double *pdMagn, double *pdPhase, const stDCplx *spCart, long lCount);
