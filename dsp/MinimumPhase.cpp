// Folded real cepstrum in extended precision: log magnitude, inverse
// transform, fold onto the causal half, forward transform, complex
// exponential, inverse transform. Four transforms of 16 to 32 times the
// prototype length; the working set is the transform object's own buffers.
#include "dsp/MinimumPhase.h"

#include <cmath>

#include "dsp/PolyphaseDesign.h"
#include "dsp/Transform.h"

namespace
{

// 2^-63, the machine epsilon of the 64-bit significand.
constexpr long double kFloor = 1.0842021724855044340e-19L;
// Bins per conversion from which the per-bin loops run on a parallel team.
constexpr long kParallelMin = 32768;

}  // namespace

long dsp_minimum_phase_size(long lCount)
{
    long lSize = 32;
    for (long m = lCount; m > 1; m /= 2)
        lSize *= 2;
    return lSize;
}

void dsp_minimum_phase_extended(double *pdCoeffs, long lCount)
{
    if (lCount <= 0)
        return;
    const long lSize = dsp_minimum_phase_size(lCount);
    const long lHalf = lSize / 2;
    clTransformST<long double> Transform;
    Transform.FFTInitialize(lSize, true);
    long double *x = Transform.ldpWork;
    const long double ldScale = Transform.ldScale;
    // Packed half spectrum: x[0] = DC, x[1] = Nyquist (both real), then the
    // real and imaginary parts of bins 1 … size/2 - 1.
    const long double ldLogFloor = std::log(kFloor);

    for (long n = 0; n < lCount; n++)
        x[n] = static_cast<long double>(pdCoeffs[n]);
    for (long n = lCount; n < lSize; n++)
        x[n] = 0.0L;
    Transform.Transform(1);

    // Log magnitude. A bin at or below the floor (an exact zero of the
    // response included) takes the floor's logarithm: taking log 0 as 0 would
    // turn a stopband zero into unity gain.
    auto LogMagnitude = [ldLogFloor](long double ldMag) {
        return ldMag > kFloor ? std::log(ldMag) : ldLogFloor;
    };
    x[0] = LogMagnitude(std::fabs(x[0]));
    x[1] = LogMagnitude(std::fabs(x[1]));
    // The transcendental loops cost as much as a transform: spread the long
    // ones over a parallel team (each bin is independent).
#pragma omp parallel for schedule(static) if (lHalf >= kParallelMin)
    for (long k = 1; k < lHalf; k++)
    {
        const long double ldRe = x[2 * k];
        const long double ldIm = x[2 * k + 1];
        x[2 * k] = LogMagnitude(std::sqrt(ldRe * ldRe + ldIm * ldIm));
        x[2 * k + 1] = 0.0L;
    }
    Transform.Transform(-1);

    // Real cepstrum, folded onto the causal half: c[0] and c[size/2] stay,
    // 1 … size/2 - 1 double, the rest vanishes.
    x[0] *= ldScale;
    x[lHalf] *= ldScale;
    const long double ldTwice = 2.0L * ldScale;
    for (long k = 1; k < lHalf; k++)
        x[k] *= ldTwice;
    for (long k = lHalf + 1; k < lSize; k++)
        x[k] = 0.0L;
    Transform.Transform(1);

    // exp of the complex log spectrum.
    x[0] = std::exp(x[0]);
    x[1] = std::exp(x[1]);
#pragma omp parallel for schedule(static) if (lHalf >= kParallelMin)
    for (long k = 1; k < lHalf; k++)
    {
        const long double ldMag = std::exp(x[2 * k]);
        const long double ldPhase = x[2 * k + 1];
        x[2 * k] = ldMag * std::cos(ldPhase);
        x[2 * k + 1] = ldMag * std::sin(ldPhase);
    }
    Transform.Transform(-1);

    for (long n = 0; n < lCount; n++)
        pdCoeffs[n] = static_cast<double>(x[n] * ldScale);
}

void clPolyphaseDesign::MinimumPhase() { dsp_minimum_phase_extended(dpPrototype, lLength); }
