// dsp/fft: the split-radix FFT package (Transform*), clDSPOp's transform
// family, the direct DFTs and the extended-precision transform. May use
// dsp/core/ only.
//
// The split-radix FFT package: complex and real FFT, DCT and DST of types II
// and III, and the cosine/sine transforms of real symmetric/antisymmetric data,
// in float, double and long double. Every transform is unscaled and in place
// over a work area (index, coef) that the caller owns: index[0] and index[1]
// must be 0 before the first call, after which the package keeps its twiddle,
// cosine and bit-reversal tables there and only grows them.
//
// Lengths count real values (also for complex data) and must be powers of two
// of at least 2; the entries refuse anything else with std::range_error.
#pragma once

#include "base/Alloc.h"
#include "dsp/core/CpuTier.h"

// Argument record of one slice of the parallel radix-4 recursion.
template <typename T>
struct Radix4SliceArgs
{
    long nFull;    // reals of the whole transform
    long nSlice;   // reals of this slice
    T *data;       // first real of the slice
    long Ntw;
    const T *coef;
};

// One instruction-set copy of the package for element type T. The entries of
// clTransformS dispatch to the copy of the active tier; tests and benchmarks
// can fetch a named tier's copy with clTransformS::Kernels<T>(tier).
template <typename T>
struct clTransformKernels
{
    // Entries.
    void (*ComplexFFT)(long n, long dir, T *data, long *index, T *coef);
    void (*RealFFT)(long n, long dir, T *data, long *index, T *coef);
    void (*DCT)(long n, long dir, T *data, long *index, T *coef);
    void (*DST)(long n, long dir, T *data, long *index, T *coef);
    void (*CosineTransformSymmetric)(long n, T *data, T *work, long *index, T *coef);
    void (*SineTransformAntisymmetric)(long n, T *data, T *work, long *index, T *coef);
    // Tables.
    void (*MakeTwiddles)(long Ntw, long *index, T *coef);
    void (*MakeCosTable)(long Ncos, long *index, T *cosPart);
    // Complex cores and their stages.
    void (*cftfsub)(long n, T *data, const long *index, long Ntw, const T *coef);
    void (*cftbsub)(long n, T *data, const long *index, long Ntw, const T *coef);
    void (*Radix4FirstStage)(long n, T *data, const T *level);
    void (*Radix4FirstStageConj)(long n, T *data, const T *level);
    void (*Radix4Recursion)(long n, T *data, long Ntw, const T *coef);
    long (*Radix4TreeStep)(long m, long j, long k, T *data, long Ntw, const T *coef);
    void (*Radix4Leaf)(long m, long plain, T *block, long Ntw, const T *coef);
    void (*Radix4ShortLeaf)(long n, T *data, long Ntw, const T *coef);
    void (*Radix4MiddlePlain)(long n, T *block, const T *twiddles);
    void (*Radix4MiddleRotated)(long n, T *block, const T *twiddles);
    void (*cftrec4_th)(long n, T *data, long Ntw, const T *coef);
    void (*Radix4SlicePlain)(const Radix4SliceArgs<T> *args);
    void (*Radix4SliceRotated)(const Radix4SliceArgs<T> *args);
    // Small transforms and permutations.
    void (*SmallFFT2)(T *data);
    void (*SmallFFT4Forward)(T *data);
    void (*SmallFFT4Inverse)(T *data);
    void (*SmallFFT8Plain)(T *data, const T *twiddles);
    void (*SmallFFT8Rotated)(T *data, const T *twiddles);
    void (*SmallFFT16Plain)(T *data, const T *twiddles);
    void (*SmallFFT16Rotated)(T *data, const T *twiddles);
    void (*BitReverse8)(T *data);
    void (*BitReverse8Neg)(T *data);
    void (*BitReverse16)(T *data);
    void (*BitReverse16Neg)(T *data);
    void (*BitReverse)(long n, const long *index, T *data);
    void (*BitReverseConj)(long n, const long *index, T *data);
    // Steps shared by the real transforms.
    void (*RealFFTForwardStep)(long n, T *data, long Ncos, const T *cosPart);
    void (*RealFFTInverseStep)(long n, T *data, long Ncos, const T *cosPart);
    void (*DCTStep)(long n, T *data, long Ncos, const T *cosPart);
    void (*DSTStep)(long n, T *data, long Ncos, const T *cosPart);
};

// The transform object. It holds no data: all state lives in the caller's
// arrays, so one object serves any number of work areas. T is float, double
// or long double (x87 extended).
class clTransformS
{
public:
    clTransformS() = default;
    virtual ~clTransformS() = default;

