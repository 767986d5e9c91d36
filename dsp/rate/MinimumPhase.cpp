// Folded real cepstrum in extended precision: log magnitude, inverse
// transform, fold onto the causal half, forward transform, complex
// exponential, inverse transform. Four transforms of 16 to 32 times the
// prototype length; the working set is the transform object's own buffers.
// The transforms (clTransformExtended) and, for the larger sizes on AVX2
// processors, the per-bin steps work in double-double arithmetic, beyond
// extended precision; elsewhere everything is x87 extended.
#include "dsp/rate/MinimumPhase.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "dsp/rate/PolyphaseDesign.h"
#include "dsp/fft/TransformExtended.h"

namespace
{

typedef long double ld;

// 2^-63, the machine epsilon of the 64-bit significand.
constexpr ld kFloor = 1.0842021724855044340e-19L;
// Bins (or values) a chunk of the per-bin loops.
constexpr long kChunk = 4096;

// pi/128 and ln2/256 in three parts: the first two have 37 significant bits,
// so that k times either is exact for |k| < 2^27 (Cody and Waite).
constexpr ld kPi128A = 0x1.921fb54440000000p-6L;
constexpr ld kPi128B = 0x1.68c234c4c0000000p-45L;
constexpr ld kPi128C = 0x1.98a2e03707344a40p-83L;
constexpr ld kInvPi128 = 0x1.45f306dc9c882a54p5L;
constexpr ld kLn2By256A = 0x1.62e42fefa0000000p-9L;
constexpr ld kLn2By256B = 0x1.cf79abc9e0000000p-48L;
constexpr ld kLn2By256C = 0x1.d9cc01f97b57a07ap-87L;
constexpr ld kInvLn2By256 = 0x1.71547652b82fe178p8L;
// Adding and subtracting 1.5 * 2^63 rounds an extended value below 2^62 in
// magnitude to an integer.
constexpr ld kRound = 0x1.8p63L;

// sin and cos of j pi/128 and 2^(j/256), j < 256; every sine and cosine from
// an argument of at most pi/4.
struct stMathTables
{
    ld aSin[256];
    ld aCos[256];
    ld aExp2[256];
};

const stMathTables &MathTables()
{
    static const stMathTables Tables = [] {
        stMathTables T;
        for (int j = 0; j < 256; j++)
        {
            const int q = j / 64, r = j % 64;
            const ld a = static_cast<ld>(r <= 32 ? r : 64 - r) * (kPi128A + kPi128B);
            ld c = std::cos(a), s = std::sin(a);
            if (r > 32)
                std::swap(c, s);
            const ld ac[4] = {c, -s, -c, s}, as[4] = {s, c, -s, -c};
            T.aCos[j] = ac[q];
            T.aSin[j] = as[q];
            T.aExp2[j] = std::exp2(static_cast<ld>(j) / 256.0L);
        }
        return T;
    }();
    return Tables;
}

}  // namespace

void dsp_sincos_extended(long double ldX, long double &ldSin, long double &ldCos)
{
    if (!(std::fabs(ldX) < 0x1p20L))
    {
        ldSin = std::sin(ldX);
        ldCos = std::cos(ldX);
        return;
    }
    const stMathTables &T = MathTables();
    // x = k pi/128 + r, |r| <= pi/256; sin and cos of r by their series,
    // the cosine as cos r - 1 so that the table values are only corrected.
    const ld kf = (ldX * kInvPi128 + kRound) - kRound;
    // Through double: an extended-to-integer conversion would switch the
    // x87 rounding mode twice.
    const long k = static_cast<long>(static_cast<double>(kf));
    const ld r = ((ldX - kf * kPi128A) - kf * kPi128B) - kf * kPi128C;
    const ld r2 = r * r;
    const ld sr = r + r * r2 * (-1.0L / 6 + r2 * (1.0L / 120 + r2 * (-1.0L / 5040 + r2 * (1.0L / 362880))));
    const ld cm1 = r2 * (-0.5L + r2 * (1.0L / 24 + r2 * (-1.0L / 720 + r2 * (1.0L / 40320))));
    const ld sa = T.aSin[k & 255], ca = T.aCos[k & 255];
    ldSin = sa + (sa * cm1 + ca * sr);
    ldCos = ca + (ca * cm1 - sa * sr);
}

