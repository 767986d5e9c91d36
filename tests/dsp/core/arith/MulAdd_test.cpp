// Multiply-add, multiply-accumulate and dot products: bit-exact references of
// each tier's rounding (fused in AVX2 and AVX-512; the dot products' partial
// sums per tier), the exact values, overlap and empty counts.
#include <limits>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Compares multiply-add, multiply-accumulate, add-multiply and dot products with scalar references
// that reproduce the rounding steps, so the results can be compared by bits instead of with a
// tolerance. Fused() selects the rounding in RefMulAdd and RefCplxMulAcc. For dot products the
// order of additions matters as well, so Partials() and Width() describe the layout for the
// current tier and RefDot replays it. A change of unrolling, vector width or tail order in a dot
// product therefore has to be matched in those two tables. The last tests use small literal
// values, overlapping buffers and counts of zero or less.
class MulAddTest : public clTierTest
{
};

// Returns x * a + b with one rounding when fused and two otherwise. RefDot uses it too, passing
// the running partial sum as b.
template <typename T>
T RefMulAdd(bool bFused, T x, T a, T b)
{
    if (bFused)
        return std::fma(x, a, b);
    T p = x * a;
    return p + b;
}

TEST_P(MulAddTest, ElementFormsMatchTheirRoundingRule)
{
    const bool bFused = Fused();
    for (long n : EdgeCounts())
    {
        // Two elements beyond n act as guards, so a vector store that runs past the count changes
        // the comparison.
        auto vX = Ramp<float>(n + 2, 51), vY = Ramp<float>(n + 2, 52);
        auto vXD = Ramp<double>(n + 2, 53), vYD = Ramp<double>(n + 2, 54);
        const float a = 1.1f, b = -0.3f;
        const double ad = 1.1, bd = -0.3;

        auto vR = vX;
        std::vector<float> vE = vX;
        pOp->MulAdd(vR.data(), n, a, b);
        for (long i = 0; i < n; ++i)
            vE[i] = RefMulAdd(bFused, vX[i], a, b);
        ASSERT_TRUE(SameBits(vR, vE)) << "MulAdd n=" << n;
        std::vector<float> vD(n + 2, 3.0f);
        pOp->MulAdd(vD.data(), vX.data(), n, a, b);
        // The destination was filled with 3, so its guards differ from those of the in-place form,
        // which kept the values of vX.
        vE[n] = vE[n + 1] = 3.0f;
        ASSERT_TRUE(SameBits(vD, vE)) << "MulAdd src n=" << n;

        auto vRD = vYD;
        std::vector<double> vED = vYD;
        pOp->MulAcc(vRD.data(), vXD.data(), n, ad);
        for (long i = 0; i < n; ++i)
            vED[i] = RefMulAdd(bFused, vXD[i], ad, vYD[i]);
        ASSERT_TRUE(SameBits(vRD, vED)) << "MulAcc n=" << n;
        vRD = vXD;
        pOp->MulAdd(vRD.data(), n, ad, bd);
        for (long i = 0; i < n; ++i)
            vED[i] = RefMulAdd(bFused, vXD[i], ad, bd);
        // vED still carries the guards of vYD from the MulAcc check; this destination began as
        // vXD.
        vED[n] = vXD[n];
        vED[n + 1] = vXD[n + 1];
        ASSERT_TRUE(SameBits(vRD, vED)) << "MulAdd d n=" << n;
        vR = vY;
        pOp->MulAcc(vR.data(), vX.data(), n, a);
        // Running to n + 2 resets the guards together with the results, as vE last held the 3.0
        // guards.
        for (long i = 0; i < n + 2; ++i)
            vE[i] = i < n ? RefMulAdd(bFused, vX[i], a, vY[i]) : vY[i];
        ASSERT_TRUE(SameBits(vR, vE)) << "MulAcc f n=" << n;

        // AddMul rounds the sum first in every tier.
        vR = vX;
        pOp->AddMul(vR.data(), n, a, b);
        for (long i = 0; i < n + 2; ++i)
            vE[i] = i < n ? (vX[i] + a) * b : vX[i];
        ASSERT_TRUE(SameBits(vR, vE)) << "AddMul n=" << n;
        // vD holds results of the MulAdd call above; refilling it keeps them from passing for
        // output of this call.
        std::fill(vD.begin(), vD.end(), 3.0f);
        pOp->AddMul(vD.data(), vX.data(), n, a, b);
        vE[n] = vE[n + 1] = 3.0f;
        ASSERT_TRUE(SameBits(vD, vE)) << "AddMul src n=" << n;
        vRD = vXD;
        pOp->AddMul(vRD.data(), vYD.data(), n, 0.5);
        for (long i = 0; i < n + 2; ++i)
            vED[i] = i < n ? (vXD[i] + vYD[i]) * 0.5 : vXD[i];
        ASSERT_TRUE(SameBits(vRD, vED)) << "AddMul v n=" << n;
    }
}

