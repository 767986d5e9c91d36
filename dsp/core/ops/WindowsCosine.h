// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): cosine-sum,
// flat-top, triangular, Blackman and exponential windows and the cosine
// tapers. A generator overwrites elements 0 … lCount − 1 and never reads them;
// counts of 0 or less write nothing. Float forms compute in single precision
// with fPi, double forms in double precision with dPi.

    // Triangle, zero at both ends (denominator N − 1)
    virtual void WinBartlett(float *pfVect, long lCount);
    virtual void WinBartlett(double *pdVect, long lCount);
    // Three-term Blackman, periodic (denominator N)
    virtual void WinBlackman(float *pfVect, long lCount);
    virtual void WinBlackman(double *pdVect, long lCount);
    // Generalized Blackman; alpha 0 picks the alpha that zeroes elements 1 and N − 2
    virtual void WinBlackmanGeneralized(float *pfVect, long lCount, float fAlpha);
    virtual void WinBlackmanGeneralized(double *pdVect, long lCount, double dAlpha);
    // Four-term cosine sums, symmetric
    virtual void WinNuttall(float *pfVect, long lCount);
    virtual void WinNuttall(double *pdVect, long lCount);
    virtual void WinBlackmanHarris(float *pfVect, long lCount);
    virtual void WinBlackmanHarris(double *pdVect, long lCount);
    virtual void WinBlackmanNuttall(float *pfVect, long lCount);
    virtual void WinBlackmanNuttall(double *pdVect, long lCount);
    // Tapered cosine with flanks taking the fraction fRatio of the length
    virtual void WinCosTaper(float *pfVect, long lCount, float fRatio);
    virtual void WinCosTaper(double *pdVect, long lCount, double dRatio);
    // Rising and falling half-cosine over the outer tenth at each end of data
    virtual void CosTaper(float *pfVect, long lCount);
    virtual void CosTaper(double *pdVect, long lCount);
    virtual void CosTaper(float *pfDest, const float *pfSrc, long lCount);
    virtual void CosTaper(double *pdDest, const double *pdSrc, long lCount);
    // Three-term Blackman, symmetric (denominator N − 1)
    virtual void WinBlackmanSymmetric(float *pfVect, long lCount);
    virtual void WinBlackmanSymmetric(double *pdVect, long lCount);
    // Exponential rising from 0 at both ends towards fPeak
    virtual void WinExponential(float *pfVect, long lCount, float fPeak);
    virtual void WinExponential(double *pdVect, long lCount, double dPeak);
    // Flat-top windows; the HFT windows can scale their largest value to 1
    virtual void WinFlatTopFTNI(float *pfVect, long lCount);
    virtual void WinFlatTopFTNI(double *pdVect, long lCount);
    virtual void WinFlatTopFTSRS(float *pfVect, long lCount);
    virtual void WinFlatTopFTSRS(double *pdVect, long lCount);
    virtual void WinFlatTopHFT144D(float *pfVect, long lCount, bool bNormalize);
    virtual void WinFlatTopHFT144D(double *pdVect, long lCount, bool bNormalize);
    virtual void WinFlatTopHFT169D(float *pfVect, long lCount, bool bNormalize);
    virtual void WinFlatTopHFT169D(double *pdVect, long lCount, bool bNormalize);
    virtual void WinFlatTopHFT196D(float *pfVect, long lCount, bool bNormalize);
    virtual void WinFlatTopHFT196D(double *pdVect, long lCount, bool bNormalize);
    virtual void WinFlatTopHFT223D(float *pfVect, long lCount, bool bNormalize);
    virtual void WinFlatTopHFT223D(double *pdVect, long lCount, bool bNormalize);
    virtual void WinFlatTopHFT248D(float *pfVect, long lCount, bool bNormalize);
    virtual void WinFlatTopHFT248D(double *pdVect, long lCount, bool bNormalize);
