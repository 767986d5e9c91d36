// clFastPRNG: seeding, and the fills of the six ranges.
#include "dsp/noise/FastPRNG.h"

#include <ctime>
#include <stdexcept>
#include <string>

#include "dsp/noise/FastPRNGKernels.h"
#include "dsp/noise/FastPRNG.tier.h"  // generated: the tier tables

namespace
{

// Turns one stream of 32-bit generator words into uniform noise in several ranges. The
// constructors and Seed() set four state words; a fill advances a copy of them and writes it back,
// so fills and the header's single-value getters continue one sequence. The raw fill and the
// closed double ranges around zero pick their kernel from this table by eTier, while the other
// fills call Generate() directly.
constexpr tDSPTierTables<stFastPRNGTable> apPRNGTables = VLT_TIER_TABLES_FastPRNG(dsp_prng);

// Powers of two scale a float without rounding; 1/(2^32 - 1) would round to 2^-32 in float anyway.
constexpr float kfTwoM32 = 0x1p-32f;
constexpr float kfTwoM31 = 0x1p-31f;

// Every u of 2^32 - 128 and above rounds to 2^32 here (nearest, ties to even).
inline float ToFloat(uint32_t u) { return static_cast<float>(u); }

}  // namespace

clFastPRNG::clFastPRNG() : eTier(dsp_active_tier())
{
    const auto uTime = static_cast<uint32_t>(std::time(nullptr));
    uLCG = 0x8E7FB7BFu ^ uTime;
    uXorShift = 0xB7B619E1u ^ uTime;
    uMWC = 0x4AEDDA74u ^ uTime;
    // The carry must start below kMWCMul: then kMWCMul * uMWC + uCarry is at most kMWCMul * 2^32 -
    // 1, so Step() keeps it below from then on.
    uCarry = (0xD35BBF99u ^ uTime) % kMWCMul;
}

clFastPRNG::clFastPRNG(const uint32_t *puSeed) : eTier(dsp_active_tier())
{
    uLCG = puSeed[0] ^ 0x94203AFCu;
    uXorShift = puSeed[1] ^ 0x5BB05C12u;
    uMWC = puSeed[2] ^ 0x6C59D230u;
    uCarry = (puSeed[3] ^ 0x56812A62u) % kMWCMul;
}

clFastPRNG::~clFastPRNG() = default;

// The constants must match those of the four-word constructor, or equal seeds would give different
// sequences. They also make the words differ: Seed(0) sets uLCG to 0x94203AFC and uCarry to
// 1451305570 % 698769069 = 53767432. The tier stays as it is.
void clFastPRNG::Seed(uint32_t uSeed)
{
    const uint32_t auSeed[4] = {uSeed, uSeed, uSeed, uSeed};
    uLCG = auSeed[0] ^ 0x94203AFCu;
    uXorShift = auSeed[1] ^ 0x5BB05C12u;
    uMWC = auSeed[2] ^ 0x6C59D230u;
    uCarry = (auSeed[3] ^ 0x56812A62u) % kMWCMul;
}

// Passing these words to the seeding constructor does not resume the sequence, since it XORs them
// with its constants.
void clFastPRNG::GetState(uint32_t *puState) const
{
    puState[0] = uLCG;
    puState[1] = uXorShift;
    puState[2] = uMWC;
    puState[3] = uCarry;
}

void clFastPRNG::SetTier(eDSPTier eNewTier)
{
    // Checked before the assignment, so a throw leaves the old tier in force.
    if (!dsp_tier_executable(eNewTier))
        throw std::runtime_error(std::string("clFastPRNG::SetTier(): this processor cannot execute tier ") +
            dsp_tier_name(eNewTier));
    eTier = eNewTier;
}

double clFastPRNG::ScaleFused(double dX, double dK, double dC) const
{
    return dsp_kernels(apPRNGTables, eTier).Scale(dX, dK, dC);
}

// Each fill runs the generator on a local copy of the four words and stores
// them back once.
#define VLT_PRNG_FILL(Call)                                       \
    do                                                            \
    {                                                             \
        if (lCount <= 0)                                          \
            return;                                               \
        uint32_t auState[4] = {uLCG, uXorShift, uMWC, uCarry};    \
        Call;                                                     \
        uLCG = auState[0];                                        \
        uXorShift = auState[1];                                   \
        uMWC = auState[2];                                        \
        uCarry = auState[3];                                      \
    } while (0)