// Adds a * b to (dr, di). The fused branch feeds the destination into the innermost fma, so it
// takes part in the first rounding; the other branch rounds the finished product and adds the
// destination last. The two orders can differ in the last bits, so neither can stand in for the
// other.
template <typename T>
void RefCplxMulAcc(bool bFused, T &dr, T &di, T ar, T ai, T br, T bi)
{
    if (bFused)
    {
        T r = std::fma(-ai, bi, std::fma(ar, br, dr));
        T i = std::fma(ai, br, std::fma(ar, bi, di));
        dr = r;
        di = i;
    }
    else
    {
        T p1 = ar * br, p2 = ai * bi, p3 = ai * br, p4 = ar * bi;
        T tr = p1 - p2, ti = p3 + p4;
        dr = tr + dr;
        di = ti + di;
    }
}

template <typename T, typename C>
void CheckCplxMulAcc(clDSPOp &Op, bool bFused, long n)
{
    // The buffers hold interleaved real and imaginary parts, two scalars per complex element. The
    // destination has one extra complex element as a guard, whose expected value is its starting
    // value.
    auto vA = Ramp<T>(2 * n, 61), vB = Ramp<T>(2 * n, 62), vD = Ramp<T>(2 * n + 2, 63);
    auto vE = vD;
    for (long i = 0; i < n; ++i)
        RefCplxMulAcc(bFused, vE[2 * i], vE[2 * i + 1], vA[2 * i], vA[2 * i + 1], vB[2 * i], vB[2 * i + 1]);
    Op.MulAcc(reinterpret_cast<C *>(vD.data()), reinterpret_cast<const C *>(vA.data()),
        reinterpret_cast<const C *>(vB.data()), n);
    ASSERT_TRUE(SameBits(vD, vE)) << n;
}

TEST_P(MulAddTest, ComplexMulAccStartsFromTheDestinationWhenFused)
{
    // Only AVX2 has a fused copy among the complex forms; AVX-512 runs it too.
    for (long n : EdgeCounts())
    {
        CheckCplxMulAcc<float, stSCplx>(*pOp, Fused(), n);
        CheckCplxMulAcc<double, stDCplx>(*pOp, Fused(), n);
    }
    // (1 + 2i)(3 + 4i) = -5 + 10i, and adding 1 + i gives -4 + 11i. These integers are exact under
    // both rounding rules.
    stSCplx d{1, 1}, a{1, 2}, b{3, 4};
    pOp->MulAcc(&d, &a, &b, 1);
    EXPECT_TRUE(d.R == -4 && d.I == 11);
    stSCplx x{1, 2};
    // Both parts of x must be read before either is stored: 1 + 2i plus -5 + 10i is -4 + 12i.
    pOp->MulAcc(&x, &x, &b, 1);   // destination is the first operand
    EXPECT_TRUE(x.R == -4 && x.I == 12);
}

TEST_P(MulAddTest, FusedValuesOfTheTiers)
{
    // a * a is 1 + 2^-11 + 2^-24. The last term is half a unit in the last place of a float near
    // 1, so a separate product rounds it away (tie to even), while a fused one still has it when 1
    // is subtracted.
    const float a = 1.0f + std::ldexp(1.0f, -12);
    float x = a;
    pOp->MulAdd(&x, 1, a, -1.0f);
    EXPECT_EQ(x, Fused() ? std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24) : std::ldexp(1.0f, -11));
    float y = a;
    pOp->AddMul(&y, 1, -1.0f, a);   // (a - 1) * a: the sum is exact, one rounding of the product
    EXPECT_EQ(y, std::ldexp(1.0f, -12) * a);
    // The double counterpart: the square is 1 + 2^-26 + 2^-54, whose last term is a quarter of a
    // unit in the last place.
    const double ad = 1.0 + std::ldexp(1.0, -27);
    double xd = ad, dd;
    pOp->MulAdd(&dd, &xd, 1, ad, -1.0);
    EXPECT_EQ(dd, Fused() ? std::ldexp(1.0, -26) + std::ldexp(1.0, -54) : std::ldexp(1.0, -26));

    std::vector<float> v = {1, 2, 3}, w = v;
    pOp->MulAdd(v.data(), 3, 2.0f, 1.0f);
    pOp->AddMul(w.data(), 3, 2.0f, 1.0f);
    EXPECT_EQ(v, (std::vector<float>{3, 5, 7}));
    EXPECT_EQ(w, (std::vector<float>{3, 4, 5}));
}

