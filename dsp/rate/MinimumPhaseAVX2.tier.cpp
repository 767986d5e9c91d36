// AVX2 + FMA per-bin steps of the minimum-phase conversion: the log magnitude
// and the complex exponential of four bins at once, in double-double
// arithmetic with the same tables and reductions as the x87 functions. The
// leading terms of each series are carried in double-double, the small tail
// in double; every result is good to about 2^-66, past the extended format.
// Hand-written for AVX2: the build lists this source for avx2 only.
#include "dsp/core/TierDispatch.h"
#include "dsp/rate/MinimumPhase.h"
#include "dsp/fft/TransformExtendedKernels.h"

static_assert(kTierOfUnit == eDSPTier::AVX2);

namespace vlt_extended
{
namespace
{

typedef TierAVX2DD Tr;
typedef Tr::V V;
typedef DD<Tr> vdd;

inline vdd Const(double h, double l) { return {Tr::Set1(h), Tr::Set1(l)}; }
inline vdd Scalar(V h) { return {h, _mm256_setzero_pd()}; }
inline vdd Scale(vdd x, V s) { return {x.h * s, x.l * s}; }
inline vdd TwoProd(V a, V b)
{
    const V p = a * b;
    return {p, Tr::Fms(a, b, p)};
}
inline vdd TwoSumV(V a, V b)
{
    const V s = a + b, bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
inline vdd MulDD(vdd a, vdd b)
{
    const V p = a.h * b.h;
    V e = Tr::Fms(a.h, b.h, p);
    e = Tr::Fma(a.h, b.l, e);
    e = Tr::Fma(a.l, b.h, e);
    return Renormalise<Tr>(p, e);
}
// x^2 / 2 from the exact square of the high part.
inline vdd HalfSquare(vdd x)
{
    const vdd s = TwoProd(x.h, x.h);
    const V h = Tr::Set1(0.5);
    return {s.h * h, Tr::Fma(x.h, x.l, s.l * h)};
}
inline vdd Gather(const double *pH, const double *pL, __m256i vIndex)
{
    return {Tr::Gather(pH, vIndex), Tr::Gather(pL, vIndex)};
}
// Round to the nearest integer, as doubles and as 64-bit integers.
inline V Nearest(V x) { return _mm256_round_pd(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
inline __m256i ToInt64(V xIntegral) { return _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(xIntegral)); }
// 64-bit integers below 2^51 in magnitude as doubles (AVX2 has no such
// conversion): in the significand of 1.5 * 2^52, then the offset taken off.
inline V SmallToDouble(__m256i v)
{
    const __m256i vMagic = _mm256_castpd_si256(Tr::Set1(0x1.8p52));
    return _mm256_castsi256_pd(_mm256_add_epi64(v, vMagic)) - Tr::Set1(0x1.8p52);
}

void LoadBins(const stExtended *p, long k, vdd &re, vdd &im)
{
    Tr::ToPlanes(Tr::LoadU(&p[2 * k].dHi), Tr::LoadU(&p[2 * k + 2].dHi), Tr::LoadU(&p[2 * k + 4].dHi),
                 Tr::LoadU(&p[2 * k + 6].dHi), re.h, re.l, im.h, im.l);
}

void StoreBins(stExtended *p, long k, vdd re, vdd im)
{
    V p0, p1, p2, p3;
    Tr::FromPlanes(re.h, re.l, im.h, im.l, p0, p1, p2, p3);
    Tr::StoreU(&p[2 * k].dHi, p0);
    Tr::StoreU(&p[2 * k + 2].dHi, p1);
    Tr::StoreU(&p[2 * k + 4].dHi, p2);
    Tr::StoreU(&p[2 * k + 6].dHi, p3);
}

// ln2 and pi/128 as double-doubles.
constexpr double kLn2H = 0x1.62e42fefa39efp-1, kLn2L = 0x1.abc9e3b39803fp-56;
constexpr double kLn2By256H = 0x1.62e42fefa39efp-9, kLn2By256L = 0x1.abc9e3b39803fp-64;
constexpr double kInvLn2By256 = 0x1.71547652b82fep+8;
constexpr double kPi128H = 0x1.921fb54442d18p-6, kPi128L = 0x1.1a62633145c07p-60;
constexpr double kInvPi128 = 0x1.45f306dc9c883p+5;

void LogMagnitude(const stMinimumPhaseTables *pT, stExtended *pPoints, long lFirst, long lEnd)
{
    const stMinimumPhaseTables &T = *pT;
    const __m256i vMant = _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL), vOne = _mm256_set1_epi64x(0x3FF0000000000000LL);
    const vdd Floor = Const(T.dLogFloorH, T.dLogFloorL);
    for (long k = lFirst; k < lEnd; k += 4)
    {
        vdd re, im;
        LoadBins(pPoints, k, re, im);
        // |X|^2 = p = 2^e f, 1 <= f < 2; f = c (1 + u) with c the centre of
        // f's 1/256 interval: log |X| = (e ln2 + log c + log(1 + u)) / 2.
        const vdd p = Dot2<Tr, false>(re, re, im, im);
        const __m256i vBits = _mm256_castpd_si256(p.h);
        const __m256i vExp = _mm256_sub_epi64(_mm256_srli_epi64(vBits, 52), _mm256_set1_epi64x(1023));
        const V fh = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(vBits, vMant), vOne));
        const V vDown = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(1023), vExp), 52));
        const __m256i vJ = _mm256_and_si256(_mm256_srli_epi64(vBits, 44), _mm256_set1_epi64x(255));
        // c = 1 + (2j + 1)/512: f's top eight fraction bits and a one below
        // them; f - c is exact.
        const V c = _mm256_castsi256_pd(_mm256_or_si256(
            _mm256_and_si256(_mm256_castpd_si256(fh), _mm256_set1_epi64x(~((1LL << 44) - 1))), _mm256_set1_epi64x(1LL << 43)));
        const vdd d{fh - c, p.l * vDown};
        const vdd u = MulDD(d, Gather(T.adInvH, T.adInvL, vJ));
        // log(1 + u) = u - u^2/2 + u^3 (1/3 - u (1/4 - ...)), |u| <= 1/512.
        const V uh = u.h;
        const V tail = uh * uh * uh *
                       (Tr::Set1(1.0 / 3) - uh * (Tr::Set1(0.25) - uh * (Tr::Set1(0.2) - uh * (Tr::Set1(1.0 / 6) - uh * Tr::Set1(1.0 / 7)))));
        const vdd l1 = AddU<Tr>(SubU<Tr>(u, HalfSquare(u)), Scalar(tail));
        const V e = SmallToDouble(vExp);
        const vdd eln2{e * Tr::Set1(kLn2H), Tr::Fma(e, Tr::Set1(kLn2L), Tr::Fms(e, Tr::Set1(kLn2H), e * Tr::Set1(kLn2H)))};
        vdd l = Add<Tr>(Add<Tr>(eln2, Gather(T.adLogH, T.adLogL, vJ)), l1);
        l = Scale(l, Tr::Set1(0.5));
        // At or below the floor (|X| <= 2^-63, p <= 2^-126), or not a number.
        const V vFloored = _mm256_cmp_pd(p.h, Tr::Set1(0x1p-126), _CMP_NGT_UQ);
        l.h = _mm256_blendv_pd(l.h, Floor.h, vFloored);
        l.l = _mm256_blendv_pd(l.l, Floor.l, vFloored);
        StoreBins(pPoints, k, l, Scalar(_mm256_setzero_pd()));
    }
}

