// CIC decoder: N cascaded moving sums of length M, scaled by 1/M^N. A low-pass
// with unity gain at DC and zeros at multiples of fs/M; the sigma-delta
// modulator decodes its 1-bit input with it (M = N = 8), the DSD-to-PCM
// converter with its own parameters. One thread at a time.
#pragma once

#include <memory>
#include <stdexcept>

template <typename T>
class clCombFilter
{
public:
    clCombFilter() = default;
    virtual ~clCombFilter() { lDelay = 0; lStages = 0; }
    clCombFilter(const clCombFilter &) = delete;
    clCombFilter &operator=(const clCombFilter &) = delete;

    // lM: sum length, a power of two; lN: number of stages (both >= 1).
    // Clears the state. Throws std::invalid_argument for other values.
    void Initialize(long lM, long lN);

    // One input sample in, one decoded sample out.
    T Process(T x)
    {
        if (lStages == 0)
            throw std::runtime_error("clCombFilter::Process(): Initialize() not called");
        return Step(x);
    }
    // lCount samples in place.
    void Process(T *pData, long lCount)
    {
        if (lStages == 0)
            throw std::runtime_error("clCombFilter::Process(): Initialize() not called");
        for (long i = 0; i < lCount; i++)
            pData[i] = Step(pData[i]);
    }

    long GetDelay() const { return lDelay; }
    long GetStages() const { return lStages; }
    // Group delay in input samples: N (M - 1) / 2.
    double GetGroupDelay() const { return static_cast<double>(lStages * (lDelay - 1)) / 2.0; }

private:
    T Step(T x)
    {
        const long lWrap = lDelay - 1;
        T *pLine = dpDelay.get();
        for (long j = 0; j < lStages; j++, pLine += lDelay)
        {
            // Each sum adds the newest input and drops the one that leaves;
            // never renormalised, so it carries the rounding of every step.
            const T tOld = pLine[lpPos[j]];
            pLine[lpPos[j]] = x;
            lpPos[j] = (lpPos[j] + 1) & lWrap;
            dpSums[j] = dpSums[j] - tOld;
            dpSums[j] = dpSums[j] + x;
            x = dpSums[j];
        }
        return x * dNorm;
    }

    long lDelay = 0;
    long lStages = 0;
    std::unique_ptr<long[]> lpPos;
    T dNorm = T(0);
    std::unique_ptr<T[]> dpSums;
    std::unique_ptr<T[]> dpDelay;
};

template <typename T>
void clCombFilter<T>::Initialize(long lM, long lN)
{
    if (lM < 1 || (lM & (lM - 1)) != 0)
        throw std::invalid_argument("clCombFilter::Initialize(): lM is not a power of two");
    if (lN < 1 || lN > 64)
        throw std::invalid_argument("clCombFilter::Initialize(): lN out of range");
    // Release first, then allocate: a failed allocation leaves an empty
    // filter, which refuses to run rather than reading freed memory.
    lStages = 0;
    lpPos.reset();
    dpSums.reset();
    dpDelay.reset();
    lpPos = std::make_unique<long[]>(static_cast<size_t>(lN));
    dpSums = std::make_unique<T[]>(static_cast<size_t>(lN));
    dpDelay = std::make_unique<T[]>(static_cast<size_t>(lN * lM));
    T tPower = T(1);
    for (long j = 0; j < lN; j++)
        tPower *= static_cast<T>(lM);
    dNorm = T(1) / tPower;
    lDelay = lM;
    lStages = lN;
}
