// The extended-precision transform object with its own buffers.
#include "dsp/fft/Transform.h"

#include <stdexcept>

namespace
{

// Smallest e >= 0 with 2^e >= n.
long TwosExp(long n)
{
    long e = 0;
    while ((1L << e) < n)
    {
        // The largest shift tried is 62, as 1L << 63 would overflow a signed 64-bit long.
        if (++e > 62)
            throw std::range_error("clDSPOp::TwosExp(): overflow");
    }
    return e;
}

}  // namespace

clTransformST<long double>::clTransformST()
    : lFFTSize(0), lpIndexTable(nullptr), ldScale(0), ldpTrigTable(nullptr), ldpWork(nullptr), bReal(true)
{
}

clTransformST<long double>::~clTransformST() = default;

// Drops the old buffers and zeroes lFFTSize before checking the size; lFFTSize is set again only
// once all three buffers are allocated.
void clTransformST<long double>::FFTInitialize(long lSize, bool bRealMode)
{
    IndexBuf.Free();
    TrigBuf.Free();
    DataBuf.Free();
    lpIndexTable = nullptr;
    ldpTrigTable = nullptr;
    ldpWork = nullptr;
    lFFTSize = 0;
    CheckTransformSize(lSize, "clTransformST::FFTInitialize", "lSize");
    long e = TwosExp(bRealMode ? lSize / 2 : lSize);
    // Two leading entries hold the table sizes; the bit-reversal table follows. Real lSize 4096
    // means 2048 points, e = 11, 2 + 32 = 34 entries.
    long lIndexCount = 2 + (1L << (e / 2));
    long lWork = bRealMode ? lSize : 2 * lSize;
    long lTrig = lSize / 2;   // twiddles (and cosine part) of either mode
    lpIndexTable = static_cast<long *>(IndexBuf.SetSize(lIndexCount * static_cast<long>(sizeof(long)), 64UL));
    ldpTrigTable = static_cast<long double *>(TrigBuf.SetSize(lTrig * static_cast<long>(sizeof(long double)), 64UL));
    ldpWork = static_cast<long double *>(DataBuf.SetSize(lWork * static_cast<long>(sizeof(long double)), 64UL));
    DataBuf.Zero();
    lFFTSize = lSize;
    bReal = bRealMode;
    // A real round trip multiplies by lSize/2: for lSize 2, (3, 1) becomes (4, 2), then (3, 1)
    // again, and the scale is 1.
    ldScale = (bRealMode ? 2.0L : 1.0L) / static_cast<long double>(lSize);
    // Zero counts make the first transform build its tables.
    lpIndexTable[0] = 0;
    lpIndexTable[1] = 0;
    // Running on the zeroed buffer fills the tables now and leaves the data zero.
    Transform(1);
}

void clTransformST<long double>::Transform(long lDir)
{
    if (bReal)
        RealFFT(lFFTSize, lDir, ldpWork, lpIndexTable, ldpTrigTable);
    else
        ComplexFFT(2 * lFFTSize, lDir, ldpWork, lpIndexTable, ldpTrigTable);
}