void ComplexExp(const stMinimumPhaseTables *pT, stExtended *pPoints, long lFirst, long lEnd)
{
    const stMinimumPhaseTables &T = *pT;
    const V vAbs = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    for (long k = lFirst; k < lEnd; k += 4)
    {
        vdd re, im;
        LoadBins(pPoints, k, re, im);
        // Arguments outside the reduction's range (or not numbers) take the
        // scalar functions, with their library fallbacks.
        const V vIn = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(re.h, vAbs), Tr::Set1(700.0), _CMP_LT_OQ),
                                    _mm256_cmp_pd(_mm256_and_pd(im.h, vAbs), Tr::Set1(0x1p20), _CMP_LT_OQ));
        if (_mm256_movemask_pd(vIn) != 0xF)
        {
            for (long q = k; q < k + 4; q++)
            {
                const long double ldMag = dsp_exp_extended(pPoints[2 * q].Get());
                long double ldSin, ldCos;
                dsp_sincos_extended(pPoints[2 * q + 1].Get(), ldSin, ldCos);
                pPoints[2 * q].Set(ldMag * ldCos);
                pPoints[2 * q + 1].Set(ldMag * ldSin);
            }
            continue;
        }
        // e^re = 2^(k >> 8) 2^((k & 255)/256) e^t, re = k ln2/256 + t.
        const V kf = Nearest(re.h * Tr::Set1(kInvLn2By256));
        const V ph = kf * Tr::Set1(kLn2By256H), pl = Tr::Fms(kf, Tr::Set1(kLn2By256H), ph);
        const vdd t = TwoSumV(re.h - ph, (re.l - pl) - kf * Tr::Set1(kLn2By256L));
        const V th = t.h;
        const V tail = th * th * th *
                       (Tr::Set1(1.0 / 6) + th * (Tr::Set1(1.0 / 24) + th * (Tr::Set1(1.0 / 120) + th * Tr::Set1(1.0 / 720))));
        const vdd q = AddU<Tr>(AddU<Tr>(t, HalfSquare(t)), Scalar(tail));
        const __m256i vK = ToInt64(kf);
        const __m256i vJ = _mm256_and_si256(vK, _mm256_set1_epi64x(255));
        // Arithmetic shift of k by 8 from the 32-bit form (AVX2 has no 64-bit one).
        const __m256i vE = _mm256_cvtepi32_epi64(_mm_srai_epi32(_mm256_cvtpd_epi32(kf), 8));
        const V vScale = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(vE, _mm256_set1_epi64x(1023)), 52));
        const vdd m = Gather(T.adExpH, T.adExpL, vJ);
        const vdd mag = Scale(Add<Tr>(m, MulDD(m, q)), vScale);

        // im = k pi/128 + r, |r| <= pi/256.
        const V sf = Nearest(im.h * Tr::Set1(kInvPi128));
        const V sh = sf * Tr::Set1(kPi128H), sl = Tr::Fms(sf, Tr::Set1(kPi128H), sh);
        const vdd r = TwoSumV(im.h - sh, (im.l - sl) - sf * Tr::Set1(kPi128L));
        const V rh = r.h, r2 = rh * rh;
        const V stail = rh * r2 *
                        (Tr::Set1(-1.0 / 6) + r2 * (Tr::Set1(1.0 / 120) + r2 * (Tr::Set1(-1.0 / 5040) + r2 * Tr::Set1(1.0 / 362880))));
        const V ctail = r2 * r2 * (Tr::Set1(1.0 / 24) + r2 * (Tr::Set1(-1.0 / 720) + r2 * Tr::Set1(1.0 / 40320)));
        const vdd sr = AddU<Tr>(r, Scalar(stail));
        const vdd hs = HalfSquare(r);
        const vdd cm1 = AddU<Tr>(vdd{-hs.h, -hs.l}, Scalar(ctail));
        const __m256i vS = _mm256_and_si256(ToInt64(sf), _mm256_set1_epi64x(255));
        const vdd sa = Gather(T.adSinH, T.adSinL, vS), ca = Gather(T.adCosH, T.adCosL, vS);
        const vdd sn = Add<Tr>(sa, Dot2<Tr, false>(sa, cm1, ca, sr));
        const vdd cs = Add<Tr>(ca, Dot2<Tr, true>(ca, cm1, sa, sr));
        StoreBins(pPoints, k, MulDD(mag, cs), MulDD(mag, sn));
    }
}

}  // namespace
}  // namespace vlt_extended

const clMinimumPhaseKernels g_MinimumPhaseAVX2 = {&vlt_extended::LogMagnitude, &vlt_extended::ComplexExp};
