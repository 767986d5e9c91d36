// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): the window
// generators behind the filter designs. Each fills (destination, N, parameter)
// and writes nothing for N <= 0.

    // Periodic cosine sums: w[i] = sum_k (-1)^k a[k] cos(2 pi k i / N).
    virtual void WinCosineSum(float *pfDest, long lCount, const float *pfCoeffs, long lCoeffs);
    virtual void WinCosineSum(double *pdDest, long lCount, const double *pdCoeffs, long lCoeffs);
    virtual void WinHamming(float *pfDest, long lCount);
    virtual void WinHamming(double *pdDest, long lCount);
    virtual void WinHann(float *pfDest, long lCount);
    virtual void WinHann(double *pdDest, long lCount);
    // Periodic Kaiser window I0(beta sqrt(1 - (1 - 2i/N)^2)) / I0(beta); float
    // windows are computed in double, double windows in 80-bit extended.
    virtual void WinKaiser(float *pfDest, long lCount, float fBeta);
    virtual void WinKaiser(double *pdDest, long lCount, double dBeta);
    // Kaiser-Bessel-derived window from the cumulative sums of a Kaiser window
    // of N/2 + 1 points; an odd N leaves its last element 0.
    virtual void WinKaiserBesselDerived(float *pfDest, long lCount, float fBeta);
    virtual void WinKaiserBesselDerived(double *pdDest, long lCount, double dBeta);
    // Kaiser window given by alpha (beta = pi alpha), centred at N/2.
    virtual void WinKaiserBessel(float *pfDest, long lCount, float fAlpha);
    virtual void WinKaiserBessel(double *pdDest, long lCount, double dAlpha);
    // Tapered cosine: the ratio r of the length in two raised-cosine tapers,
    // ones between; r is clamped into [0, 1].
    virtual void WinTukey(float *pfDest, long lCount, float fRatio);
    virtual void WinTukey(double *pdDest, long lCount, double dRatio);
    // Dolph-Chebyshev window, sidelobes at the linear ratio r below the main
    // lobe, symmetric about (N - 1)/2, peak 1.
    virtual void WinDolphChebyshev(float *pfDest, long lCount, float fRatio);
    virtual void WinDolphChebyshev(double *pdDest, long lCount, double dRatio);
    // Gaussian exp(-x^2/2), x = (i - c) / (c sigma), c = (N - 1)/2 in integers.
    virtual void WinGaussian(float *pfDest, long lCount, float fSigma);
    virtual void WinGaussian(double *pdDest, long lCount, double dSigma);
