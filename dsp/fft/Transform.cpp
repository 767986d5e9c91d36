// The transform object's entries: size checks and dispatch to the copy of the
// active instruction-set tier.
#include "dsp/fft/Transform.h"

#include <stdexcept>
#include <string>

#include "dsp/core/TierDispatch.h"
#include "dsp/fft/TransformKernels.h"
#include "dsp/fft/Transform.tier.h"  // generated: the tier tables

// The one long double copy (x87, every tier).
constinit const clTransformKernels<long double> vlt_fft::g_KernelsLongDouble =
    vlt_fft::MakeKernelTable<long double, vlt_fft::TierPlain>();

// Tries exponents upward from 0, so n = 5 gives 3, n = 8 also gives 3, and n of 1 or less gives 0
// without entering the loop. IndexEntries halves the result rounding up: n = 2048 has e = 11,
// hence 2 + 2^6 = 66 entries.
long clTransformS::Log2Ceil(long n)
{
    long e = 0;
    while ((1L << e) < n)
        e++;
    return e;
}

// The bit-reversal table of a transform of n reals holds 2^ceil(e/2) entries
// behind the two words of table sizes.
long clTransformS::IndexEntries(long n) { return 2 + (1L << ((Log2Ceil(n) + 1) / 2)); }

// The entries call this before they fetch or run a kernel, so a refused length leaves data, index
// and coef untouched.
void clTransformS::CheckTransformSize(long n, const char *pszWhere, const char *pszName)
{
    // The test clears the lowest set bit: 16 & 15 is 0 and passes, 12 & 11 is 8 and throws. Zero
    // would pass the bit test too, so the lower bound has to reject it.
    if (!IsTransformSize(n))
        throw std::range_error(std::string(pszWhere) + "(): " + pszName + " not a power of two >= 2");
}

namespace
{

[[noreturn]] void ThrowTier(eDSPTier eTier)
{
    throw std::runtime_error(std::string("clTransformS::Kernels(): tier ") + dsp_tier_name(eTier) +
                             " not executable here");
}

// Constant-initialised, so the table is complete before any dynamic initialiser runs.
constexpr tDSPTierTables<clTransformKernels<float>> apFloatCopies =
    VLT_TIER_TABLES_Transform(vlt_fft::g_KernelsFloat);
constexpr tDSPTierTables<clTransformKernels<double>> apDoubleCopies =
    VLT_TIER_TABLES_Transform(vlt_fft::g_KernelsDouble);

template <typename T>
const clTransformKernels<T> &PickCopy(eDSPTier eTier, const tDSPTierTables<clTransformKernels<T>> &apCopies)
{
    // Must precede the lookup: a copy for a tier the processor lacks would fail only later, at its
    // first unsupported instruction.
    if (!dsp_tier_executable(eTier))
        ThrowTier(eTier);
    return dsp_kernels(apCopies, eTier);
}

}  // namespace

// The per-type specialisations have to stand before Kernels<T>() and the instantiations below,
// which would otherwise use the primary template first.
template <>
const clTransformKernels<float> &clTransformS::Kernels<float>(eDSPTier eTier)
{
    using namespace vlt_fft;
    return PickCopy(eTier, apFloatCopies);
}

template <>
const clTransformKernels<double> &clTransformS::Kernels<double>(eDSPTier eTier)
{
    using namespace vlt_fft;
    return PickCopy(eTier, apDoubleCopies);
}

template <>
const clTransformKernels<long double> &clTransformS::Kernels<long double>(eDSPTier eTier)
{
    // The tier does not affect which table is returned, but it is still checked so that all three
    // element types refuse the same tiers.
    if (!dsp_tier_executable(eTier))
        ThrowTier(eTier);
    return vlt_fft::g_KernelsLongDouble;
}

template <typename T>
const clTransformKernels<T> &clTransformS::Kernels()
{
    // Resolved once per T, on the first call, with the language's thread-safe static
    // initialisation; a later change of the active tier has no effect here. If the lookup throws,
    // the next call tries again.
    static const clTransformKernels<T> &Active = Kernels<T>(dsp_active_tier());
    return Active;
}

// May write index and coef as well as data: with index[0] = 128, n = 1024 exceeds 4 * 128 and the
// twiddles are rebuilt for 256. Concurrent calls therefore need separate work areas unless the
// tables are already large enough.
template <typename T>
void clTransformS::ComplexFFT(long n, long dir, T *data, long *index, T *coef)
{
    CheckTransformSize(n, "clTransformS::ComplexFFT");
    Kernels<T>().ComplexFFT(n, dir, data, index, coef);
}

template <typename T>
void clTransformS::RealFFT(long n, long dir, T *data, long *index, T *coef)
{
    CheckTransformSize(n, "clTransformS::RealFFT");
    Kernels<T>().RealFFT(n, dir, data, index, coef);
}

