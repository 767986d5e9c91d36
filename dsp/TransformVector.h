// Vector butterflies of the middle passes, per tier. A tier trait says how
// many complex points one vector holds; tiers without vectors (and the long
// double form) keep W = 1 and use the scalar loops alone.
#pragma once

namespace vlt_fft
{
namespace
{

struct TierPlain
{
};
struct TierAVX
{
};
struct TierAVX2
{
};
struct TierAVX512
{
};

template <typename T, typename Tr>
struct VecTraits
{
    static constexpr int W = 1;
};

// Handle the pairs p, Q - p from p = 1 on and return the first p left to
// the scalar loop.
template <typename T, typename Tr>
long VecMiddlePlain(T *, long, long, const T *)
{
    return 1;
}

template <typename T, typename Tr>
long VecMiddleRotated(T *, long, long, const T *)
{
    return 1;
}

}  // namespace
}  // namespace vlt_fft