    // True for the lengths the package can transform: powers of two >= 2.
    static bool IsTransformSize(long n) { return n >= 2 && (n & (n - 1)) == 0; }
    // Throws std::range_error "<pszWhere>(): <pszName> not a power of two >= 2".
    static void CheckTransformSize(long n, const char *pszWhere, const char *pszName = "n");
    // Entries of the index table (index) for transforms of up to n reals.
    static long IndexEntries(long n);
    // The smallest e with 2^e >= n.
    static long Log2Ceil(long n);

    // The instruction-set copy for a tier (long double has one copy, served
    // for every tier). Throws std::runtime_error for a tier this processor
    // cannot execute.
    template <typename T>
    static const clTransformKernels<T> &Kernels(eDSPTier eTier);
    // The copy of the active tier.
    template <typename T>
    static const clTransformKernels<T> &Kernels();

    // Complex FFT of n/2 interleaved points: dir >= 0 uses e^(+2 pi i jk/N),
    // dir < 0 e^(-2 pi i jk/N); forward then inverse gives N times the input.
    template <typename T>
    void ComplexFFT(long n, long dir, T *data, long *index, T *coef);
    // Real FFT into the packed half spectrum (data[0] DC, data[1] Nyquist,
    // then Re/Im of bins 1 .. n/2-1, positive exponent); dir < 0 inverts it
    // to n/2 times the input.
    template <typename T>
    void RealFFT(long n, long dir, T *data, long *index, T *coef);
    // dir >= 0: DCT-III, y[k] = sum a[j] cos(pi j (2k+1) / 2n);
    // dir < 0: DCT-II, y[k] = sum a[j] cos(pi (2j+1) k / 2n).
    template <typename T>
    void DCT(long n, long dir, T *data, long *index, T *coef);
    // dir >= 0: DST-III with the term of index n in data[0];
    // dir < 0: DST-II with the result of index n in data[0].
    template <typename T>
    void DST(long n, long dir, T *data, long *index, T *coef);
    // DCT-I of the n + 1 values data[0 .. n]; work holds n/2 + 1 values.
    template <typename T>
    void CosineTransformSymmetric(long n, T *data, T *work, long *index, T *coef);
    // DST-I of data[1 .. n-1], data[0] becomes 0; work holds n/2 values.
    template <typename T>
    void SineTransformAntisymmetric(long n, T *data, T *work, long *index, T *coef);

    // Table builders (normally run by the entries themselves).
    template <typename T>
    void MakeTwiddles(long Ntw, long *index, T *coef);
    template <typename T>
    void MakeCosTable(long Ncos, long *index, T *cosPart);
    void MakeIndexTable(long Ntw, long *index);

    // Inner routines, for callers that drive a prepared work area directly.
    template <typename T>
    void cftfsub(long n, T *data, const long *index, long Ntw, const T *coef);
    template <typename T>
    void cftbsub(long n, T *data, const long *index, long Ntw, const T *coef);
    template <typename T>
    void RealFFTForwardStep(long n, T *data, long Ncos, const T *cosPart);
    template <typename T>
    void RealFFTInverseStep(long n, T *data, long Ncos, const T *cosPart);
    template <typename T>
    void DCTStep(long n, T *data, long Ncos, const T *cosPart);
    template <typename T>
    void DSTStep(long n, T *data, long Ncos, const T *cosPart);
};

// Transform object owning its data buffer and work area; only the long double
// instance exists (the extended-precision cepstra of the minimum-phase
// designs).
template <typename T>
class clTransformST;

template <>
class clTransformST<long double> : private clTransformS
{
public:
    clTransformST();
    ~clTransformST() override;
    clTransformST(const clTransformST &) = delete;
    clTransformST &operator=(const clTransformST &) = delete;

    // Sets up transforms of lSize reals (bReal) or lSize complex points and
    // builds the tables with one throw-away forward transform. lSize must be a
    // power of two, at least 2 (std::range_error otherwise).
    void FFTInitialize(long lSize, bool bReal);

    using clTransformS::ComplexFFT;
    using clTransformS::RealFFT;

    // Forward (+1) or inverse (-1) transform of the set-up kind, in place on
    // ldpWork with the object's tables.
    void Transform(long lDir);

    long lFFTSize;
    long *lpIndexTable;
    long double ldScale;
    long double *ldpTrigTable;
    long double *ldpWork;
    clDSPAlloc IndexBuf;
    clDSPAlloc TrigBuf;
    clDSPAlloc DataBuf;

private:
    bool bReal;
};