// Needs n/4 twiddles followed by n cosine values, so coef holds at least 1280 values for n = 1024,
// and more if either table has already grown larger.
template <typename T>
void clTransformS::DCT(long n, long dir, T *data, long *index, T *coef)
{
    CheckTransformSize(n, "clTransformS::DCT");
    Kernels<T>().DCT(n, dir, data, index, coef);
}

// Settles its tables exactly as DCT does, so one work area serves both.
template <typename T>
void clTransformS::DST(long n, long dir, T *data, long *index, T *coef)
{
    CheckTransformSize(n, "clTransformS::DST");
    Kernels<T>().DST(n, dir, data, index, coef);
}

// The checked n counts intervals, not values: nine samples are passed as n = 8.
template <typename T>
void clTransformS::CosineTransformSymmetric(long n, T *data, T *work, long *index, T *coef)
{
    CheckTransformSize(n, "clTransformS::CosineTransformSymmetric");
    Kernels<T>().CosineTransformSymmetric(n, data, work, index, coef);
}

template <typename T>
void clTransformS::SineTransformAntisymmetric(long n, T *data, T *work, long *index, T *coef)
{
    CheckTransformSize(n, "clTransformS::SineTransformAntisymmetric");
    Kernels<T>().SineTransformAntisymmetric(n, data, work, index, coef);
}

template <typename T>
void clTransformS::MakeTwiddles(long Ntw, long *index, T *coef)
{
    Kernels<T>().MakeTwiddles(Ntw, index, coef);
}

// cosPart points just behind the twiddles, at coef + Ntw, not at coef itself.
template <typename T>
void clTransformS::MakeCosTable(long Ncos, long *index, T *cosPart)
{
    Kernels<T>().MakeCosTable(Ncos, index, cosPart);
}

// Neither checks n nor grows tables. Ntw must be at least n/4, because the first stage reads from
// coef + Ntw - n/4: n = 64 with Ntw = 64 starts at 48.
template <typename T>
void clTransformS::cftfsub(long n, T *data, const long *index, long Ntw, const T *coef)
{
    Kernels<T>().cftfsub(n, data, index, Ntw, coef);
}

template <typename T>
void clTransformS::cftbsub(long n, T *data, const long *index, long Ntw, const T *coef)
{
    Kernels<T>().cftbsub(n, data, index, Ntw, coef);
}

template <typename T>
void clTransformS::RealFFTForwardStep(long n, T *data, long Ncos, const T *cosPart)
{
    Kernels<T>().RealFFTForwardStep(n, data, Ncos, cosPart);
}

template <typename T>
void clTransformS::RealFFTInverseStep(long n, T *data, long Ncos, const T *cosPart)
{
    Kernels<T>().RealFFTInverseStep(n, data, Ncos, cosPart);
}

// Walks the cosine table with stride Ncos / n, 4 for n = 8 and Ncos = 32, so a larger table serves
// shorter lengths. Ncos below n would make the stride 0.
template <typename T>
void clTransformS::DCTStep(long n, T *data, long Ncos, const T *cosPart)
{
    Kernels<T>().DCTStep(n, data, Ncos, cosPart);
}

template <typename T>
void clTransformS::DSTStep(long n, T *data, long Ncos, const T *cosPart)
{
    Kernels<T>().DSTStep(n, data, Ncos, cosPart);
}

// The template bodies are visible only in this source file, so callers elsewhere link against
// these instantiations; a new member template needs its own line here.
#define VLT_TRANSFORM_INSTANTIATE(T)                                                                 \
    template const clTransformKernels<T> &clTransformS::Kernels<T>();                                \
    template void clTransformS::ComplexFFT<T>(long, long, T *, long *, T *);                         \
    template void clTransformS::RealFFT<T>(long, long, T *, long *, T *);                            \
    template void clTransformS::DCT<T>(long, long, T *, long *, T *);                                \
    template void clTransformS::DST<T>(long, long, T *, long *, T *);                                \
    template void clTransformS::CosineTransformSymmetric<T>(long, T *, T *, long *, T *);            \
    template void clTransformS::SineTransformAntisymmetric<T>(long, T *, T *, long *, T *);          \
    template void clTransformS::MakeTwiddles<T>(long, long *, T *);                                  \
    template void clTransformS::MakeCosTable<T>(long, long *, T *);                                  \
    template void clTransformS::cftfsub<T>(long, T *, const long *, long, const T *);                \
    template void clTransformS::cftbsub<T>(long, T *, const long *, long, const T *);                \
    template void clTransformS::RealFFTForwardStep<T>(long, T *, long, const T *);                   \
    template void clTransformS::RealFFTInverseStep<T>(long, T *, long, const T *);                   \
    template void clTransformS::DCTStep<T>(long, T *, long, const T *);                              \
    template void clTransformS::DSTStep<T>(long, T *, long, const T *);

VLT_TRANSFORM_INSTANTIATE(float)
VLT_TRANSFORM_INSTANTIATE(double)
VLT_TRANSFORM_INSTANTIATE(long double)