long double dsp_exp_extended(long double ldX)
{
    if (!(std::fabs(ldX) < 700.0L))
        return std::exp(ldX);
    const stMathTables &T = MathTables();
    // x = (k / 256) ln 2 + t, |t| <= ln2/512: e^x = 2^(k >> 8) 2^((k & 255)/256) e^t.
    const ld kf = (ldX * kInvLn2By256 + kRound) - kRound;
    const long k = static_cast<long>(static_cast<double>(kf));
    const ld t = ((ldX - kf * kLn2By256A) - kf * kLn2By256B) - kf * kLn2By256C;
    const ld p = t + t * t * (0.5L + t * (1.0L / 6 + t * (1.0L / 24 + t * (1.0L / 120 + t * (1.0L / 720 + t * (1.0L / 5040))))));
    const ld m = T.aExp2[k & 255];
    // 2^(k >> 8) lies well inside the double range here.
    const double dScale = std::bit_cast<double>(static_cast<uint64_t>((k >> 8) + 1023) << 52);
    return (m + m * p) * static_cast<ld>(dScale);
}

const stMinimumPhaseTables &dsp_minimum_phase_tables()
{
    static const stMinimumPhaseTables Tables = [] {
        const stMathTables &M = MathTables();
        stMinimumPhaseTables T{};
        auto Put = [](ld x, double &dH, double &dL) {
            stExtended e;
            e.Set(x);
            dH = e.dHi;
            dL = e.dLo;
        };
        for (int j = 0; j < 256; j++)
        {
            Put(M.aSin[j], T.adSinH[j], T.adSinL[j]);
            Put(M.aCos[j], T.adCosH[j], T.adCosL[j]);
            Put(M.aExp2[j], T.adExpH[j], T.adExpL[j]);
            const ld c = 1.0L + static_cast<ld>(2 * j + 1) / 512.0L;
            Put(std::log(c), T.adLogH[j], T.adLogL[j]);
            Put(1.0L / c, T.adInvH[j], T.adInvL[j]);
        }
        Put(std::log(kFloor), T.dLogFloorH, T.dLogFloorL);
        return T;
    }();
    return Tables;
}

long dsp_minimum_phase_size(long lCount)
{
    long lSize = 32;
    for (long m = lCount; m > 1; m /= 2)
        lSize *= 2;
    return lSize;
}

