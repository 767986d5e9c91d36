// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): the sine oscillator
// (phase kept in fOscPhase / dOscPhase; f normalised to Nyquist, so the phase
// advances f · pi a sample) and the re-blocking copy (positions kept in
// lReBufferSrcPos / lReBufferDstPos, shared by both precisions).

    // The next sample, sin(phase − pi), then the phase advances
    virtual float Oscillator(float fFreq);
    virtual double Oscillator(double dFreq);
    virtual void Oscillator(float *pfDest, long lCount, float fFreq);
    virtual void Oscillator(double *pdDest, long lCount, double dFreq);
    // Copies from source blocks of lSrcCount into destination blocks of
    // lDestCount: 0 destination not full (next source block), 1 both done,
    // 2 destination full with source left (new destination, same source)
    virtual int ReBuffer(float *pfDest, const float *pfSrc, long lDestCount, long lSrcCount);
    virtual int ReBuffer(double *pdDest, const double *pdSrc, long lDestCount, long lSrcCount);
