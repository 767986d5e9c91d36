// Shared pieces of the polyphase tests: a design with a prototype chosen by
// the test, a direct-form reference of the converter, and stream helpers.
#pragma once

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/rate/Polyphase.h"
#include "dsp/rate/PolyphaseDesign.h"
#include "support/TestSupport.h"

namespace vlt_test
{

// A design whose factors and prototype are set by the test.
class clFixedDesign : public clPolyphaseDesign
{
public:
    void Set(long lUp, long lDown, bool bDecimate, const std::vector<double> &vH, long lTaps)
    {
        lUpFactor = lUp;
        lDownFactor = lDown;
        bDecimation = bDecimate;
        lPhaseCount = lUp;
        lPhaseLength = lTaps;
        lLength = static_cast<long>(vH.size());
        SizePrototype();
        std::memcpy(dpPrototype, vH.data(), vH.size() * sizeof(double));
    }
};

// Access to the engine's internals the tests check.
class clPolyphaseProbe : public clPolyphase
{
public:
    using clPolyphase::clPolyphase;
    using clPolyphase::operator=;
    long RefCount() const { return pTableBlock ? pTableBlock->GetRefCount() : 0; }
    const double *Table() const { return dpTable; }
    long TableLength() const { return lTableLength; }
    long PhaseAcc() const { return lPhaseAcc; }
};

// y[n] = sum_j x[j] h[t_n - j L]; t_n = n M (interpolating) or
// n M + M - L (decimating); x and h are 0 outside their ranges. With
// pvAbs, also sum_j |x[j] h[t_n - j L]| (the scale of the rounding error).
inline std::vector<double> ReferenceOutput(const std::vector<double> &vX, const std::vector<double> &vH, long lUp,
    long lDown, bool bDecimate, long lOutputs, std::vector<double> *pvAbs = nullptr)
{
    std::vector<double> vY(static_cast<size_t>(lOutputs));
    if (pvAbs)
        pvAbs->assign(static_cast<size_t>(lOutputs), 0.0);
    const long lN = static_cast<long>(vH.size());
    const long lX = static_cast<long>(vX.size());
    for (long n = 0; n < lOutputs; n++)
    {
        const long lT = n * lDown + (bDecimate ? lDown - lUp : 0);
        // Only the inputs under the prototype: 0 <= t_n - j L < N.
        const long lLowest = lT - lN + 1 > 0 ? (lT - lN + 1 + lUp - 1) / lUp : 0;
        long double ldSum = 0.0L;
        long double ldAbs = 0.0L;
        for (long j = lLowest; j < lX && j * lUp <= lT; j++)
        {
            const long double ldTerm =
                static_cast<long double>(vX[static_cast<size_t>(j)]) * vH[static_cast<size_t>(lT - j * lUp)];
            ldSum += ldTerm;
            ldAbs += ldTerm < 0 ? -ldTerm : ldTerm;
        }
        vY[static_cast<size_t>(n)] = static_cast<double>(ldSum);
        if (pvAbs)
            (*pvAbs)[static_cast<size_t>(n)] = static_cast<double>(ldAbs);
    }
    return vY;
}

inline std::vector<double> Noise(size_t sizeCount, unsigned uSeed)
{
    return UniformNoise<double>(static_cast<long>(sizeCount), uSeed);
}

// Runs the stream through in the given block lengths (cycled), each with the
// engine's destination size ceil(n L / M); returns the concatenated output.
template <typename T>
std::vector<T> RunBlocks(clPolyphase &Poly, const std::vector<T> &vX, const std::vector<long> &vBlocks, long lUp,
    long lDown)
{
    std::vector<T> vY;
    size_t sizePos = 0;
    size_t sizeTurn = 0;
    while (sizePos < vX.size())
    {
        long lLen = vBlocks[sizeTurn++ % vBlocks.size()];
        lLen = std::min<long>(lLen, static_cast<long>(vX.size() - sizePos));
        const long lDst = (lLen * lUp + lDown - 1) / lDown;
        std::vector<T> vOut(static_cast<size_t>(lDst) + 1, T(-12345));
        const long lGot = Poly.Process(vOut.data(), lDst, vX.data() + sizePos, lLen);
        vY.insert(vY.end(), vOut.begin(), vOut.begin() + lGot);
        sizePos += static_cast<size_t>(lLen);
    }
    return vY;
}

}  // namespace vlt_test