// The macro returns from the fill itself when lCount is zero or negative, leaving the state
// unadvanced.
void clFastPRNG::FillInt(uint32_t *puDest, long lCount)
{
    VLT_PRNG_FILL(dsp_kernels(apPRNGTables, eTier).FillInt(auState, puDest, lCount));
}

void clFastPRNG::FillUnit(float *pfDest, long lCount)
{
    VLT_PRNG_FILL(
        prng_kernels::Generate(auState, lCount, [&](long i, uint32_t u) { pfDest[i] = ToFloat(u) * kfTwoM32; }));
}

void clFastPRNG::FillUnit(double *pdDest, long lCount)
{
    // The largest word still reaches 1.0: (2^32 - 1) * kK1 is 1 - 2^-64, which rounds to 1.
    VLT_PRNG_FILL(prng_kernels::Generate(auState, lCount, [&](long i, uint32_t u) { pdDest[i] = double(u) * kK1; }));
}

void clFastPRNG::FillUnitOpen(float *pfDest, long lCount)
{
    // The half step keeps u = 0 off zero, giving 2^-33; from 2^24 upwards it is lost in float
    // rounding, so the top words give 1.0.
    VLT_PRNG_FILL(prng_kernels::Generate(
        auState, lCount, [&](long i, uint32_t u) { pfDest[i] = (ToFloat(u) + 0.5f) * kfTwoM32; }));
}

void clFastPRNG::FillUnitOpen(double *pdDest, long lCount)
{
    VLT_PRNG_FILL(prng_kernels::Generate(
        auState, lCount, [&](long i, uint32_t u) { pdDest[i] = (double(u) + 0.5) * kTwoM32; }));
}

void clFastPRNG::FillSigned(float *pfDest, long lCount)
{
    VLT_PRNG_FILL(prng_kernels::Generate(
        auState, lCount, [&](long i, uint32_t u) { pfDest[i] = ToFloat(u) * kfTwoM31 - 1.0f; }));
}

void clFastPRNG::FillSigned(double *pdDest, long lCount)
{
    VLT_PRNG_FILL(dsp_kernels(apPRNGTables, eTier).FillSignedD(auState, pdDest, lCount));
}

void clFastPRNG::FillSignedOpen(float *pfDest, long lCount)
{
    // For u = 0 the sum -1 + 2^-32 rounds back to -1.0f, so both ends stay reachable in float.
    VLT_PRNG_FILL(prng_kernels::Generate(
        auState, lCount, [&](long i, uint32_t u) { pfDest[i] = (ToFloat(u) + 0.5f) * kfTwoM31 - 1.0f; }));
}

void clFastPRNG::FillSignedOpen(double *pdDest, long lCount)
{
    // Double holds these values exactly: the extremes are -1 + 2^-32 and 1 - 2^-32.
    VLT_PRNG_FILL(prng_kernels::Generate(
        auState, lCount, [&](long i, uint32_t u) { pdDest[i] = (double(u) + 0.5) * kTwoM31 - 1.0; }));
}

void clFastPRNG::FillCentered(float *pfDest, long lCount)
{
    VLT_PRNG_FILL(prng_kernels::Generate(
        auState, lCount, [&](long i, uint32_t u) { pfDest[i] = ToFloat(u) * kfTwoM32 - 0.5f; }));
}

void clFastPRNG::FillCentered(double *pdDest, long lCount)
{
    VLT_PRNG_FILL(dsp_kernels(apPRNGTables, eTier).FillCenteredD(auState, pdDest, lCount));
}

void clFastPRNG::FillCenteredOpen(float *pfDest, long lCount)
{
    VLT_PRNG_FILL(prng_kernels::Generate(
        auState, lCount, [&](long i, uint32_t u) { pfDest[i] = (ToFloat(u) + 0.5f) * kfTwoM32 - 0.5f; }));
}

void clFastPRNG::FillCenteredOpen(double *pdDest, long lCount)
{
    VLT_PRNG_FILL(prng_kernels::Generate(
        auState, lCount, [&](long i, uint32_t u) { pdDest[i] = (double(u) + 0.5) * kTwoM32 - 0.5; }));
}
