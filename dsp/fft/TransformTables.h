// Work-area tables of the FFT package: twiddle levels, cosine part and the
// bit-reversal table. Included by the instruction-set copies only; everything
// here has internal linkage so that copies built with different flags never
// merge.
#pragma once

#include <cmath>

namespace vlt_fft
{

// Shared by every copy: it only writes integers (defined in TransformTables.cpp).
void MakeIndexTable(long Ntw, long *index);

namespace
{

// How each precision evaluates its table values. The float tables take some
// values from single-precision functions and the rest from double; the double
// tables use extended-precision sines and cosines throughout.
template <typename T>
struct TablePrecision;

template <>
struct TablePrecision<float>
{
    static float Delta(long h) { return static_cast<float>(0.78539816339744830962 / static_cast<double>(h)); }
    static float HeadCos(long h, float d) { return std::cos(static_cast<float>(h) * d); }
    static void Group(long j, float d, float *c)
    {
        float a = static_cast<float>(j) * d;
        c[0] = std::cos(a);
        c[1] = std::sin(a);
        double a3 = static_cast<double>(j) * (3.0 * static_cast<double>(d));
        c[2] = static_cast<float>(std::cos(a3));
        c[3] = static_cast<float>(-std::sin(a3));
    }
    static void Quarter(float d, float *c)   // h == 4
    {
        c[0] = static_cast<float>(std::cos(2.0 * static_cast<double>(d)));
        c[1] = static_cast<float>(std::sin(2.0 * static_cast<double>(d)));
    }
    static void Quotients(float d, float *c)   // h > 4
    {
        c[0] = static_cast<float>(0.5 / std::cos(2.0 * static_cast<double>(d)));
        c[1] = static_cast<float>(0.5 / std::cos(6.0 * static_cast<double>(d)));
    }
    static void CosPair(long j, float d, float *pCos, float *pSin)
    {
        double a = static_cast<double>(static_cast<float>(j) * d);
        *pCos = static_cast<float>(0.5 * std::cos(a));
        *pSin = static_cast<float>(0.5 * std::sin(a));
    }
};

template <>
struct TablePrecision<double>
{
    static double Delta(long h) { return static_cast<double>(0.785398163397448309615660845819875721L / static_cast<long double>(h)); }
    static double HeadCos(long h, double d) { return static_cast<double>(std::cos(static_cast<long double>(static_cast<double>(h) * d))); }
    static void Group(long j, double d, double *c)
    {
        long double a = static_cast<long double>(static_cast<double>(j) * d);
        c[0] = static_cast<double>(std::cos(a));
        c[1] = static_cast<double>(std::sin(a));
        long double a3 = static_cast<long double>(j) * (3.0L * static_cast<long double>(d));
        c[2] = static_cast<double>(std::cos(a3));
        c[3] = static_cast<double>(-std::sin(a3));
    }
    static void Quarter(double d, double *c)
    {
        c[0] = static_cast<double>(std::cos(2.0L * static_cast<long double>(d)));
        c[1] = static_cast<double>(std::sin(2.0L * static_cast<long double>(d)));
    }
    static void Quotients(double d, double *c)
    {
        c[0] = static_cast<double>(0.5L / std::cos(2.0L * static_cast<long double>(d)));
        c[1] = static_cast<double>(0.5L / std::cos(6.0L * static_cast<long double>(d)));
    }
    static void CosPair(long j, double d, double *pCos, double *pSin)
    {
        long double a = static_cast<long double>(static_cast<double>(j) * d);
        *pCos = static_cast<double>(0.5L * std::cos(a));
        *pSin = static_cast<double>(0.5L * std::sin(a));
    }
};

template <>
struct TablePrecision<long double>
{
    typedef long double ld;
    static ld Delta(long h) { return 0.785398163397448309615660845819875721L / static_cast<ld>(h); }
    static ld HeadCos(long h, ld d) { return std::cos(static_cast<ld>(h) * d); }
    static void Group(long j, ld d, ld *c)
    {
        ld a = static_cast<ld>(j) * d;
        c[0] = std::cos(a);
        c[1] = std::sin(a);
        ld a3 = static_cast<ld>(j) * (3.0L * d);
        c[2] = std::cos(a3);
        c[3] = -std::sin(a3);
    }
    static void Quarter(ld d, ld *c)
    {
        c[0] = std::cos(2.0L * d);
        c[1] = std::sin(2.0L * d);
    }
    static void Quotients(ld d, ld *c)
    {
        c[0] = 0.5L / std::cos(2.0L * d);
        c[1] = 0.5L / std::cos(6.0L * d);
    }
    static void CosPair(long j, ld d, ld *pCos, ld *pSin)
    {
        ld a = static_cast<ld>(j) * d;
        *pCos = 0.5L * std::cos(a);
        *pSin = 0.5L * std::sin(a);
    }
};

// Twiddle part: level 0 for the count Ntw, then levels for Ntw/2, Ntw/4, ...
// down to 4, each derived from the one before without new sines or cosines.
// The level for a count N starts at coef[Ntw - N] and holds N/2 values, so a
// table built for a larger count serves every smaller transform.
template <typename T, typename Tr>
static void MakeTwiddles(long Ntw, long *index, T *coef)
{
    typedef TablePrecision<T> P;
    index[0] = Ntw;
    index[1] = 1;
    if (Ntw <= 2)
        return;
    long h = Ntw >> 1;
    T d = P::Delta(h);
    T r = P::HeadCos(h, d);
    coef[0] = 1;
    coef[1] = r;
    if (h == 4)
    {
        P::Quarter(d, coef + 2);
    }
    else if (h > 4)
    {
        MakeIndexTable(Ntw, index);
        P::Quotients(d, coef + 2);
        for (long j = 4; j < h; j += 4)
            P::Group(j, d, coef + j);
    }
    long lPrev = 0;
    while (h > 2)
    {
        long l = lPrev + h;
        h >>= 1;
        coef[l] = 1;
        coef[l + 1] = r;
        if (h == 4)
        {
            coef[l + 2] = coef[lPrev + 4];
            coef[l + 3] = coef[lPrev + 5];
        }
        else if (h > 4)
        {
            // The coarser level's group j is the finer level's group 2j.
            coef[l + 2] = T(0.5) / coef[lPrev + 4];
            coef[l + 3] = T(0.5) / coef[lPrev + 6];
            for (long j = 4; j < h; j += 4)
            {
                coef[l + j] = coef[lPrev + 2 * j];
                coef[l + j + 1] = coef[lPrev + 2 * j + 1];
                coef[l + j + 2] = coef[lPrev + 2 * j + 2];
                coef[l + j + 3] = coef[lPrev + 2 * j + 3];
            }
        }
        lPrev = l;
    }
}

// Cosine part of M values: c[0] = cos(pi/4), c[i] = cos(i pi / 2M) / 2; the
// upper half from sines of the complementary angle keeps it accurate.
template <typename T, typename Tr>
static void MakeCosTable(long M, long *index, T *c)
{
    typedef TablePrecision<T> P;
    index[1] = M;
    if (M <= 1)
        return;
    long h = M >> 1;
    T d = P::Delta(h);
    c[0] = P::HeadCos(h, d);
    c[h] = T(0.5) * c[0];
    for (long j = 1; j < h; j++)
        P::CosPair(j, d, &c[j], &c[M - j]);
}

}  // namespace
}  // namespace vlt_fft
