// Real FFT in extended precision or beyond for the long cepstra of the
// minimum-phase designs. Values rest in memory as unevaluated pairs of
// doubles (hi + lo), which hold every extended value exactly and load and
// store several times faster than the 80-bit format. From the AVX2 tier on,
// the passes of the larger sizes compute in double-double arithmetic (about
// 104 significant bits) on four transforms at once; otherwise, and for the
// small sizes, the arithmetic is x87 extended (64-bit significand).
//
// Same transform as clTransformS::RealFFT of the package (positive exponent
// forward, an inverse giving n/2 times the input), with the bins of the half
// spectrum in an order of its own; the complex part is a four-step algorithm
// whose column and row transforms fit in cache and run on an OpenMP team for
// the large sizes, in place.
#pragma once

#include "base/Alloc.h"
#include "dsp/core/CpuTier.h"

// A value as the unevaluated sum hi + lo with |lo| at most half a unit of
// hi: Set stores an extended value exactly (lo then has at most 11
// significant bits), Get rounds the pair to extended. Pairs hold the double
// exponent range; the cepstra stay far inside it.
struct stExtended
{
    double dHi;
    double dLo;

    long double Get() const { return static_cast<long double>(dHi) + static_cast<long double>(dLo); }
    void Set(long double ldX)
    {
        const double dH = static_cast<double>(ldX);
        dHi = dH;
        dLo = static_cast<double>(ldX - static_cast<long double>(dH));
    }
};

// What one vector panel call needs: the data, the shape, the thread's scratch
// and planar root tables (four planes each: Re hi, Re lo, Im hi, Im lo).
struct stExtendedPanel
{
    stExtended *pData;
    long lCols, lRows;
    double *pScratch;         // 32 * max(lCols, lRows) + 512 doubles, 64-byte aligned
    const double *pColRoots;  // e^(2 pi i m / lRows), plane stride lColStride
    long lColStride;
    const double *pRowRoots;  // e^(2 pi i m / lCols), plane stride lRowStride
    long lRowStride;
    const double *pLow;       // e^(2 pi i lo / n), plane stride lLowStride
    long lLowStride;
    const double *pHigh;      // e^(2 pi i (hi << iLowBits) / n), plane stride lHighStride
    long lHighStride;
    int iLowBits;
};

// The column and row passes of the four-step transform in double-double
// arithmetic on four transforms at once (TransformExtendedKernels.h).
struct clExtendedPanelKernels
{
    // Columns j1 .. j1 + 3: forward transform and turn, or inverse transform.
    // lRows: forward, the rows from which the input vanishes; inverse, the
    // rows of the result that are wanted (lRows of the shape for all).
    void (*Column)(const stExtendedPanel *pArgs, long j1, bool bInverse, long lRows);
    // Rows k2 .. k2 + 3: forward transform, or inverse transform and turn.
    void (*Row)(const stExtendedPanel *pArgs, long k2, bool bInverse);
    // The real-FFT pair step on rows k2 and lRows - k2, 0 < k2 < lRows / 2.
    void (*Real)(const stExtendedPanel *pArgs, long k2, bool bInverse);
};

// The AVX2 + FMA copy (TransformExtendedAVX2.tier.cpp).
extern const clExtendedPanelKernels g_ExtendedPanelsAVX2;

class clTransformExtended
{
public:
    clTransformExtended();
    ~clTransformExtended();
    clTransformExtended(const clTransformExtended &) = delete;
    clTransformExtended &operator=(const clTransformExtended &) = delete;

    // Real transforms of lSize values, a power of two >= 4 (std::range_error
    // "clTransformExtended::Initialize(): lSize not a power of two >= 4"
    // otherwise). Builds the tables and the data buffer, which is zero. From
    // the AVX2 tier on, the column and row passes of the larger sizes run in
    // double-double vector arithmetic (more precise than extended); below it,
    // or with eTier below AVX2, everything runs on the x87 unit.
    void Initialize(long lSize, eDSPTier eTier = dsp_active_tier());
    // Whether the vector passes serve this size.
    bool UsesVectorPasses() const { return pPanels != nullptr; }
    long GetSize() const { return lSize; }

    // The data buffer, lSize values: the time signal before Forward and after
    // Inverse, the half spectrum after Forward and before Inverse as
    // lSize/2 points (pairs of values, real part first): point 0 holds the
    // DC and Nyquist values (both real), point BinPlace(k) the bin k,
    // 1 <= k < lSize/2. The bins are in an order of the transform's own,
    // which spares it a transposition of the data.
    stExtended *Data() { return pData; }
    long BinPlace(long k) const;

    // X(k) = sum x(j) e^(+2 pi i jk/n), in place on Data().
    void Forward(long lNonZero = -1);
    // The inverse of Forward times n/2, in place on Data().
    void Inverse(long lKeep = -1);
    // The same for a team the caller runs: every thread of an enclosing
    // parallel region of GetThreads() threads calls them (a caller chains
    // transforms and its own per-bin loops in one region); all threads have
    // finished when they return.
    // Hints that spare work without changing a bit of what is wanted (all
    // four entries): lNonZero, the values of Data() from which the input is
    // zero; lKeep, the values of the result that are wanted (the others are
    // left undefined). Negative or beyond the size: no hint.
    void ForwardShared(long lNonZero = -1);
    void InverseShared(long lKeep = -1);
    int GetThreads() const { return iThreads; }

private:
    template <bool bInverse>
    void ColumnPass(long lRowsUsed);
    // Rows of the four-step shape that hold the first lValues values.
    long RowsFor(long lValues) const;
    template <bool bInverse>
    void RowPass();
    template <bool bInverse>
    void RealStep();
    // e^(2 pi i m / lSize) for 0 <= m < lSize, as a product of two table roots;
    // RootDD in double-double (two pairs of doubles at pRe and pIm).
    void Root(long m, long double &ldRe, long double &ldIm) const;
    void RootDD(long m, void *pRe, void *pIm) const;

    long lSize;     // reals
    long lPoints;   // complex points, lSize / 2
    long lCols;     // four-step shape: lPoints = lCols * lRows, point j1 + lCols j2
    long lRows;
    int iLowBits;   // Root(): m = (hi << iLowBits) + lo
    int iThreads;   // team size of the passes (1 below the parallel size)
    long lScratch;  // values of scratch a thread
    stExtended *pData;
    stExtended *pScratch;    // iThreads * lScratch values
    stExtended *pRootLow;    // e^(2 pi i lo / lSize), interleaved Re/Im
    stExtended *pRootHigh;   // e^(2 pi i (hi << iLowBits) / lSize)
    stExtended *pColRoots;   // e^(2 pi i m / lRows), m < 3 lRows / 4
    stExtended *pRowRoots;   // e^(2 pi i m / lCols), m < 3 lCols / 4
    const clExtendedPanelKernels *pPanels;   // vector passes, or nullptr
    stExtendedPanel Panel;                   // their tables (pScratch per thread)
    clDSPAlloc DataBuf;
    clDSPAlloc TableBuf;
};
