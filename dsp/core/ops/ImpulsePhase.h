// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): impulse phase
// conversion. Gives an impulse response of lCount samples the same magnitude
// response with minimum phase (fPhase 0), linear phase (1) or a linear mix,
// by the real cepstrum on an FFT 32 to 64 times longer. Borrows the object's
// transform set-up and puts it back on every exit. Throws std::runtime_error
// when the converted impulse has no centre or no flat step to cut at.

    virtual void ImpulsePhase(float *pfDest, const float *pfSrc, long lCount, float fPhase);
    virtual void ImpulsePhase(double *pdDest, const double *pdSrc, long lCount, double dPhase);

protected:
    // Keeps the transform set-up across ImpulsePhase and restores it.
    class clTransformKeeper;

public:
