// Sigma-delta modulator loops: the seven per-sample kernels, each expanded
// inline with the look-ahead limiter, the noise generator and the bit bucket
// into one block loop. Written once over a trait that says whether products
// and sums are fused; SdmKernels.tier.cpp instantiates the plain copy
// (baseline) and the fused one (AVX2 and up). The fused copy may change the last
// bits of the loop state and so the bit stream, never the formulas or their
// order.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/core/CpuTier.h"
#include "dsp/core/TierDispatch.h"
#include "dsp/level/Limiter.h"
#include "dsp/sdm/BitBucket.h"

// Everything a kernel reads and advances, held by value in clDeltaSigma.
struct stSdmLoop
{
    double dGain = 1.0;
    double dLoopScale = 0.0;
    double adResCoeffs[3] = {0.0, 0.0, 0.0};
    double dError = 0.0;
    double dInteg[7] = {};
    double dLastOut = 0.0;
    double dResonator[3] = {0.0, 0.0, 0.0};
    // The noise generator's words (LCG, xorshift, MWC value, MWC carry): the
    // sequence of clFastPRNG, stepped inline.
    uint32_t auRandom[4] = {};
    uint8_t ucOutByte = 0xAA;
    long lBitsLeft = 8;
    long lOnesMin = 0;
    long lOnesMax = 0;
    clLimiter<double> *pLimiter = nullptr;
    clBitBucket *pBucket = nullptr;
};

// Modulates from pSrc until lCount samples are done or the count of ones in
// the bucket left its bounds (bRestart; the loop stops right after that
// sample, its byte bookkeeping done). Completed bytes go to pDst, counted in
// lBytes. Returns the samples consumed; iClips counts limiter events.
typedef long (*tSdmRunFn)(stSdmLoop &Loop, uint8_t *pDst, long &lBytes, const double *pSrc, long lCount,
    int &iClips, bool &bRestart);
// One kick sample, then lSteps zero samples through kernel and bucket.
typedef void (*tSdmSettleFn)(stSdmLoop &Loop, double dKick, long lSteps);

constexpr int kSdmKinds = 7;

struct stSdmTable
{
    tSdmRunFn apRun[kSdmKinds];
    tSdmSettleFn apSettle[kSdmKinds];
};

VLT_DECLARE_TIER_TABLES(stSdmTable, dsp_sdm);

// The table of a tier: the fused copy where the tier has fused multiply-add.
const stSdmTable &sdm_kernels(eDSPTier eTier);