// Reference dot product with P partial sums over whole blocks from element 0
// and then over the whole vectors of W elements that remain (element k feeds
// partial sum k mod P), a balanced tree (partial p pairs with p + P/2 at each
// level), then the last products added in ascending order (fused in fused
// tiers). The sequential form keeps everything after the blocks for its tail.
template <typename T>
T RefDot(const T *a, const T *b, long n, int P, int W, bool bFused, bool bReversed, bool bSequential)
{
    if (n <= 0)
        return T(0);
    std::vector<T> vPart(P, T(0));
    auto fnB = [&](long k) { return bReversed ? b[n - 1 - k] : b[k]; };
    long i = 0;
    // With n = 15, P = 8 and W = 4, this loop takes elements 0 to 7, the next one takes 8 to 11
    // into partial sums 0 to 3, and 12 to 14 are left for the tail.
    for (; i + P <= n; i += P)
        for (int p = 0; p < P; ++p)
            vPart[p] = RefMulAdd(bFused, a[i + p], fnB(i + p), vPart[p]);
    for (; !bSequential && i + W <= n; i += W)
        for (int w = 0; w < W; ++w)
            vPart[(i + w) % P] = RefMulAdd(bFused, a[i + w], fnB(i + w), vPart[(i + w) % P]);
    T Sum;
    if (bSequential)
    {
        // The sequential form adds the partial sums from left to right instead of pairing them.
        Sum = vPart[0];
        for (int p = 1; p < P; ++p)
            Sum = Sum + vPart[p];
        // The tail runs downwards from the last element to i, and each product is rounded before
        // it is added, whatever bFused says.
        for (long k = n - 1; k >= i; --k)
        {
            T t = a[k] * fnB(k);
            Sum = Sum + t;
        }
        return Sum;
    }
    // For P = 8 the passes add p + 4, then p + 2, then p + 1, leaving the total in partial sum 0.
    // The halving needs P to be a power of two, which holds for each value Partials() returns.
    for (int w = P / 2; w >= 1; w /= 2)
        for (int p = 0; p < w; ++p)
            vPart[p] = vPart[p] + vPart[p + w];
    Sum = vPart[0];
    for (; i < n; ++i)
        Sum = RefMulAdd(bFused, a[i], fnB(i), Sum);
    return Sum;
}

// Lanes of the vectors of the copy that runs for each tier.
int Width(eDSPTier eTier, bool bFloat, bool bReversed)
{
    switch (eTier)
    {
        case eDSPTier::AVX512:
            return bFloat ? 16 : 8;
        case eDSPTier::AVX2:
            return bFloat ? 8 : 4;
        case eDSPTier::AVX:
            // Reversed float products use 8 lanes here and forward ones 4, matching the 16 and 8
            // partial sums in Partials().
            return bFloat ? (bReversed ? 8 : 4) : 4;
        default:
            return bFloat ? 4 : 2;
    }
}

// Number of partial sums held across one unrolled block. Each value is a multiple of the Width()
// for the same arguments, so a leftover vector in RefDot fills neighbouring partial sums without
// wrapping round.
int Partials(eDSPTier eTier, bool bFloat, bool bReversed)
{
    // The copy that runs for each tier: float DotProduct has no AVX copy.
    switch (eTier)
    {
        case eDSPTier::AVX512:
            return bFloat ? (bReversed ? 128 : 32) : 16;
        case eDSPTier::AVX2:
            return bFloat ? 16 : 32;
        case eDSPTier::AVX:
            return (bFloat && !bReversed) ? 8 : 16;
        default:
            return 8;
    }
}

TEST_P(MulAddTest, DotProductsKeepTheTiersPartialSums)
{
    const bool bFused = Fused();
    // The counts sit on and beside multiples of 8, 16, 32 and 128, the block sizes in Partials().
    // With 128 partial sums and 16 lanes, 127 has no whole block, seven vectors and a tail of 15.
    for (long n : {1L, 7L, 8L, 15L, 16L, 17L, 31L, 32L, 33L, 63L, 100L, 127L, 128L, 129L, 255L, 300L, 1027L})
    {
        auto vA = Ramp<float>(n, 71), vB = Ramp<float>(n, 72);
        auto vAD = Ramp<double>(n, 73), vBD = Ramp<double>(n, 74);
        // The tier's float SSE4.1 fallback on AVX is not fused either.
        const bool bBaseRev = Tier() == eDSPTier::Baseline;
        // The four comparisons cover forward and reversed products in float and double. Only the
        // reversed float form in the baseline tier uses the sequential layout.
        EXPECT_EQ(Bits(pOp->DotProduct(vA.data(), vB.data(), n)),
            Bits(RefDot(vA.data(), vB.data(), n, Partials(Tier(), true, false), Width(Tier(), true, false), bFused, false, false)))
            << n;
        EXPECT_EQ(Bits(pOp->DotProductReversed(vA.data(), vB.data(), n)),
            Bits(RefDot(vA.data(), vB.data(), n, Partials(Tier(), true, true), Width(Tier(), true, true), bFused, true, bBaseRev)))
            << n;
        EXPECT_EQ(Bits(pOp->DotProduct(vAD.data(), vBD.data(), n)),
            Bits(RefDot(vAD.data(), vBD.data(), n, Partials(Tier(), false, false), Width(Tier(), false, false), bFused, false, false)))
            << n;
        EXPECT_EQ(Bits(pOp->DotProductReversed(vAD.data(), vBD.data(), n)),
            Bits(RefDot(vAD.data(), vBD.data(), n, Partials(Tier(), false, true), Width(Tier(), false, true), bFused, true, false)))
            << n;
    }
}

