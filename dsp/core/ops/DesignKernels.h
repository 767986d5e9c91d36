// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): the kernels that
// filter designs evaluate point by point. Pure functions of their arguments.

    // sin(pi x) / (pi x); NaN at 0
    static float Sinc(float fX);
    static double Sinc(double dX);
    // sin(x) / x; NaN at 0
    static float SinOverX(float fX);
    static double SinOverX(double dX);
    // Lanczos kernel of width a: 1 at 0, 0 for |x| >= a
    static float Lanczos(float fX, float fA);
    static double Lanczos(double dX, double dA);
    // Gain in dB of the 50/15 us emphasis curve at fFreq Hz, and its inverse
    static float PreEmphasis(float fFreq);
    static double PreEmphasis(double dFreq);
    static float DeEmphasis(float fFreq);
    static double DeEmphasis(double dFreq);
    // Chebyshev function T_n(x) of real order n
    static float Chebyshev(float fOrder, float fX);
    static double Chebyshev(double dOrder, double dX);
    static long double Chebyshev(long double ldOrder, long double ldX);
    // Centred sinc and Lanczos sequences of lCount values
    void SincSequence(double *pdDest, long lCount, double dFreqFactor);
    void LanczosSequence(double *pdDest, long lCount, double dWidth);