namespace
{
namespace sdm_kernels_impl
{

// bShortChain: the fused copy also regroups the sums of a step so that few
// operations lie between a decision and the next: the integrators that do not
// depend on the last decision are summed first and x1' added last, and the
// offset, direct path and noise are added before the scaled sum,
// v = K (x1' + (x2' + ...)) + ((c + p) + d). The plain copy adds strictly in
// the order of the formulas.
struct stPlain
{
    static constexpr bool bShortChain = false;
    static double MulAdd(double a, double b, double c) { return a * b + c; }
};

struct stFused
{
    static constexpr bool bShortChain = true;
    static double MulAdd(double a, double b, double c) { return std::fma(a, b, c); }
};

enum eDecision { DEC_SIGN, DEC_LEVEL, DEC_SIGNBIT };
enum eNoise { NOISE_UNIFORM_20, NOISE_TRIANGULAR_7, NOISE_OPEN_7, NOISE_OPEN_10, NOISE_ADAPTIVE };

// Constants of each kind. bRuntimeRes: resonators from adResCoeffs;
// bRuntimeScale: K from dLoopScale.
template <int iKind>
struct stKind;

template <>
struct stKind<0>
{
    static constexpr int iOrder = 5;
    static constexpr double a2 = 0.5, a3 = 0.25, a4 = 0.125, a5 = 0.0625, a6 = 0.0, a7 = 0.0;
    static constexpr double b = 0.4999995231628418, K = 0.0, c = 0.0;
    static constexpr bool bRuntimeRes = true, bRuntimeScale = true, bFb2 = true, bFb3 = false;
    static constexpr double g0 = 0.0, g1 = 0.0, g2 = 0.0;
    static constexpr eDecision eDec = DEC_SIGN;
    static constexpr eNoise eNs = NOISE_UNIFORM_20;
};

template <>
struct stKind<1>
{
    static constexpr int iOrder = 5;
    static constexpr double a2 = 0.5, a3 = 0.25, a4 = 0.125, a5 = 0.0625, a6 = 0.0, a7 = 0.0;
    static constexpr double b = 0.24609375, K = 0.5074331020812686, c = 0.5;
    static constexpr bool bRuntimeRes = false, bRuntimeScale = false, bFb2 = true, bFb3 = false;
    static constexpr double g0 = -0x1p-9, g1 = -0x1p-5, g2 = 0.0;
    static constexpr eDecision eDec = DEC_LEVEL;
    static constexpr eNoise eNs = NOISE_TRIANGULAR_7;
};

template <>
struct stKind<2>
{
    static constexpr int iOrder = 7;
    static constexpr double a2 = 0.5, a3 = 0.25, a4 = 1.0 / 6.0, a5 = 0.125, a6 = 1.0 / 25.0, a7 = 1.0 / 26.0;
    static constexpr double b = 0.248046875, K = 0.4690768244852088, c = 0.5;
    static constexpr bool bRuntimeRes = false, bRuntimeScale = false, bFb2 = true, bFb3 = true;
    static constexpr double g0 = -1.0 / 768.0, g1 = -1.0 / 96.0, g2 = -1.0 / 12.0;
    static constexpr eDecision eDec = DEC_LEVEL;
    static constexpr eNoise eNs = NOISE_OPEN_7;
};

template <>
struct stKind<3>
{
    static constexpr int iOrder = 5;
    static constexpr double a2 = 0.5, a3 = 0.25, a4 = 0.125, a5 = 0.0625, a6 = 0.0, a7 = 0.0;
    static constexpr double b = 0.249755859375, K = 0.5159989921894684, c = 0.5;
    static constexpr bool bRuntimeRes = false, bRuntimeScale = false, bFb2 = false, bFb3 = false;
    static constexpr double g0 = -0x1p-11, g1 = 0.0, g2 = 0.0;
    static constexpr eDecision eDec = DEC_LEVEL;
    static constexpr eNoise eNs = NOISE_OPEN_10;
};

template <>
struct stKind<4>
{
    static constexpr int iOrder = 7;
    static constexpr double a2 = 0.5, a3 = 0.25, a4 = 1.0 / 6.0, a5 = 0.125, a6 = 1.0 / 25.0, a7 = 1.0 / 26.0;
    static constexpr double b = 0.248046875, K = 0.47097538700741937, c = 0.5;
    static constexpr bool bRuntimeRes = false, bRuntimeScale = false, bFb2 = false, bFb3 = false;
    static constexpr double g0 = -1.0 / 320.0, g1 = 0.0, g2 = 0.0;
    static constexpr eDecision eDec = DEC_LEVEL;
    static constexpr eNoise eNs = NOISE_OPEN_7;
};

template <>
struct stKind<5>
{
    static constexpr int iOrder = 5;
    static constexpr double a2 = 0.5, a3 = 0.25, a4 = 0.125, a5 = 0.0625, a6 = 0.0, a7 = 0.0;
    static constexpr double b = 0.5, K = 0.0, c = 0.0;
    static constexpr bool bRuntimeRes = true, bRuntimeScale = true, bFb2 = true, bFb3 = false;
    static constexpr double g0 = 0.0, g1 = 0.0, g2 = 0.0;
    static constexpr eDecision eDec = DEC_SIGNBIT;
    static constexpr eNoise eNs = NOISE_ADAPTIVE;
};

template <>
struct stKind<6>
{
    static constexpr int iOrder = 7;
    static constexpr double a2 = 0.5, a3 = 0.25, a4 = 1.0 / 6.0, a5 = 0.125, a6 = 0.0625, a7 = 1.0 / 17.0;
    static constexpr double b = 0.5, K = 1.0, c = 0.0;
    static constexpr bool bRuntimeRes = true, bRuntimeScale = false, bFb2 = true, bFb3 = true;
    static constexpr double g0 = 0.0, g1 = 0.0, g2 = 0.0;
    static constexpr eDecision eDec = DEC_SIGNBIT;
    static constexpr eNoise eNs = NOISE_ADAPTIVE;
};

// The generator step of clFastPRNG on the loop's copy of its words.
[[gnu::always_inline]] inline uint32_t RandomStep(uint32_t *pu)
{
    uint32_t uXorShift = pu[1];
    uXorShift ^= uXorShift << 13;
    uXorShift ^= uXorShift >> 17;
    uXorShift ^= uXorShift << 5;
    pu[1] = uXorShift;
    pu[0] = 69069u * pu[0] + 12345u;
    const uint64_t uT = uint64_t(698769069u) * pu[2] + pu[3];
    pu[2] = static_cast<uint32_t>(uT);
    pu[3] = static_cast<uint32_t>(uT >> 32);
    return pu[0] + uXorShift + pu[2];
}

// clFastPRNG::GetSignedOpen: (-1, 1).
inline double SignedOpen(uint32_t *pu)
{
    return (static_cast<double>(RandomStep(pu)) + 0.5) * 0x1p-31 - 1.0;
}

// clFastPRNG::GetSigned: [-1, 1], one rounding in the fused copy.
template <class Tr>
inline double Signed(uint32_t *pu)
{
    return Tr::MulAdd(static_cast<double>(RandomStep(pu)), 0x1.00000001p-31, -1.0);
}

// The feedback level of a level decision: q = v rounded half away from zero
// with no limit, fed back as 0.5 - q. At v = 0.5 exactly the bit is 0, and so
// is the level fed back (rounding would feed back 1 there).
inline double LevelFeedback(double v)
{
    if (v > -0.5 && v < 0.5)
        return 0.5;
    if (v > 0.5 && v < 1.5)
        return -0.5;
    if (v == 0.5)
        return 0.5;
    return 0.5 - static_cast<double>(std::lround(v));
}

// a when bCond, else b, as a mask blend.
inline double Select(bool bCond, double a, double b)
{
    uint64_t uA, uB;
    std::memcpy(&uA, &a, sizeof(a));
    std::memcpy(&uB, &b, sizeof(b));
    const uint64_t uMask = 0 - static_cast<uint64_t>(bCond);
    const uint64_t uR = (uA & uMask) | (uB & ~uMask);
    double r;
    std::memcpy(&r, &uR, sizeof(r));
    return r;
}

// One kernel step: the sample in, the decided bit out.
template <class Tr, int iKind>
[[gnu::always_inline]] inline uint8_t Step(stSdmLoop &S, stLimiterRegs<double> &Lim, double dSample, int &iClips)
{
    using C = stKind<iKind>;
    double L = S.dGain * dSample;
    if (Lim.Step(L))
        iClips++;
    const double p = C::b * L;

    const double *x = S.dInteg;
    const double x1 = x[0] + S.dError;
    const double x2 = Tr::MulAdd(C::a2, x[0], x[1]) + S.dResonator[0];
    const double x3 = Tr::MulAdd(C::a3, x[1], x[2]);
    double x4 = Tr::MulAdd(C::a4, x[2], x[3]);
    if constexpr (C::bFb2)
        x4 = x4 + S.dResonator[1];
    const double x5 = Tr::MulAdd(C::a5, x[3], x[4]);
    double x6 = 0.0, x7 = 0.0;
    if constexpr (C::iOrder == 7)
    {
        x6 = Tr::MulAdd(C::a6, x[4], x[5]);
        if constexpr (C::bFb3)
            x6 = x6 + S.dResonator[2];
        x7 = Tr::MulAdd(C::a7, x[5], x[6]);
    }

    double d;
    if constexpr (C::eNs == NOISE_UNIFORM_20)
        d = 0x1p-20 * Signed<Tr>(S.auRandom);
    else if constexpr (C::eNs == NOISE_TRIANGULAR_7)
    {
        const double r1 = SignedOpen(S.auRandom);
        const double r2 = SignedOpen(S.auRandom);
        d = 0x1p-7 * (r1 + r2);
    }
    else if constexpr (C::eNs == NOISE_OPEN_7)
        d = 0x1p-7 * SignedOpen(S.auRandom);
    else if constexpr (C::eNs == NOISE_OPEN_10)
        d = 0x1p-10 * SignedOpen(S.auRandom);
    else
        d = 0.125 * SignedOpen(S.auRandom) * (0.5 - std::fabs(p));

    const double K = C::bRuntimeScale ? S.dLoopScale : C::K;
    double v;
    if constexpr (Tr::bShortChain)
    {
        double dRest = x2 + x3 + x4 + x5;
        if constexpr (C::iOrder == 7)
            dRest = dRest + x6 + x7;
        v = Tr::MulAdd(K, x1 + dRest, (C::c + p) + d);
    }
    else
    {
        double s = x1 + x2 + x3 + x4 + x5;
        if constexpr (C::iOrder == 7)
            s = s + x6 + x7;
        v = Tr::MulAdd(K, s, C::c) + p + d;
    }

    // The decisions select their feedback without a branch: the bits are
    // close to random, a branch on them would miss half the time.
    uint8_t ucBit;
    double y;
    if constexpr (C::eDec == DEC_SIGN)
    {
        ucBit = v > 0.0 ? 1 : 0;
        y = Select(v > 0.0, -1.0, 1.0);
    }
    else if constexpr (C::eDec == DEC_SIGNBIT)
    {
        ucBit = std::signbit(v) ? 0 : 1;
        y = -std::copysign(1.0, v);
    }
    else
    {
        ucBit = v > 0.5 ? 1 : 0;
        y = Select(v > 0.5, -0.5, 0.5);
        if (!(v > -0.5 && v < 1.5)) [[unlikely]]
            y = LevelFeedback(v);
    }

    double *xo = S.dInteg;
    xo[0] = x1;
    xo[1] = x2;
    xo[2] = x3;
    xo[3] = x4;
    xo[4] = x5;
    if constexpr (C::iOrder == 7)
    {
        xo[5] = x6;
        xo[6] = x7;
    }
    S.dLastOut = y;
    S.dError = p + y;
    const double g0 = C::bRuntimeRes ? S.adResCoeffs[0] : C::g0;
    const double g1 = C::bRuntimeRes ? S.adResCoeffs[1] : C::g1;
    const double g2 = C::bRuntimeRes ? S.adResCoeffs[2] : C::g2;
    S.dResonator[0] = g0 * x3;
    if constexpr (C::bFb2)
        S.dResonator[1] = g1 * x5;
    if constexpr (C::bFb3)
        S.dResonator[2] = g2 * x7;
    return ucBit;
}

// The bit bucket's fields in locals over a loop (its own Push is compiled
// once for the baseline; the loops here must not borrow it).
struct stBucketRegs
{
    explicit stBucketRegs(clBitBucket &B)
        : Bucket(B), lPos(B.lPos), lWindow(B.lWindow), ulOnes(B.ulOnes), ucLeaving(B.ucLeaving), pBits(B.pBits)
    {
    }
    uint8_t Push(uint8_t ucBit)
    {
        ulOnes = ulOnes + ucBit - ucLeaving;
        pBits[lPos] = ucBit;
        lPos = (lPos + 1 == lWindow) ? 0 : lPos + 1;
        ucLeaving = pBits[lPos];
        return ucLeaving;
    }
    void Store()
    {
        Bucket.lPos = lPos;
        Bucket.ulOnes = ulOnes;
        Bucket.ucLeaving = ucLeaving;
    }
    clBitBucket &Bucket;
    int64_t lPos;
    const int64_t lWindow;
    uint64_t ulOnes;
    uint8_t ucLeaving;
    uint8_t *const pBits;
};

template <class Tr, int iKind>
long Run(stSdmLoop &Loop, uint8_t *pDst, long &lBytes, const double *pSrc, long lCount, int &iClips,
    bool &bRestart)
{
    // Working copies the compiler can keep in registers over the loop.
    stSdmLoop S = Loop;
    stBucketRegs Bucket(*S.pBucket);
    stLimiterRegs<double> Lim(*S.pLimiter);
    const uint64_t ulMin = static_cast<uint64_t>(S.lOnesMin);
    const uint64_t ulMax = static_cast<uint64_t>(S.lOnesMax);
    long lBytesOut = lBytes;
    int iClipsOut = iClips;
    bRestart = false;
    long i = 0;
    while (i < lCount)
    {
        S.ucOutByte = static_cast<uint8_t>(S.ucOutByte << 1);
        const uint8_t ucBit = Step<Tr, iKind>(S, Lim, pSrc[i], iClipsOut);
        S.ucOutByte |= Bucket.Push(ucBit);
        i++;
        const bool bOut = Bucket.ulOnes < ulMin || Bucket.ulOnes > ulMax;
        if (S.lBitsLeft == 1)
        {
            pDst[lBytesOut++] = S.ucOutByte;
            S.lBitsLeft = 8;
        }
        else
            S.lBitsLeft--;
        if (bOut) [[unlikely]]
        {
            bRestart = true;
            break;
        }
    }
    Bucket.Store();
    Lim.Store();
    Loop = S;
    lBytes = lBytesOut;
    iClips = iClipsOut;
    return i;
}

template <class Tr, int iKind>
void Settle(stSdmLoop &Loop, double dKick, long lSteps)
{
    stSdmLoop S = Loop;
    stBucketRegs Bucket(*S.pBucket);
    stLimiterRegs<double> Lim(*S.pLimiter);
    int iDropped = 0;
    // The kick's bit and every clip report of the settling run are dropped.
    Step<Tr, iKind>(S, Lim, dKick, iDropped);
    for (long i = 0; i < lSteps; i++)
    {
        S.ucOutByte = static_cast<uint8_t>(S.ucOutByte << 1);
        S.ucOutByte |= Bucket.Push(Step<Tr, iKind>(S, Lim, 0.0, iDropped));
    }
    Bucket.Store();
    Lim.Store();
    Loop = S;
}

template <class Tr>
constexpr stSdmTable MakeTable()
{
    return stSdmTable{{&Run<Tr, 0>, &Run<Tr, 1>, &Run<Tr, 2>, &Run<Tr, 3>, &Run<Tr, 4>, &Run<Tr, 5>, &Run<Tr, 6>},
        {&Settle<Tr, 0>, &Settle<Tr, 1>, &Settle<Tr, 2>, &Settle<Tr, 3>, &Settle<Tr, 4>, &Settle<Tr, 5>,
            &Settle<Tr, 6>}};
}

} // namespace sdm_kernels_impl
} // namespace
