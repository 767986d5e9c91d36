// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): the object's FIR
// filter: set-up, designs, coefficients and filtering. The filter works in the
// precision of its last set-up; filtering or replacing coefficients in the
// other precision, or with no filter set up, throws std::range_error.

    // Sets up a filter of lTaps coefficients (null: sized, not written).
    virtual void FIRInitialize(const float *pfCoeffs, long lTaps);
    virtual void FIRInitialize(const double *pdCoeffs, long lTaps);
    // History and decimation phase back to zero; coefficients kept.
    virtual void FIRReset();
    // Windowed-sinc lowpass (negative cutoff: highpass); cutoff as a fraction
    // of Nyquist; bWindow selects Kaiser-Bessel alpha 7 at every length.
    virtual void FIRDesign(long lTaps, float fCutoff, bool bWindow);
    virtual void FIRDesign(long lTaps, double dCutoff, bool bWindow);
    // The prototype of FIRDesign with its phase blended between minimum (0)
    // and linear (1) by the cepstral method.
    virtual void FIRDesignMinimumPhase(long lTaps, float fCutoff, bool bWindow, float fBlend);
    virtual void FIRDesignMinimumPhase(long lTaps, double dCutoff, bool bWindow, double dBlend);
    // 50/15 us emphasis curves by frequency sampling, Kaiser-windowed.
    virtual void FIRDesignPreEmphasis(long lTaps, float fSampleRate);
    virtual void FIRDesignPreEmphasis(long lTaps, double dSampleRate);
    virtual void FIRDesignDeEmphasis(long lTaps, float fSampleRate);
    virtual void FIRDesignDeEmphasis(long lTaps, double dSampleRate);
    // Lanczos kernel of lLobes zero crossings a side, lFactor taps per unit,
    // 2 * lLobes * lFactor + 1 taps. Both forms take two counts, so the
    // element type is chosen by name (or by FIRDesignLanczos<T>).
    virtual void FIRDesignLanczosFloat(long lLobes, long lFactor);
    virtual void FIRDesignLanczosDouble(long lLobes, long lFactor);
    template <typename T>
    void FIRDesignLanczos(long lLobes, long lFactor)
    {
        static_assert(sizeof(T) == sizeof(float) || sizeof(T) == sizeof(double));
        if constexpr (sizeof(T) == sizeof(float))
            FIRDesignLanczosFloat(lLobes, lFactor);
        else
            FIRDesignLanczosDouble(lLobes, lFactor);
    }
    // A bool and a floating-point value convert into each other silently:
    // the (taps, window, cutoff) order of older callers must not compile.
    void FIRDesign(long, bool, double) = delete;
    void FIRDesignMinimumPhase(long, bool, double, double) = delete;
    // Replaces the coefficients (same count); history kept.
    virtual void FIRSetCoeffs(const float *pfCoeffs);
    virtual void FIRSetCoeffs(const double *pdCoeffs);
    virtual long FIRGetCoeffCount();
    // Copies the coefficients (natural order, the set-up's precision).
    virtual long FIRGetCoeffs(clDSPAlloc &Dest);
    // Filtering, the history carried between calls.
    virtual void FIRFilter(float *pfData, long lCount);
    virtual void FIRFilter(double *pdData, long lCount);
    virtual void FIRFilter(float *pfDest, const float *pfSrc, long lCount);
    virtual void FIRFilter(double *pdDest, const double *pdSrc, long lCount);
    // One sample with the caller's lFIRTaps coefficients (natural order).
    virtual float FIRFilterSample(const float *pfCoeffs, float fSample);
    virtual double FIRFilterSample(const double *pdCoeffs, double dSample);
    virtual float FIRFilterSample(float fSample);
    virtual double FIRFilterSample(double dSample);
    // Every input enters the history; an output is made for every lFactor-th
    // input of the stream. Returns the outputs written.
    virtual long FIRDecimate(float *pfData, long lFactor, long lCount);
    virtual long FIRDecimate(double *pdData, long lFactor, long lCount);
    virtual long FIRDecimate(float *pfDest, const float *pfSrc, long lFactor, long lCount);
    virtual long FIRDecimate(double *pdDest, const double *pdSrc, long lFactor, long lCount);
    virtual void FIRUninitialize();
    // Unwindowed responses of the emphasis curves (N taps at fs).
    void PreEmphasisResponse(double *pdDest, long lCount, double dSampleRate);
    void DeEmphasisResponse(double *pdDest, long lCount, double dSampleRate);
