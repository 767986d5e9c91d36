// Extended-precision real FFT over double-pair storage: four-step complex
// transform in place (column transforms and twiddles, then row transforms,
// which leave the bins in the transform's own order) plus the real-FFT pair
// step; the x87 passes live here, the vector passes in
// TransformExtendedKernels.h.
#include "dsp/fft/TransformExtended.h"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "dsp/fft/Transform.h"

// Paired double stores of an extended value must stay two plain stores: the
// vectoriser would merge them through a stack slot, which stalls the x87 code.
#pragma GCC optimize("no-tree-slp-vectorize")

namespace
{

typedef long double ld;

// Complex sizes up to this run as one in-cache transform on the calling
// thread; larger ones take the four-step path.
constexpr long kDirectMax = 4096;
// Complex sizes from which the passes run on an OpenMP team.
constexpr long kParallelMin = 16384;
// Largest team: the scratch is half a megabyte a thread for the largest
// conversions, and a transform has only a few hundred panels to share.
constexpr int kMaxThreads = 64;
// Transforms interleaved in one scratch panel: four points of 32 bytes are
// two cache lines per row touched.
constexpr long kPanel = 4;

constexpr ld kPiQuarter = 0.785398163397448309615660845819875721L;

// e^(2 pi i m / lOrder), lOrder a power of two >= 1: the angle is reduced to
// the first octant exactly, so every root is as accurate as one sine and one
// cosine of a small argument.
void UnitRoot(long m, long lOrder, ld &ldRe, ld &ldIm)
{
    m &= lOrder - 1;
    if (lOrder < 8)
    {
        // Multiples of a quarter turn (or half turn) only.
        const long lQuarter = (m * 4) / lOrder;
        const ld adRe[4] = {1, 0, -1, 0}, adIm[4] = {0, 1, 0, -1};
        ldRe = adRe[lQuarter];
        ldIm = adIm[lQuarter];
        return;
    }
    const long lOctant = lOrder / 8;
    // m = q * (lOrder / 4) + r, 0 <= r < lOrder / 4.
    const long q = m / (2 * lOctant), r = m % (2 * lOctant);
    ld c, s;
    if (r <= lOctant)
    {
        const ld a = kPiQuarter * static_cast<ld>(r) / static_cast<ld>(lOctant);
        c = std::cos(a);
        s = std::sin(a);
    }
    else
    {
        const ld a = kPiQuarter * static_cast<ld>(2 * lOctant - r) / static_cast<ld>(lOctant);
        c = std::sin(a);
        s = std::cos(a);
    }
    // Rotate by q quarter turns.
    switch (q)
    {
        case 0:
            ldRe = c, ldIm = s;
            break;
        case 1:
            ldRe = -s, ldIm = c;
            break;
        case 2:
            ldRe = -c, ldIm = -s;
            break;
        default:
            ldRe = s, ldIm = -c;
            break;
    }
}

// Scalar double-double arithmetic for the roots of the vector passes, whose
// own precision is far beyond extended: roots rounded to extended would cap
// the transform at the extended level. Exact products by Dekker's splitting,
// so that no fused operation is needed.
struct stDD
{
    double h, l;
};

inline stDD QuickTwoSum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

inline stDD TwoSum(double a, double b)
{
    const double s = a + b, bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

inline stDD TwoProd(double a, double b)
{
    const double ca = 134217729.0 * a, ah = ca - (ca - a), al = a - ah;
    const double cb = 134217729.0 * b, bh = cb - (cb - b), bl = b - bh;
    const double p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline stDD Add(stDD a, stDD b)
{
    stDD s = TwoSum(a.h, b.h);
    const stDD t = TwoSum(a.l, b.l);
    s = QuickTwoSum(s.h, s.l + t.h);
    return QuickTwoSum(s.h, s.l + t.l);
}

inline stDD Mul(stDD a, stDD b)
{
    const stDD p = TwoProd(a.h, b.h);
    return QuickTwoSum(p.h, p.l + (a.h * b.l + a.l * b.h));
}

inline stDD Div(stDD a, double d)
{
    const double q1 = a.h / d;
    const stDD p = TwoProd(q1, d);
    const double q2 = (((a.h - p.h) - p.l) + a.l) / d;
    return QuickTwoSum(q1, q2);
}

// sin x = x P(x^2), cos x = Q(x^2) with the Taylor coefficients (-1)^k/(2k+1)!
// and (-1)^k/(2k)!; 15 terms reach 2^-106 for |x| <= pi/4.
struct stSeries
{
    stDD aSin[15], aCos[15];
    stSeries()
    {
        stDD f{1.0, 0.0};
        for (int k = 0; k < 15; k++)
        {
            if (k > 0)
                f = Div(f, static_cast<double>(2 * k - 1) * static_cast<double>(2 * k));
            aCos[k] = k % 2 ? stDD{-f.h, -f.l} : f;
            const stDD g = Div(f, static_cast<double>(2 * k + 1));
            aSin[k] = k % 2 ? stDD{-g.h, -g.l} : g;
        }
    }
};

// e^(2 pi i m / lOrder) in double-double, reduced to the first octant as
// UnitRoot does.
void UnitRootDD(long m, long lOrder, stDD &Re, stDD &Im)
{
    static const stSeries Series;
    m &= lOrder - 1;
    if (lOrder < 8)
    {
        ld re, im;
        UnitRoot(m, lOrder, re, im);
        Re = {static_cast<double>(re), 0.0};
        Im = {static_cast<double>(im), 0.0};
        return;
    }
    const long lOctant = lOrder / 8;
    const long q = m / (2 * lOctant), r = m % (2 * lOctant);
    const long t = r <= lOctant ? r : 2 * lOctant - r;
    // pi/4 * t / lOctant; the quotient is an exact binary fraction.
    const stDD a = Mul(stDD{0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
                       stDD{static_cast<double>(t) / static_cast<double>(lOctant), 0.0});
    const stDD a2 = Mul(a, a);
    stDD ps = Series.aSin[14], pc = Series.aCos[14];
    for (int k = 13; k >= 0; k--)
    {
        ps = Add(Mul(ps, a2), Series.aSin[k]);
        pc = Add(Mul(pc, a2), Series.aCos[k]);
    }
    stDD c = pc, s = Mul(a, ps);
    if (r > lOctant)
        std::swap(c, s);
    auto Neg = [](stDD x) { return stDD{-x.h, -x.l}; };
    switch (q)
    {
        case 0:
            Re = c, Im = s;
            break;
        case 1:
            Re = Neg(s), Im = c;
            break;
        case 2:
            Re = Neg(c), Im = Neg(s);
            break;
        default:
            Re = s, Im = Neg(c);
            break;
    }
}

// lCount roots e^(2 pi i m lStep / lOrder), m < lCount; in double-double when
// bDouble, else from the extended sine and cosine.
void FillRoots(stExtended *p, long lCount, long lStep, long lOrder, bool bDouble)
{
    for (long m = 0; m < lCount; m++)
    {
        if (bDouble)
        {
            stDD re, im;
            UnitRootDD(m * lStep, lOrder, re, im);
            p[2 * m] = stExtended{re.h, re.l};
            p[2 * m + 1] = stExtended{im.h, im.l};
        }
        else
        {
            ld re, im;
            UnitRoot(m * lStep, lOrder, re, im);
            p[2 * m].Set(re);
            p[2 * m + 1].Set(im);
        }
    }
}

inline ld Re(const stExtended *p, long k) { return p[2 * k].Get(); }
inline ld Im(const stExtended *p, long k) { return p[2 * k + 1].Get(); }
inline void Put(stExtended *p, long k, ld re, ld im)
{
    p[2 * k].Set(re);
    p[2 * k + 1].Set(im);
}

// One radix-4 Stockham stage over s interleaved sequences of n points each
// (point q + s j of x is point j of sequence q): sequence q's quarter r, turned
// by w^(r p), goes to point q + s (4p + r) of y. roots[m] = e^(2 pi i m/M) with
// M = n f; the exponent's sign is - when bInverse.
template <bool bInverse>
void Radix4Stage(long n, long s, const stExtended *x, stExtended *y, const stExtended *roots, long f)
{
    const long n1 = n / 4;
    for (long p = 0; p < n1; p++)
    {
        const stExtended *xa = x + 2 * s * p;
        const stExtended *xb = xa + 2 * s * n1;
        const stExtended *xc = xb + 2 * s * n1;
        const stExtended *xd = xc + 2 * s * n1;
        stExtended *y0 = y + 2 * s * 4 * p;
        stExtended *y1 = y0 + 2 * s;
        stExtended *y2 = y1 + 2 * s;
        stExtended *y3 = y2 + 2 * s;
        if (p == 0)
        {
            for (long q = 0; q < s; q++)
            {
                const ld apcr = Re(xa, q) + Re(xc, q), apci = Im(xa, q) + Im(xc, q);
                const ld bpdr = Re(xb, q) + Re(xd, q), bpdi = Im(xb, q) + Im(xd, q);
                Put(y0, q, apcr + bpdr, apci + bpdi);
                Put(y2, q, apcr - bpdr, apci - bpdi);
                const ld amcr = Re(xa, q) - Re(xc, q), amci = Im(xa, q) - Im(xc, q);
                ld bmdr = Re(xb, q) - Re(xd, q), bmdi = Im(xb, q) - Im(xd, q);
                if constexpr (bInverse)
                    bmdr = -bmdr, bmdi = -bmdi;
                // (a - c) + i (b - d) and (a - c) - i (b - d) for the + sign.
                Put(y1, q, amcr - bmdi, amci + bmdr);
                Put(y3, q, amcr + bmdi, amci - bmdr);
            }
            continue;
        }
        const long m1 = p * f;
        for (long q = 0; q < s; q++)
        {
            const ld apcr = Re(xa, q) + Re(xc, q), apci = Im(xa, q) + Im(xc, q);
            const ld bpdr = Re(xb, q) + Re(xd, q), bpdi = Im(xb, q) + Im(xd, q);
            Put(y0, q, apcr + bpdr, apci + bpdi);
            {
                const ld tr = apcr - bpdr, ti = apci - bpdi;
                const ld wr = Re(roots, 2 * m1);
                const ld wi = bInverse ? -Im(roots, 2 * m1) : Im(roots, 2 * m1);
                Put(y2, q, wr * tr - wi * ti, wr * ti + wi * tr);
            }
            const ld amcr = Re(xa, q) - Re(xc, q), amci = Im(xa, q) - Im(xc, q);
            ld bmdr = Re(xb, q) - Re(xd, q), bmdi = Im(xb, q) - Im(xd, q);
            if constexpr (bInverse)
                bmdr = -bmdr, bmdi = -bmdi;
            {
                const ld tr = amcr - bmdi, ti = amci + bmdr;
                const ld wr = Re(roots, m1);
                const ld wi = bInverse ? -Im(roots, m1) : Im(roots, m1);
                Put(y1, q, wr * tr - wi * ti, wr * ti + wi * tr);
            }
            {
                const ld tr = amcr + bmdi, ti = amci - bmdr;
                const ld wr = Re(roots, 3 * m1);
                const ld wi = bInverse ? -Im(roots, 3 * m1) : Im(roots, 3 * m1);
                Put(y3, q, wr * tr - wi * ti, wr * ti + wi * tr);
            }
        }
    }
}

// The closing radix-2 stage of an odd power of two: n = 2, no factors.
void Radix2Stage(long s, const stExtended *x, stExtended *y)
{
    for (long q = 0; q < s; q++)
    {
        const ld ar = Re(x, q), ai = Im(x, q), br = Re(x, q + s), bi = Im(x, q + s);
        Put(y, q, ar + br, ai + bi);
        Put(y, q + s, ar - br, ai - bi);
    }
}

// s interleaved transforms of M points (natural order in and out) between
// the scratch buffers x and y; returns the one holding the result.
template <bool bInverse>
stExtended *Stockham(long M, long s, stExtended *x, stExtended *y, const stExtended *roots)
{
    long n = M;
    while (n >= 4)
    {
        Radix4Stage<bInverse>(n, s, x, y, roots, M / n);
        std::swap(x, y);
        n /= 4;
        s *= 4;
    }
    if (n == 2)
    {
        Radix2Stage(s, x, y);
        std::swap(x, y);
    }
    return x;
}

// Fresh pages cost a fault each on first touch, which for the 64 MB of the
// largest conversion outweighs a transform; in 2 MB pages the faults almost
// vanish. Only advice: where the kernel has no such pages nothing changes.
constexpr long kHugePage = 2L << 20;

void AdviseHugePages(void *p, long lBytes)
{
    if (lBytes >= kHugePage)
        (void)madvise(p, static_cast<size_t>(lBytes), MADV_HUGEPAGE);
}


}  // namespace

clTransformExtended::clTransformExtended()
    : lSize(0), lPoints(0), lCols(0), lRows(0), iLowBits(0), iThreads(1), lScratch(0), pData(nullptr),
      pScratch(nullptr), pRootLow(nullptr), pRootHigh(nullptr), pColRoots(nullptr), pRowRoots(nullptr),
      pPanels(nullptr), Panel()
{
}

clTransformExtended::~clTransformExtended() = default;

namespace
{

// The AoS table p of lCount roots as four planes of lCount doubles.
void ToPlanes(const stExtended *p, long lCount, double *d)
{
    for (long m = 0; m < lCount; m++)
    {
        d[m] = p[2 * m].dHi;
        d[lCount + m] = p[2 * m].dLo;
        d[2 * lCount + m] = p[2 * m + 1].dHi;
        d[3 * lCount + m] = p[2 * m + 1].dLo;
    }
}

}  // namespace

void clTransformExtended::Initialize(long lNewSize, eDSPTier eTier)
{
    if (lNewSize < 4 || (lNewSize & (lNewSize - 1)) != 0)
        throw std::range_error("clTransformExtended::Initialize(): lSize not a power of two >= 4");
    lSize = 0;
    pData = nullptr;
    pPanels = nullptr;
    const long lN = lNewSize / 2;
    const long L = clTransformS::Log2Ceil(lN);
    long lNewCols = lN, lNewRows = 1;
    if (lN > kDirectMax)
    {
        lNewCols = 1L << ((L + 1) / 2);
        lNewRows = 1L << (L / 2);
    }
    const bool bVector = lNewRows > 1 && eTier >= eDSPTier::AVX2 && dsp_tier_executable(eDSPTier::AVX2);
    const int iNewThreads = lN >= kParallelMin ? std::clamp(omp_get_max_threads(), 1, kMaxThreads) : 1;
    const int iBits = static_cast<int>((clTransformS::Log2Ceil(lNewSize) + 1) / 2);
    const long lLow = 1L << iBits, lHigh = lNewSize >> iBits;
    const long lColRoots = std::max(1L, 3 * lNewRows / 4), lRowRoots = std::max(1L, 3 * lNewCols / 4);
    // Two panels of kPanel transforms of points (two values each) a thread;
    // a multiple of 64 bytes, so every thread's scratch is aligned as the
    // block is.
    const long lNewScratch = 4 * kPanel * std::max(lNewCols, lNewRows) + 256;
    // Scratch first, then the roots (twice, in planes, for the vector passes).
    const long lRoots = 2 * (lLow + lHigh + lColRoots + lRowRoots);
    const long lTable = iNewThreads * lNewScratch + (bVector ? 2 * lRoots : lRoots);
    pData = static_cast<stExtended *>(
        DataBuf.SetSize(lNewSize * static_cast<long>(sizeof(stExtended)), static_cast<unsigned long>(kHugePage)));
    pScratch = static_cast<stExtended *>(
        TableBuf.SetSize(lTable * static_cast<long>(sizeof(stExtended)), static_cast<unsigned long>(kHugePage)));
    AdviseHugePages(pData, lNewSize * static_cast<long>(sizeof(stExtended)));
    AdviseHugePages(pScratch, lTable * static_cast<long>(sizeof(stExtended)));
    pRootLow = pScratch + iNewThreads * lNewScratch;
    pRootHigh = pRootLow + 2 * lLow;
    pColRoots = pRootHigh + 2 * lHigh;
    pRowRoots = pColRoots + 2 * lColRoots;
    FillRoots(pRootLow, lLow, 1, lNewSize, bVector);
    FillRoots(pRootHigh, lHigh, lLow, lNewSize, bVector);
    FillRoots(pColRoots, lColRoots, 1, lNewRows, bVector);
    FillRoots(pRowRoots, lRowRoots, 1, lNewCols, bVector);
    if (bVector)
    {
        double *d = &(pRowRoots + 2 * lRowRoots)->dHi;
        Panel = stExtendedPanel{};
        Panel.lCols = lNewCols;
        Panel.lRows = lNewRows;
        Panel.pLow = d;
        Panel.lLowStride = lLow;
        ToPlanes(pRootLow, lLow, d);
        d += 4 * lLow;
        Panel.pHigh = d;
        Panel.lHighStride = lHigh;
        ToPlanes(pRootHigh, lHigh, d);
        d += 4 * lHigh;
        Panel.pColRoots = d;
        Panel.lColStride = lColRoots;
        ToPlanes(pColRoots, lColRoots, d);
        d += 4 * lColRoots;
        Panel.pRowRoots = d;
        Panel.lRowStride = lRowRoots;
        ToPlanes(pRowRoots, lRowRoots, d);
        Panel.iLowBits = iBits;
        pPanels = &g_ExtendedPanelsAVX2;
    }
    // First touch by the team that will work on the pages.
    stExtended *pD = pData;
#pragma omp parallel for schedule(dynamic, 8192) num_threads(iNewThreads)
    for (long i = 0; i < lNewSize; i++)
        pD[i] = stExtended{0.0, 0.0};
    Panel.pData = pData;
    lSize = lNewSize;
    lPoints = lN;
    lCols = lNewCols;
    lRows = lNewRows;
    iLowBits = iBits;
    iThreads = iNewThreads;
    lScratch = lNewScratch;
}

long clTransformExtended::BinPlace(long k) const
{
    return k / lRows + lCols * (k % lRows);
}

void clTransformExtended::Root(long m, ld &ldRe, ld &ldIm) const
{
    const long lo = m & ((1L << iLowBits) - 1), hi = m >> iLowBits;
    const ld ar = Re(pRootLow, lo), ai = Im(pRootLow, lo);
    const ld br = Re(pRootHigh, hi), bi = Im(pRootHigh, hi);
    ldRe = ar * br - ai * bi;
    ldIm = ar * bi + ai * br;
}

// The passes below are work-sharing loops for the team of Forward/Inverse.
//
// Column j1 (points j1 + C j2) as the R-point transform over j2; the forward
// pass turns its result k2 by e^(2 pi i j1 k2 / N) after the transform, the
// inverse pass works on data so turned (by the row pass) already.
template <bool bInverse>
void clTransformExtended::ColumnPass(long lRowsUsed)
{
    const long C = lCols, R = lRows, B = std::min(kPanel, C);
    stExtended *a = pData;
    if (pPanels != nullptr)
    {
        stExtendedPanel Mine = Panel;
        Mine.pScratch = &pScratch[lScratch * omp_get_thread_num()].dHi;
#pragma omp for schedule(dynamic, 2)
        for (long j1 = 0; j1 < C; j1 += kPanel)
            pPanels->Column(&Mine, j1, bInverse, lRowsUsed);
        return;
    }
    {
        stExtended *x = pScratch + lScratch * omp_get_thread_num(), *y = x + lScratch / 2;
#pragma omp for schedule(dynamic, 2)
        for (long j1 = 0; j1 < C; j1 += B)
        {
            for (long j2 = 0; j2 < R; j2++)
                std::copy(a + 2 * (j1 + C * j2), a + 2 * (j1 + C * j2 + B), x + 2 * B * j2);
            stExtended *z = Stockham<bInverse>(R, B, x, y, pColRoots);
            for (long k2 = 0; k2 < R; k2++)
            {
                stExtended *d = a + 2 * (j1 + C * k2);
                if constexpr (bInverse)
                    std::copy(z + 2 * B * k2, z + 2 * B * (k2 + 1), d);
                else
                {
                    for (long c = 0; c < B; c++)
                    {
                        const ld tr = Re(z, B * k2 + c), ti = Im(z, B * k2 + c);
                        ld wr, wi;
                        Root(2 * (j1 + c) * k2, wr, wi);
                        Put(d, c, wr * tr - wi * ti, wr * ti + wi * tr);
                    }
                }
            }
        }
    }
}

// Row k2 (points C k2 .. C k2 + C - 1) as the C-point transform, in place;
// the inverse pass turns its result j1 by e^(-2 pi i j1 k2 / N).
template <bool bInverse>
void clTransformExtended::RowPass()
{
    const long C = lCols, R = lRows, B = std::min(kPanel, R);
    stExtended *a = pData;
    if (pPanels != nullptr)
    {
        stExtendedPanel Mine = Panel;
        Mine.pScratch = &pScratch[lScratch * omp_get_thread_num()].dHi;
#pragma omp for schedule(dynamic, 2)
        for (long k2 = 0; k2 < R; k2 += kPanel)
            pPanels->Row(&Mine, k2, bInverse);
        return;
    }
    {
        stExtended *x = pScratch + lScratch * omp_get_thread_num(), *y = x + lScratch / 2;
#pragma omp for schedule(dynamic, 2)
        for (long k2 = 0; k2 < R; k2 += B)
        {
            for (long c = 0; c < B; c++)
            {
                const stExtended *s = a + 2 * C * (k2 + c);
                for (long j1 = 0; j1 < C; j1++)
                {
                    x[2 * (B * j1 + c)] = s[2 * j1];
                    x[2 * (B * j1 + c) + 1] = s[2 * j1 + 1];
                }
            }
            stExtended *z = Stockham<bInverse>(C, B, x, y, pRowRoots);
            for (long c = 0; c < B; c++)
            {
                stExtended *d = a + 2 * C * (k2 + c);
                if (bInverse && k2 + c > 0)
                {
                    for (long j1 = 0; j1 < C; j1++)
                    {
                        const ld tr = Re(z, B * j1 + c), ti = Im(z, B * j1 + c);
                        ld wr, wi;
                        Root(2 * j1 * (k2 + c), wr, wi);
                        Put(d, j1, wr * tr + wi * ti, wr * ti - wi * tr);
                    }
                }
                else
                {
                    for (long j1 = 0; j1 < C; j1++)
                    {
                        d[2 * j1] = z[2 * (B * j1 + c)];
                        d[2 * j1 + 1] = z[2 * (B * j1 + c) + 1];
                    }
                }
            }
        }
    }
}

namespace
{

// Bins k and N - k at points pa and pb (the same point for k = N/2); W =
// e^(2 pi i k / n). Forward: Z of the even/odd pairs -> X; inverse: X -> Z.
template <bool bInverse>
inline void RealPair(stExtended *a, long pa, long pb, ld cr, ld si)
{
    const ld xr = Re(a, pa), xi = Im(a, pa), yr = Re(a, pb), yi = Im(a, pb);
    const ld er = 0.5L * (xr + yr), ei = 0.5L * (xi - yi);
    if constexpr (bInverse)
    {
        const ld dr = 0.5L * (xr - yr), di = 0.5L * (xi + yi);
        const ld orr = dr * cr + di * si, oi = di * cr - dr * si;
        Put(a, pa, er - oi, ei + orr);
        if (pb != pa)
            Put(a, pb, er + oi, orr - ei);
    }
    else
    {
        const ld orr = 0.5L * (xi + yi), oi = 0.5L * (yr - xr);
        const ld tr = cr * orr - si * oi, ti = cr * oi + si * orr;
        Put(a, pa, er + tr, ei + ti);
        if (pb != pa)
            Put(a, pb, er - tr, ti - ei);
    }
}

inline stDD Neg(stDD x) { return {-x.h, -x.l}; }
inline stDD Sub(stDD a, stDD b) { return Add(a, Neg(b)); }
inline stDD Half(stDD x) { return {0.5 * x.h, 0.5 * x.l}; }
inline stDD AsDD(const stExtended &e) { return {e.dHi, e.dLo}; }
inline stExtended AsExtended(stDD x) { return {x.h, x.l}; }

// RealPair in double-double, for the vector passes' precision.
template <bool bInverse>
void RealPairDD(stExtended *a, long pa, long pb, stDD cr, stDD si)
{
    const stDD xr = AsDD(a[2 * pa]), xi = AsDD(a[2 * pa + 1]), yr = AsDD(a[2 * pb]), yi = AsDD(a[2 * pb + 1]);
    const stDD er = Half(Add(xr, yr)), ei = Half(Sub(xi, yi));
    stDD ur, ui, vr, vi;
    if constexpr (bInverse)
    {
        const stDD dr = Half(Sub(xr, yr)), di = Half(Add(xi, yi));
        const stDD orr = Add(Mul(dr, cr), Mul(di, si)), oi = Sub(Mul(di, cr), Mul(dr, si));
        ur = Sub(er, oi), ui = Add(ei, orr), vr = Add(er, oi), vi = Sub(orr, ei);
    }
    else
    {
        const stDD orr = Half(Add(xi, yi)), oi = Half(Sub(yr, xr));
        const stDD tr = Sub(Mul(cr, orr), Mul(si, oi)), ti = Add(Mul(cr, oi), Mul(si, orr));
        ur = Add(er, tr), ui = Add(ei, ti), vr = Sub(er, tr), vi = Sub(ti, ei);
    }
    a[2 * pa] = AsExtended(ur);
    a[2 * pa + 1] = AsExtended(ui);
    if (pb != pa)
    {
        a[2 * pb] = AsExtended(vr);
        a[2 * pb + 1] = AsExtended(vi);
    }
}

}  // namespace

void clTransformExtended::RootDD(long m, void *pRe, void *pIm) const
{
    const long lo = m & ((1L << iLowBits) - 1), hi = m >> iLowBits;
    const stDD ar = AsDD(pRootLow[2 * lo]), ai = AsDD(pRootLow[2 * lo + 1]);
    const stDD br = AsDD(pRootHigh[2 * hi]), bi = AsDD(pRootHigh[2 * hi + 1]);
    *static_cast<stDD *>(pRe) = Sub(Mul(ar, br), Mul(ai, bi));
    *static_cast<stDD *>(pIm) = Add(Mul(ar, bi), Mul(ai, br));
}

// The pair step on the bins in place: bin k = k2 + R k1 sits at point
// k1 + C k2, so bin N - k sits in row R - k2 (row 0 for k2 = 0) with the
// column mirrored; a pair of rows is one unit of work.
template <bool bInverse>
void clTransformExtended::RealStep()
{
    const long C = lCols, R = lRows;
    stExtended *a = pData;
    const bool bDouble = pPanels != nullptr;
    // Bins at points pa and pb, W = e^(2 pi i m / n).
    auto Pair = [this, a, bDouble](long pa, long pb, long m) {
        if (bDouble)
        {
            stDD cr, si;
            RootDD(m, &cr, &si);
            RealPairDD<bInverse>(a, pa, pb, cr, si);
        }
        else
        {
            ld cr, si;
            Root(m, cr, si);
            RealPair<bInverse>(a, pa, pb, cr, si);
        }
    };
    // DC and Nyquist share point 0, which no pair touches.
#pragma omp single nowait
    {
        if (bDouble)
        {
            const stDD x0 = AsDD(a[0]), x1 = AsDD(a[1]);
            const stDD s = Add(x0, x1), d = Sub(x0, x1);
            a[0] = AsExtended(bInverse ? Half(s) : s);
            a[1] = AsExtended(bInverse ? Half(d) : d);
        }
        else
        {
            const ld x0 = a[0].Get(), x1 = a[1].Get();
            const ld h = bInverse ? 0.5L : 1.0L;
            a[0].Set(h * (x0 + x1));
            a[1].Set(h * (x0 - x1));
        }
    }
#pragma omp for schedule(dynamic, 4)
    for (long k2 = 0; k2 <= R / 2; k2++)
    {
        if (k2 == 0)
        {
            // Bins R k1 and R (C - k1).
            for (long k1 = 1; k1 <= C / 2; k1++)
                Pair(k1, C - k1, R * k1);
            continue;
        }
        if (pPanels != nullptr && 2 * k2 < R)
        {
            pPanels->Real(&Panel, k2, bInverse);
            continue;
        }
        // Bins k2 + R k1 and (R - k2) + R (C - 1 - k1); in the middle row
        // (k2 = R/2) the two halves of the row pair up.
        const long lEnd = 2 * k2 == R ? C / 2 : C;
        for (long k1 = 0; k1 < lEnd; k1++)
            Pair(k1 + C * k2, (C - 1 - k1) + C * (R - k2), k2 + R * k1);
    }
}

// One parallel region a transform: its passes are work-sharing loops whose
// ends are the only waits (a team started once costs less than one start a
// pass, above all on a busy machine).
void clTransformExtended::Forward(long lNonZero)
{
#pragma omp parallel num_threads(iThreads)
    ForwardShared(lNonZero);
}

void clTransformExtended::Inverse(long lKeep)
{
#pragma omp parallel num_threads(iThreads)
    InverseShared(lKeep);
}

long clTransformExtended::RowsFor(long lValues) const
{
    if (lValues < 0 || lValues >= lSize)
        return lRows;
    // Value v is in point v/2, row (v/2)/C.
    return std::max(1L, (lValues / 2 + lCols) / lCols);
}

void clTransformExtended::ForwardShared(long lNonZero)
{
    if (lRows > 1)
        ColumnPass<false>(RowsFor(lNonZero));
    RowPass<false>();
    RealStep<false>();
}

void clTransformExtended::InverseShared(long lKeep)
{
    RealStep<true>();
    RowPass<true>();
    if (lRows > 1)
        ColumnPass<true>(RowsFor(lKeep));
}
