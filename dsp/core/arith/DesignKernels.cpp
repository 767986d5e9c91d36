// Design kernels of clDSPOp: sinc, Lanczos, emphasis curves, Chebyshev
// functions and the centred sequences the filter designs sample.
#include <cmath>

#include "dsp/core/DSPOp.h"
#include "dsp/core/ScalarTiers.h"

namespace
{

// Evaluates scalar functions for window and filter design, and fills arrays with sinc or Lanczos
// samples centred on index lCount / 2. The templates in the unnamed namespace hold one formula per
// function, and the clDSPOp overloads pick the precision by argument type. The emphasis curves go
// through the scalar table of the active tier instead. The two sequence methods evaluate their
// formulas inline in double and share only the pi constant with the templates.
template <typename T>
constexpr T kPi = T(3.14159265358979323846264338327950288L);

// No special case at 0 (NaN there): every caller stores the centre tap itself.
template <typename T>
T SincOf(T x)
{
    const T y = x * kPi<T>;
    return std::sin(y) / y;
}

template <typename T>
T LanczosOf(T x, T a)
{
    // The formula below would be 0 / 0 here; 1 is its limit.
    if (x == T(0))
        return T(1);
    if (std::fabs(x) >= a)
        return T(0);
    const T y = x * kPi<T>;
    const T s = std::sin(y);
    return (a * s) * std::sin(y / a) / (y * y);
}

template <typename T>
T ChebyshevOf(T n, T x)
{
    // acos covers only -1 to 1, so larger x takes the cosh form: order 2 at x = 2 gives cosh(2 *
    // acosh(2)) = 7.
    if (std::fabs(x) <= T(1))
        return std::cos(n * std::acos(x));
    return std::cosh(n * std::acosh(x));
}

}  // namespace

float clDSPOp::Sinc(float fX) { return SincOf(fX); }
double clDSPOp::Sinc(double dX) { return SincOf(dX); }
float clDSPOp::SinOverX(float fX) { return std::sin(fX) / fX; }
double clDSPOp::SinOverX(double dX) { return std::sin(dX) / dX; }
float clDSPOp::Lanczos(float fX, float fA) { return LanczosOf(fX, fA); }
double clDSPOp::Lanczos(double dX, double dA) { return LanczosOf(dX, dA); }

// The curve is computed in double for both forms; the float forms round the
// result once at the end.
double clDSPOp::PreEmphasis(double dFreq) { return dsp_scalar_table(dsp_active_tier()).PreEmphasis(dFreq); }
float clDSPOp::PreEmphasis(float fFreq) { return static_cast<float>(PreEmphasis(static_cast<double>(fFreq))); }
double clDSPOp::DeEmphasis(double dFreq) { return dsp_scalar_table(dsp_active_tier()).DeEmphasis(dFreq); }
float clDSPOp::DeEmphasis(float fFreq) { return static_cast<float>(DeEmphasis(static_cast<double>(fFreq))); }

float clDSPOp::Chebyshev(float fOrder, float fX) { return ChebyshevOf(fOrder, fX); }
double clDSPOp::Chebyshev(double dOrder, double dX) { return ChebyshevOf(dOrder, dX); }
long double clDSPOp::Chebyshev(long double ldOrder, long double ldX) { return ChebyshevOf(ldOrder, ldX); }

void clDSPOp::SincSequence(double *pdDest, long lCount, double dFreqFactor)
{
    // Five taps give k = -2 to 2; four give -2 to 1, so an even count has its extra tap on the
    // left.
    const long lHalf = lCount / 2;
    const double dStep = kPi<double> * dFreqFactor;
    for (long i = 0; i < lCount; ++i)
    {
        const long k = i - lHalf;
        if (k == 0)
        {
            pdDest[i] = 1.0;
            continue;
        }
        const double y = double(k) * dStep;
        pdDest[i] = std::sin(y) / y;
    }
}

void clDSPOp::LanczosSequence(double *pdDest, long lCount, double dWidth)
{
    const long lHalf = lCount / 2;
    // Puts the first tap at -dWidth: nine taps of width 2 step by 0.5 from -2 to 2 with both ends
    // 0, while eight taps stop at 1.5.
    const double dStep = dWidth / double(lHalf);
    for (long i = 0; i < lCount; ++i)
    {
        const double x = double(i - lHalf) * dStep;
        if (x == 0.0)
            pdDest[i] = 1.0;
        else if (std::fabs(x) >= dWidth)
            pdDest[i] = 0.0;
        else
        {
            const double y = x * kPi<double>;
            pdDest[i] = (std::sin(y) * dWidth) * std::sin(y / dWidth) / (y * y);
        }
    }
}
