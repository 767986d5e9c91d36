// Fast uniform pseudo-random generator: a linear congruential, a xorshift and
// a multiply-with-carry generator of 32 bits each, summed (KISS-type), with
// single values and vector fills scaled into six ranges.
#pragma once

#include <cstdint>

#include "dsp/core/CpuTier.h"

class clFastPRNG
{
public:
    // Seeded from the calendar time in seconds: generators made within the
    // same second produce the same sequence.
    clFastPRNG();
    // Seeded from four words.
    explicit clFastPRNG(const uint32_t *puSeed);
    virtual ~clFastPRNG();

    // Reseeds from one word (as the four-word seed with all four equal).
    void Seed(uint32_t uSeed);

    uint32_t GetInt() { return Step(); }
    void FillInt(uint32_t *puDest, long lCount);

    // [0, 1]
    double GetUnit() { return static_cast<double>(Step()) * kK1; }
    void FillUnit(float *pfDest, long lCount);
    void FillUnit(double *pdDest, long lCount);
    // (0, 1); the float fill gives (0, 1]
    double GetUnitOpen() { return (static_cast<double>(Step()) + 0.5) * kTwoM32; }
    void FillUnitOpen(float *pfDest, long lCount);
    void FillUnitOpen(double *pdDest, long lCount);
    // [-1, 1]
    double GetSigned() { return ScaleFused(static_cast<double>(Step()), kK2, -1.0); }
    void FillSigned(float *pfDest, long lCount);
    void FillSigned(double *pdDest, long lCount);
    // (-1, 1); the float fill gives [-1, 1]
    double GetSignedOpen() { return (static_cast<double>(Step()) + 0.5) * kTwoM31 - 1.0; }
    void FillSignedOpen(float *pfDest, long lCount);
    void FillSignedOpen(double *pdDest, long lCount);
    // [-0.5, 0.5]
    double GetCentered() { return ScaleFused(static_cast<double>(Step()), kK1, -0.5); }
    void FillCentered(float *pfDest, long lCount);
    void FillCentered(double *pdDest, long lCount);
    // (-0.5, 0.5); the float fill gives [-0.5, 0.5]
    double GetCenteredOpen() { return (static_cast<double>(Step()) + 0.5) * kTwoM32 - 0.5; }
    void FillCenteredOpen(float *pfDest, long lCount);
    void FillCenteredOpen(double *pdDest, long lCount);

    // The four state words: LCG, xorshift, MWC value, MWC carry.
    void GetState(uint32_t *puState) const;

    // Runs the copies of a named tier (tests and benchmarks); the default is
    // the process's tier. Throws std::runtime_error when not executable.
    void SetTier(eDSPTier eNewTier);
    eDSPTier GetTier() const { return eTier; }

    // 1/(2^32 - 1) and 2/(2^32 - 1), rounded to double.
    static constexpr double kK1 = 0x1.00000001p-32;
    static constexpr double kK2 = 0x1.00000001p-31;
    static constexpr double kTwoM32 = 0x1p-32;
    static constexpr double kTwoM31 = 0x1p-31;
    static constexpr uint32_t kMWCMul = 698769069u;

protected:
    uint32_t Step()
    {
        uXorShift ^= uXorShift << 13;
        uXorShift ^= uXorShift >> 17;
        uXorShift ^= uXorShift << 5;
        uLCG = 69069u * uLCG + 12345u;
        uint64_t uT = uint64_t(kMWCMul) * uMWC + uCarry;
        uMWC = static_cast<uint32_t>(uT);
        uCarry = static_cast<uint32_t>(uT >> 32);
        return uLCG + uXorShift + uMWC;
    }

    // x * k + c, one rounding in the fused tiers.
    double ScaleFused(double dX, double dK, double dC) const;

    uint32_t uLCG;
    uint32_t uXorShift;
    uint32_t uMWC;
    uint32_t uCarry;
    eDSPTier eTier;

};