TEST_P(MulAddTest, DotProductExactValues)
{
    const float a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    EXPECT_EQ(pOp->DotProduct(a, b, 3), 32.0f);
    // Here b is read backwards: 1*6 + 2*5 + 3*4 = 28.
    EXPECT_EQ(pOp->DotProductReversed(a, b, 3), 28.0f);
    const float big[3] = {16777216.0f, 1, 1}, ones[3] = {1, 1, 1};
    // Three elements do not fill a vector, so the ones are added singly and each is rounded away.
    // Adding them together first would give 16777218.
    EXPECT_EQ(pOp->DotProduct(big, ones, 3), 16777216.0f);
    for (long n : {0L, -4L})
    {
        EXPECT_EQ(Bits(pOp->DotProduct(a, b, n)), 0u);
        // The cast selects the double overload, and the null pointers require that nothing is read
        // for these counts.
        EXPECT_EQ(Bits(pOp->DotProductReversed(static_cast<const double *>(nullptr), nullptr, n)), 0u);
    }
    // A NaN reaches the sum.
    std::vector<double> vN(100, 1.0), vO(100, 2.0);
    // Index 57 lies inside the whole blocks for each double layout, so the NaN has to pass through
    // the partial sums rather than the tail.
    vN[57] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(pOp->DotProduct(vN.data(), vO.data(), 100)));
}

TEST_P(MulAddTest, OverlapAndEmptyCounts)
{
    std::vector<float> x = {1, 1, 1, 1};
    // x[i+1] += x[i] must see the value just written, giving 1, 2, 3, 4. Sources read in advance
    // would give 1, 2, 2, 2.
    pOp->MulAcc(x.data() + 1, x.data(), 3, 1.0f);
    EXPECT_EQ(x, (std::vector<float>{1, 2, 3, 4}));
    std::vector<float> y = {1, 1, 1};
    pOp->MulAcc(y.data(), y.data(), 3, 1.0f);
    EXPECT_EQ(y, (std::vector<float>{2, 2, 2}));
    for (long n : {40L, 333L})
    {
        std::vector<double> z(n + 1, 1.0);
        // Each element becomes twice the one just written, so z[i] is 2^i. A vector path that
        // loads several sources before storing would break the chain.
        pOp->MulAdd(z.data() + 1, z.data(), n, 2.0, 0.0);
        for (long i = 0; i <= n && i < 60; ++i)
            ASSERT_EQ(z[i], std::ldexp(1.0, int(i)));
        std::vector<float> w(n + 1, 1.0f);
        pOp->AddMul(w.data() + 1, w.data(), n, 1.0f);   // w[i+1] = w[i+1] + w[i]
        for (long i = 0; i <= n; ++i)
            ASSERT_EQ(w[i], float(i + 1));
        std::vector<stDCplx> c(n + 1, stDCplx{0, 0}), bb(n + 1, stDCplx{1, 0});
        c[0] = {1, 0};
        // The 1 in c[0] has to travel through the whole array; elements computed from stale
        // sources would stay 0.
        pOp->MulAcc(c.data() + 1, c.data(), bb.data(), n);   // c[i+1] += c[i] * 1
        for (long i = 0; i <= n; ++i)
            ASSERT_EQ(c[i].R, 1.0);
    }
    for (long n : {0L, -1L})
    {
        std::vector<double> v = {1, 2};
        pOp->MulAdd(v.data(), n, 2.0, 3.0);
        pOp->MulAdd(v.data(), static_cast<const double *>(nullptr), n, 2.0, 3.0);
        pOp->MulAcc(v.data(), static_cast<const double *>(nullptr), n, 2.0);
        pOp->AddMul(v.data(), n, 2.0, 3.0);
        pOp->AddMul(v.data(), static_cast<const double *>(nullptr), n, 2.0);
        EXPECT_EQ(v, (std::vector<double>{1, 2}));
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, MulAddTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