void dsp_minimum_phase_extended(double *pdCoeffs, long lCount)
{
    if (lCount <= 0)
        return;
    const long lSize = dsp_minimum_phase_size(lCount);
    const long lHalf = lSize / 2;
    clTransformExtended Transform;
    Transform.Initialize(lSize);
    stExtended *x = Transform.Data();
    // The inverse transform gives lSize/2 times its input; the factor is a
    // power of two, so scaling the pairs scales the extended values exactly.
    const double dScale = 2.0 / static_cast<double>(lSize);
    auto Scale = [](stExtended &e, double d) { e = stExtended{e.dHi * d, e.dLo * d}; };
    const ld ldLogFloor = std::log(kFloor);
    // Log magnitude. A bin at or below the floor (an exact zero of the
    // response included) takes the floor's logarithm: taking log 0 as 0 would
    // turn a stopband zero into unity gain.
    auto LogMagnitude = [ldLogFloor](ld ldMag) { return ldMag > kFloor ? std::log(ldMag) : ldLogFloor; };

    // The half spectrum lies as lHalf points: point 0 holds DC and Nyquist
    // (both real), every other point one bin (in the transform's order, which
    // no step here minds). The per-bin steps on points k0 .. k1 - 1 (k0 >= 1)
    // run four bins a vector where the transform runs its vector passes (the
    // point count is then a multiple of kChunk), on the x87 unit otherwise.
    const clMinimumPhaseKernels *pVector = Transform.UsesVectorPasses() ? &g_MinimumPhaseAVX2 : nullptr;
    const stMinimumPhaseTables *pTables = pVector != nullptr ? &dsp_minimum_phase_tables() : nullptr;
    auto LogBins = [&](long k0, long k1) {
        if (pVector != nullptr && k0 % 4 == 0)
        {
            pVector->LogMagnitude(pTables, x, k0, k1);
            return;
        }
        for (long k = k0; k < k1; k++)
        {
            const ld ldRe = x[2 * k].Get();
            const ld ldIm = x[2 * k + 1].Get();
            x[2 * k].Set(LogMagnitude(std::sqrt(ldRe * ldRe + ldIm * ldIm)));
            x[2 * k + 1] = stExtended{0.0, 0.0};
        }
    };
    auto ExpBins = [&](long k0, long k1) {
        if (pVector != nullptr && k0 % 4 == 0)
        {
            pVector->ComplexExp(pTables, x, k0, k1);
            return;
        }
        for (long k = k0; k < k1; k++)
        {
            const ld ldMag = dsp_exp_extended(x[2 * k].Get());
            ld ldSin, ldCos;
            dsp_sincos_extended(x[2 * k + 1].Get(), ldSin, ldCos);
            x[2 * k].Set(ldMag * ldCos);
            x[2 * k + 1].Set(ldMag * ldSin);
        }
    };

    // One team for the whole conversion: the transforms' passes and the
    // per-bin loops are its work-sharing loops, handed out in chunks so that
    // a thread the system holds back delays a loop by one chunk at most.
#pragma omp parallel num_threads(Transform.GetThreads())
    {
#pragma omp for schedule(dynamic, kChunk)
        for (long n = 0; n < lCount; n++)
            x[n].Set(static_cast<ld>(pdCoeffs[n]));
        // The prototype fills a sixteenth of the transform at most, and only
        // its length comes back at the end.
        Transform.ForwardShared(lCount);

#pragma omp for schedule(dynamic, 1)
        for (long k = 0; k < lHalf; k += kChunk)
        {
            const long k1 = std::min(k + kChunk, lHalf);
            if (k == 0)
            {
                x[0].Set(LogMagnitude(std::fabs(x[0].Get())));
                x[1].Set(LogMagnitude(std::fabs(x[1].Get())));
                LogBins(1, std::min(4L, k1));
                LogBins(std::min(4L, k1), k1);
            }
            else
                LogBins(k, k1);
        }
        Transform.InverseShared();

        // Real cepstrum, folded onto the causal half: c[0] and c[size/2]
        // stay, 1 … size/2 - 1 double, the rest vanishes.
#pragma omp for schedule(dynamic, kChunk)
        for (long k = 0; k < lHalf; k++)
        {
            if (k == 0)
            {
                Scale(x[0], dScale);
                Scale(x[lHalf], dScale);
                continue;
            }
            Scale(x[k], 2.0 * dScale);
            x[lHalf + k] = stExtended{0.0, 0.0};
        }
        Transform.ForwardShared();

        // exp of the complex log spectrum.
#pragma omp for schedule(dynamic, 1)
        for (long k = 0; k < lHalf; k += kChunk)
        {
            const long k1 = std::min(k + kChunk, lHalf);
            if (k == 0)
            {
                x[0].Set(dsp_exp_extended(x[0].Get()));
                x[1].Set(dsp_exp_extended(x[1].Get()));
                ExpBins(1, std::min(4L, k1));
                ExpBins(std::min(4L, k1), k1);
            }
            else
                ExpBins(k, k1);
        }
        Transform.InverseShared(lCount);
    }

    for (long n = 0; n < lCount; n++)
        pdCoeffs[n] = static_cast<double>(x[n].Get() * static_cast<ld>(dScale));
}

void clPolyphaseDesign::MinimumPhase() { dsp_minimum_phase_extended(dpPrototype, lLength); }
