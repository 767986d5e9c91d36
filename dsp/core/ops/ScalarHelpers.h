// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): static helpers for
// powers of two and single complex values. No object state is touched.

    // Smallest i (0..62) with 2^i >= lValue; std::range_error above 2^62.
    static long TwosExp(long lValue);
    // Smallest 2^i (i 0..62) with 2^i >= lValue; std::range_error above 2^62.
    static long ToPowerOfTwo(long lValue);
    // The value with the uBits lowest bits set (-1 for 64); std::range_error above 64.
    static long TwosPower(unsigned int uBits);

    // magnitude = hypot(re, im), phase = atan2(im, re)
    static void CartToPolar(float *pfMagn, float *pfPhase, float fReal, float fImag);
    static void CartToPolar(double *pdMagn, double *pdPhase, double dReal, double dImag);
    static void CartToPolar(float *pfMagn, float *pfPhase, const stSCplx *spCplx);
    static void CartToPolar(double *pdMagn, double *pdPhase, const stDCplx *spCplx);
    static void CartToPolar(stSCplx *spDest, const stSCplx *spSrc);
    static void CartToPolar(stDCplx *spDest, const stDCplx *spSrc);
    static void CartToPolar(stSCplx *spCplx);
    static void CartToPolar(stDCplx *spCplx);
    // re = m cos p, im = m sin p
    static void PolarToCart(float *pfReal, float *pfImag, float fMagn, float fPhase);
    static void PolarToCart(double *pdReal, double *pdImag, double dMagn, double dPhase);
    static void PolarToCart(stSCplx *spDest, float fMagn, float fPhase);
    static void PolarToCart(stDCplx *spDest, double dMagn, double dPhase);
    static void PolarToCart(stSCplx *spDest, const stSCplx *spSrc);
    static void PolarToCart(stDCplx *spDest, const stDCplx *spSrc);
    static void PolarToCart(stSCplx *spCplx);
    static void PolarToCart(stDCplx *spCplx);

    static void CplxAdd(stSCplx *spDest, const stSCplx *spSrc);
    static void CplxAdd(stDCplx *spDest, const stDCplx *spSrc);
    static void CplxAdd(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2);
    static void CplxAdd(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2);
    static void CplxSub(stSCplx *spDest, const stSCplx *spSrc);
    static void CplxSub(stDCplx *spDest, const stDCplx *spSrc);
    static void CplxSub(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2);
    static void CplxSub(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2);
    static void CplxScale(stSCplx *spCplx, float fScale);
    static void CplxScale(stDCplx *spCplx, double dScale);
    // dst = dst * src, dst = a * b (fused parts in the AVX2 tier)
    static void CplxMul(stSCplx *spDest, const stSCplx *spSrc);
    static void CplxMul(stDCplx *spDest, const stDCplx *spSrc);
    static void CplxMul(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2);
    static void CplxMul(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2);
    // dst = dst * conj(src), dst = a * conj(b)
    static void CplxMulConj(stSCplx *spDest, const stSCplx *spSrc);
    static void CplxMulConj(stDCplx *spDest, const stDCplx *spSrc);
    static void CplxMulConj(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2);
    static void CplxMulConj(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2);
    // dst = dst / src, dst = a / b (the plain formula, no scaling)
    static void CplxDiv(stSCplx *spDest, const stSCplx *spSrc);
    static void CplxDiv(stDCplx *spDest, const stDCplx *spSrc);
    static void CplxDiv(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2);
    static void CplxDiv(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2);
    static void CplxExp(stSCplx *spDest, const stSCplx *spSrc);
    static void CplxExp(stDCplx *spDest, const stDCplx *spSrc);
    // (ln |z|, arg z) and (log10 |z|, arg z)
    static void CplxLn(stSCplx *spDest, const stSCplx *spSrc);
    static void CplxLn(stDCplx *spDest, const stDCplx *spSrc);
    static void CplxLog10(stSCplx *spDest, const stSCplx *spSrc);
    static void CplxLog10(stDCplx *spDest, const stDCplx *spSrc);
    // dst = z^w, dst = z^(1/w)
    static void CplxPow(stSCplx *spDest, const stSCplx *spBase, const stSCplx *spExp);
    static void CplxPow(stDCplx *spDest, const stDCplx *spBase, const stDCplx *spExp);
    static void CplxRoot(stSCplx *spDest, const stSCplx *spBase, const stSCplx *spRoot);
    static void CplxRoot(stDCplx *spDest, const stDCplx *spBase, const stDCplx *spRoot);
