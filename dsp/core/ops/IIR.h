// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): the object's IIR
// filter, one general filter (direct form I) or one biquad section. Filtering
// with another kind or precision than the last set-up throws std::range_error.

    // coeffs: b0 .. bN then a0 .. aN; y = a0 (sum b x - sum_{j>=1} a_j y).
    virtual void IIRInitialize(const float *pfCoeffs, long lOrder);
    virtual void IIRInitialize(const double *pdCoeffs, long lOrder);
    // coeffs: c0 .. c4, y = c0 x0 + c1 x1 + c2 x2 + c3 y1 + c4 y2.
    virtual void IIRInitializeBiquad(const float *pfCoeffs);
    virtual void IIRInitializeBiquad(const double *pdCoeffs);
    virtual void IIRFilter(float *pfData, long lCount);
    virtual void IIRFilter(double *pdData, long lCount);
    virtual void IIRFilter(float *pfDest, const float *pfSrc, long lCount);
    virtual void IIRFilter(double *pdDest, const double *pdSrc, long lCount);
    virtual float IIRFilter(float fSample);
    virtual double IIRFilter(double dSample);
    // Float samples through the double filter (state kept in double).
    virtual void IIRFilterDoubleState(float *pfData, long lCount);
    virtual void IIRFilterDoubleState(float *pfDest, const float *pfSrc, long lCount);
    virtual float IIRFilterDoubleState(float fSample);
    virtual void IIRFilterBiquad(float *pfData, long lCount);
    virtual void IIRFilterBiquad(double *pdData, long lCount);
    virtual void IIRFilterBiquad(float *pfDest, const float *pfSrc, long lCount);
    virtual void IIRFilterBiquad(double *pdDest, const double *pdSrc, long lCount);
    virtual void IIRReset();
    virtual void IIRUninitialize();
