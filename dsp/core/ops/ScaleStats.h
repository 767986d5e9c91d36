// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): scaling onto a
// range, zero truncation, mean and deviation, sum and square. The scalings
// and the truncation are built on MinMax, MulAdd, FirstNonZero, LastNonZero,
// Move and Copy of the same object, called through its virtual table.

    // x[i] k + c mapping [min, max] onto [-1, 1]; equal extremes give NaN
    virtual void ScaleBipolar(float *pfVect, long lCount);
    virtual void ScaleBipolar(double *pdVect, long lCount);
    virtual void ScaleBipolar(float *pfDest, const float *pfSrc, long lCount);
    virtual void ScaleBipolar(double *pdDest, const double *pdSrc, long lCount);
    // x[i] k + c mapping [min, max] onto [0, 1]
    virtual void ScaleUnipolar(float *pfVect, long lCount);
    virtual void ScaleUnipolar(double *pdVect, long lCount);
    virtual void ScaleUnipolar(float *pfDest, const float *pfSrc, long lCount);
    virtual void ScaleUnipolar(double *pdDest, const double *pdSrc, long lCount);
    // Drops leading and trailing elements of magnitude <= epsilon (and NaNs)
    // and returns the kept length; the kept stretch starts at index 0 of the
    // result (the source-to-destination forms need disjoint vectors)
    virtual long TruncateZeros(float *pfVect, long lCount);
    virtual long TruncateZeros(double *pdVect, long lCount);
    virtual long TruncateZeros(float *pfDest, const float *pfSrc, long lCount);
    virtual long TruncateZeros(double *pdDest, const double *pdSrc, long lCount);
    // Population standard deviation (divisor n) and mean; NaN for n = 0
    virtual void MeanStdDev(float *pfStdDev, float *pfMean, const float *pfSrc, long lCount);
    virtual void MeanStdDev(double *pdStdDev, double *pdMean, const double *pdSrc, long lCount);
    // Σ x[i], 0 for a count of 0 or less
    virtual float Sum(const float *pfSrc, long lCount);
    virtual double Sum(const double *pdSrc, long lCount);
    // x[i] = x[i]^2, dst[i] = src[i]^2 (any placement: one ascending pass)
    virtual void Square(float *pfVect, long lCount);
    virtual void Square(double *pdVect, long lCount);
    virtual void Square(float *pfDest, const float *pfSrc, long lCount);
    virtual void Square(double *pdDest, const double *pdSrc, long lCount);
