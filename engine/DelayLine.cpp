/*
 * Keeps a ring buffer and a write position, and pushes each value through the one-value Process,
 * which stores it, steps on and hands back the oldest slot. The other Process forms end up in that
 * one, apart from the block copy for an empty line. SetSize goes through Reset, so a resized line
 * starts out filled at position 0.
 */
#include "engine/DelayLine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

template <typename T>
clDelayLine<T>::clDelayLine() : lPosition(0), lLength(0)
{
}

template <typename T>
clDelayLine<T>::~clDelayLine() = default;

template <typename T>
void clDelayLine<T>::SetSize(long lNewSize, T tFill)
{
    if (lNewSize < 0)
        throw std::runtime_error("clDelayLine::SetSize(): lNewSize < 0");
    // Allocated before any member changes, so a failed allocation leaves the old line intact.
    std::unique_ptr<T[]> pNew;
    if (lNewSize > 0)
        pNew = std::make_unique<T[]>(static_cast<size_t>(lNewSize));
    pBuffer = std::move(pNew);
    lLength = lNewSize;
    Reset(tFill);
}

template <typename T>
void clDelayLine<T>::Reset(T tFill)
{
    lPosition = 0;
    if (lLength > 0)
        std::fill(pBuffer.get(), pBuffer.get() + lLength, tFill);
}

template <typename T>
void clDelayLine<T>::Process(T &x)
{
    if (lLength == 0)
        return;
    // With length 3, a goes into slot 0 and slot 1 comes back; two calls later the position wraps
    // to 0 and a returns.
    pBuffer[lPosition] = x;
    lPosition = (lPosition + 1) % lLength;
    x = pBuffer[lPosition];
}

template <typename T>
void clDelayLine<T>::Process(T *pDst, const T &src)
{
    T x = src;
    Process(x);
    *pDst = x;
}

template <typename T>
void clDelayLine<T>::Process(T *pData, long lCount)
{
    if (lCount < 1)
        throw std::range_error("clDelayLine::Process(): lCount <= 0");
    for (long i = 0; i < lCount; i++)
        Process(pData[i]);
}

template <typename T>
void clDelayLine<T>::Process(T *pDst, const T *pSrc, long lCount)
{
    if (lCount < 1)
        throw std::range_error("clDelayLine::Process(): lCount <= 0");
    if (lLength == 0)
    {
        // memmove because the two blocks may overlap.
        std::memmove(pDst, pSrc, static_cast<size_t>(lCount) * sizeof(T));
        return;
    }
    for (long i = 0; i < lCount; i++)
        Process(pDst + i, pSrc[i]);
}

template class clDelayLine<double>;
template class clDelayLine<unsigned char>;
