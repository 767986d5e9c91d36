// The object's FFT and DCT operations: layouts, scales, inverses and the
// refusal of sizes and modes they cannot serve, in every instruction-set copy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/core/DSPOp.h"
#include "tests/dsp/core/TierTestSupport.h"

namespace
{

// Checks the real and complex FFT and the DCT pair of the operations object against direct sums,
// closed forms and their own inverses. An Initialize call fixes size and mode, and the transforms
// that follow are valid only for that mode. The Raw forward calls leave the sums unscaled, while
// the others multiply by FFTGetScale(), which is 2/N for real and 1/N for complex data. Each test
// runs once for each tier in the instantiation at the end.
class TransformOpsTest : public vlt_test::clTierTest
{
};

constexpr long double kPiL = 3.14159265358979323846264338327950288L;

// Half spectrum by definition, positive exponent: Re = sum x cos, Im = sum x sin.
template <typename T>
std::vector<long double> RealDefinition(const std::vector<T> &vX)
{
    const long lN = static_cast<long>(vX.size());
    // Starts at zero and holds N/2 + 1 interleaved pairs, DC to Nyquist.
    std::vector<long double> v(lN + 2);
    for (long k = 0; k <= lN / 2; k++)
        for (long j = 0; j < lN; j++)
        {
            // Taking j * k modulo N keeps the angle below one turn without changing the result.
            // For N = 1024, j = 1023, k = 512 the remainder is 512, an angle of pi.
            const long double ldA = 2 * kPiL * static_cast<long double>((j * k) % lN) / lN;
            v[2 * k] += vX[j] * std::cos(ldA);
            v[2 * k + 1] += vX[j] * std::sin(ldA);
        }
    return v;
}

// The reference sets the length, so p needs at least vRef.size() elements. A failed ASSERT leaves
// only this helper: the first bad index is reported and the calling test goes on.
template <typename T>
void ExpectNearL(const T *p, const std::vector<long double> &vRef, double dTol)
{
    for (size_t i = 0; i < vRef.size(); i++)
        ASSERT_NEAR(static_cast<double>(p[i]), static_cast<double>(vRef[i]), dTol) << "index " << i;
}

TEST_P(TransformOpsTest, ScalesAndSimpleSpectra)
{
    pOp->FFTInitialize(1024, true);
    EXPECT_EQ(pOp->FFTGetScale(), 2.0 / 1024);
    pOp->FFTInitialize(1024, false);
    EXPECT_EQ(pOp->FFTGetScale(), 1.0 / 1024);
    // Uninitializing does not reset the scale; the last value stays readable.
    pOp->FFTUninitialize();
    EXPECT_EQ(pOp->FFTGetScale(), 1.0 / 1024);

    const long lN = 64;
    pOp->FFTInitialize(lN, true);
    std::vector<double> vX(lN);
    std::vector<stDCplx> vS(lN / 2 + 1);
    vX[0] = 1;
    pOp->FFTForwardRaw(vS.data(), vX.data());
    for (const auto &Bin : vS)
    {
        EXPECT_NEAR(Bin.R, 1.0, 1e-15);
        EXPECT_EQ(Bin.I, 0.0);
    }
    pOp->FFTForward(vS.data(), vX.data());
    EXPECT_NEAR(vS[5].R, 2.0 / lN, 1e-17);

    const long lM = 5;
    // Each of these is transformed only once, because FFTForward uses its source as work area.
    std::vector<double> vCos(lN), vSin(lN), vOne(lN, 1.0);
    for (long j = 0; j < lN; j++)
    {
        vCos[j] = std::cos(2 * M_PI * lM * j / lN);
        vSin[j] = std::sin(2 * M_PI * lM * j / lN);
    }
    pOp->FFTForward(vS.data(), vOne.data());
    // The factor 2/N also applies to DC, so a constant 1 gives 64 * 2/64 = 2, while a cosine of
    // amplitude 1 gives 32 * 2/64 = 1 in its bin.
    EXPECT_NEAR(vS[0].R, 2.0, 1e-14);
    for (long k = 1; k <= lN / 2; k++)
        EXPECT_NEAR(std::hypot(vS[k].R, vS[k].I), 0.0, 1e-14);
    pOp->FFTForward(vS.data(), vCos.data());
    EXPECT_NEAR(vS[lM].R, 1.0, 1e-14);
    EXPECT_NEAR(vS[lM].I, 0.0, 1e-14);
    pOp->FFTForward(vS.data(), vSin.data());
    EXPECT_NEAR(vS[lM].R, 0.0, 1e-14);
    // The positive exponent puts a sine at +1 in the imaginary part; a negative one would give -1.
    EXPECT_NEAR(vS[lM].I, 1.0, 1e-14);
}

TEST_P(TransformOpsTest, RealForwardMatchesDefinition)
{
    for (long lN : {2L, 4L, 8L, 64L, 1024L})
    {
        SCOPED_TRACE(lN);
        pOp->FFTInitialize(lN, true);
        const auto vXD = vlt_test::Ramp<double>(lN, 1);
        const auto vXF = vlt_test::Ramp<float>(lN, 1);
        std::vector<stDCplx> vSD(lN / 2 + 1);
        std::vector<stSCplx> vSF(lN / 2 + 1);
        pOp->FFTForwardRaw(vSD.data(), vXD.data());
        pOp->FFTForwardRaw(vSF.data(), vXF.data());
        ExpectNearL(reinterpret_cast<double *>(vSD.data()), RealDefinition(vXD), 1e-12);
        // The float tolerance grows with the root of the size, to 6.4e-3 at 1024 points.
        ExpectNearL(reinterpret_cast<float *>(vSF.data()), RealDefinition(vXF), 2e-4 * std::sqrt(lN));
    }
}

TEST_P(TransformOpsTest, RealInverses)
{
    const long lN = 256;
    pOp->FFTInitialize(lN, true);
    const auto vX = vlt_test::Ramp<double>(lN, 2);
    std::vector<double> vWork(vX), vBack(lN);
    std::vector<stDCplx> vS(lN / 2 + 1);

    pOp->FFTForwardRaw(vS.data(), vX.data());
    // The real inverse applies no scale, so after a raw forward the signal comes back N/2 = 128
    // times too large. After a scaled forward, the factor 2/N cancels this.
    pOp->FFTInverse(vBack.data(), vS.data());
    for (long i = 0; i < lN; i++)
        ASSERT_NEAR(vBack[i], vX[i] * lN / 2, 1e-11);
    // The imaginary parts of DC and Nyquist are not used.
    vS[0].I = 123.0;
    vS[lN / 2].I = -7.0;
    std::vector<double> vBack2(lN);
    pOp->FFTInverseRaw(vBack2.data(), vS.data());
    EXPECT_TRUE(vlt_test::SameBits(vBack2, vBack));

    pOp->FFTForwardCopy(vS.data(), vX.data());
    pOp->FFTInverse(vBack.data(), vS.data());
    for (long i = 0; i < lN; i++)
        ASSERT_NEAR(vBack[i], vX[i], 1e-13);
    // Transforms the copy in vWork, since vX is still needed as the reference.
    pOp->FFTForward(vS.data(), vWork.data());
    EXPECT_NE(vWork, vX);   // the source is the work area
    pOp->FFTInverse(vBack.data(), vS.data());
    for (long i = 0; i < lN; i++)
        ASSERT_NEAR(vBack[i], vX[i], 1e-13);

    const auto vXF = vlt_test::Ramp<float>(lN, 3);
    std::vector<stSCplx> vSF(lN / 2 + 1);
    std::vector<float> vBackF(lN);
    pOp->FFTForwardCopy(vSF.data(), vXF.data());
    pOp->FFTInverse(vBackF.data(), vSF.data());
    for (long i = 0; i < lN; i++)
        ASSERT_NEAR(vBackF[i], vXF[i], 2e-5);
}

TEST_P(TransformOpsTest, ComplexIdentities)
{
    const long lN = 128;
    pOp->FFTInitialize(lN, false);
    const auto vRaw = vlt_test::Ramp<double>(2 * lN, 4);
    std::vector<stDCplx> vX(lN), vS(lN), vBack(lN);
    std::memcpy(vX.data(), vRaw.data(), sizeof(double) * 2 * lN);
    // Allows an error that grows with the expected gain but never drops below 1e-12. An ASSERT in
    // here returns from the lambda only, not from the test.
    auto Compare = [&](double dFactor) {
        for (long i = 0; i < lN; i++)
        {
            ASSERT_NEAR(vBack[i].R, vX[i].R * dFactor, 1e-12 * std::max(1.0, dFactor));
            ASSERT_NEAR(vBack[i].I, vX[i].I * dFactor, 1e-12 * std::max(1.0, dFactor));
        }
    };
    pOp->FFTForwardComplexRaw(vS.data(), vX.data());
    // X[k] = sum x[j] e^{+2 pi i jk/N}, checked at one bin.
    long double ldRe = 0, ldIm = 0;
    for (long j = 0; j < lN; j++)
    {
        const long double ldA = 2 * kPiL * ((3 * j) % lN) / lN;
        ldRe += vX[j].R * std::cos(ldA) - vX[j].I * std::sin(ldA);
        ldIm += vX[j].R * std::sin(ldA) + vX[j].I * std::cos(ldA);
    }
    EXPECT_NEAR(vS[3].R, static_cast<double>(ldRe), 1e-12);
    EXPECT_NEAR(vS[3].I, static_cast<double>(ldIm), 1e-12);
    // Unlike the real inverse, FFTInverseComplex does scale by 1/N. Raw forward with scaled
    // inverse, or the reverse, gives back the input; both raw gives N = 128 times the input, and
    // both scaled gives 1/128 of it.
    pOp->FFTInverseComplex(vBack.data(), vS.data());
    Compare(1.0);
    pOp->FFTInverseComplexRaw(vBack.data(), vS.data());
    Compare(lN);
    pOp->FFTForwardComplex(vS.data(), vX.data());
    pOp->FFTInverseComplexRaw(vBack.data(), vS.data());
    Compare(1.0);
    pOp->FFTInverseComplex(vBack.data(), vS.data());
    Compare(1.0 / lN);

    std::vector<stSCplx> vImp(lN), vOut(lN);
    vImp[0].R = 1.0f;
    pOp->FFTForwardComplexRaw(vOut.data(), vImp.data());
    for (const auto &P : vOut)
    {
        EXPECT_EQ(P.R, 1.0f);
        EXPECT_EQ(P.I, 0.0f);
    }
}

TEST_P(TransformOpsTest, SizesAndModesAreChecked)
{
    for (long lBad : {0L, 1L, 3L, 1000L, 1025L})
        EXPECT_THROW(pOp->FFTInitialize(lBad, true), std::range_error) << lBad;
    EXPECT_THROW(pOp->DCTInitialize(6), std::range_error);
    try
    {
        // The next power of two would be 2^63, which a signed 64-bit long cannot hold.
        pOp->FFTInitialize((1L << 62) + 1, true);
        FAIL();
    }
    catch (const std::range_error &e)
    {
        EXPECT_STREQ(e.what(), "clDSPOp::TwosExp(): overflow");
    }
    try
    {
        pOp->FFTInitialize(-8, true);
        FAIL();
    }
    catch (const std::runtime_error &e)
    {
        // range_error derives from runtime_error, so this handler would catch either; the text
        // shows that the negative size was refused by the allocation.
        EXPECT_STREQ(e.what(), "clAlignedAlloc::SetSize(): lAllocSize < 0");
    }
    std::vector<double> vReal(66);
    std::vector<stDCplx> vCplx(64);
    std::vector<float> vRealF(66);
    std::vector<stSCplx> vCplxF(64);
    EXPECT_THROW(pOp->FFTForwardRaw(vCplx.data(), vReal.data()), std::range_error);   // nothing set up
    // From here each refusal depends on the mode set just before it: complex mode refuses the real
    // transforms and the DCT, real mode refuses the complex ones, and DCTInitialize replaces the
    // real FFT mode.
    pOp->FFTInitialize(64, false);
    EXPECT_THROW(pOp->FFTForwardRaw(vCplx.data(), vReal.data()), std::range_error);
    EXPECT_THROW(pOp->FFTInverse(vRealF.data(), vCplxF.data()), std::range_error);
    EXPECT_THROW(pOp->DCT(vReal.data()), std::range_error);
    pOp->FFTInitialize(64, true);
    EXPECT_THROW(pOp->FFTForwardComplex(vCplx.data(), vCplx.data()), std::range_error);
    EXPECT_THROW(pOp->FFTInverseComplexRaw(vCplxF.data(), vCplxF.data()), std::range_error);
    pOp->DCTInitialize(64);
    EXPECT_THROW(pOp->FFTForward(vCplx.data(), vReal.data()), std::range_error);
    pOp->DCTUninitialize();
    EXPECT_THROW(pOp->IDCT(vReal.data()), std::range_error);
}

TEST_P(TransformOpsTest, DCTValues)
{
    pOp->DCTInitialize(4);
    EXPECT_EQ(pOp->FFTGetScale(), 0.5);
    std::vector<double> v = {1, 0, 0, 0};
    // Output k is the sum of x[j] cos(pi j (2k + 1) / 2N). The impulse at j = 0 therefore gives 1
    // everywhere, and the one at j = 1 below gives the odd multiples of pi/8.
    pOp->DCT(v.data());
    for (double d : v)
        EXPECT_NEAR(d, 1.0, 1e-15);
    std::vector<double> vSrc = {0, 1, 0, 0}, vDst(4);
    pOp->DCT(vDst.data(), vSrc.data());
    const double dPi = M_PI;
    EXPECT_NEAR(vDst[0], std::cos(dPi / 8), 1e-15);
    EXPECT_NEAR(vDst[1], std::cos(3 * dPi / 8), 1e-15);
    EXPECT_NEAR(vDst[2], std::cos(5 * dPi / 8), 1e-15);
    EXPECT_NEAR(vDst[3], std::cos(7 * dPi / 8), 1e-15);
    EXPECT_EQ(vSrc, (std::vector<double>{0, 1, 0, 0}));
    std::vector<float> vF = {2, 0, 0, 0};
    // The inverse scales by 2/N = 0.5 and halves element 0 once more: the input 2 gives 0.5 there,
    // but cos(pi/8) at element 1.
    pOp->IDCT(vF.data());
    EXPECT_NEAR(vF[0], 0.5, 1e-7);
    EXPECT_NEAR(vF[1], std::cos(dPi / 8), 1e-7);
    EXPECT_NEAR(vF[2], std::cos(dPi / 4), 1e-7);
    EXPECT_NEAR(vF[3], std::cos(3 * dPi / 8), 1e-7);
}

TEST_P(TransformOpsTest, IDCTInvertsDCT)
{
    for (long lN : {2L, 4L, 16L, 1024L})
    {
        SCOPED_TRACE(lN);
        pOp->DCTInitialize(lN);
        const auto vX = vlt_test::Ramp<double>(lN, 5);
        std::vector<double> vY(lN), vBack(lN), vInPlace(vX);
        pOp->DCT(vY.data(), vX.data());
        pOp->IDCT(vBack.data(), vY.data());
        for (long i = 0; i < lN; i++)
            ASSERT_NEAR(vBack[i], vX[i], 1e-12) << i;
        pOp->DCT(vInPlace.data());
        pOp->IDCT(vInPlace.data());
        // Working in place must not change the arithmetic, so bits are compared here and not just
        // values.
        EXPECT_TRUE(vlt_test::SameBits(vInPlace, vBack));
        const auto vXF = vlt_test::Ramp<float>(lN, 6);
        std::vector<float> vF(vXF);
        pOp->DCT(vF.data());
        pOp->IDCT(vF.data());
        for (long i = 0; i < lN; i++)
            ASSERT_NEAR(vF[i], vXF[i], 2e-5) << i;
    }
}

TEST_P(TransformOpsTest, CopiesAgreeWithBaseline)
{
    const long lN = 512;
    pOp->FFTInitialize(lN, true);
    // Set-up belongs to the object, so the baseline needs its own call.
    pBase->FFTInitialize(lN, true);
    const auto vX = vlt_test::Ramp<float>(lN, 7);
    std::vector<stSCplx> vA(lN / 2 + 1), vB(lN / 2 + 1);
    pOp->FFTForwardRaw(vA.data(), vX.data());
    pBase->FFTForwardRaw(vB.data(), vX.data());
    for (long k = 0; k <= lN / 2; k++)
    {
        // Tiers may round differently, so this asks for closeness, not equal bits.
        ASSERT_NEAR(vA[k].R, vB[k].R, 1e-3);
        ASSERT_NEAR(vA[k].I, vB[k].I, 1e-3);
    }
}

// TEST_P bodies run only through an instantiation; this one runs them for each value AllTiers()
// returns.
INSTANTIATE_TEST_SUITE_P(Tiers, TransformOpsTest, ::testing::ValuesIn(vlt_test::AllTiers()), vlt_test::TierParamName);

}  // namespace
