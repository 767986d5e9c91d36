/*
 * Keeps samples in a ring whose positions and count are in elements, while its storage is sized in
 * bytes. Put grows the ring when the samples would not fit, then copies in one or two pieces; Get
 * takes them out the same way. Reserve and Commit split a Put in two, so that a producer can write
 * straight into the ring. Growth, a moving Reserve and GetPtr can all relocate samples, so
 * addresses obtained earlier must not be kept across them.
 */
#include "dsp/filter/ReBuffer.h"

#include <climits>
#include <cstring>

#include "base/Exception.h"

namespace {

constexpr unsigned long kReBufferAlign = 64;

// Smallest power of two strictly above lBytes (lBytes >= 0).
long rebuffer_pow2_above(long lBytes)
{
    // Above this bound the doubling could overflow a long. Below it, 63 gives 64 and 64 gives 128.
    if (lBytes >= (LONG_MAX >> 1))
        throw clException("clReBuffer::Put(): size overflow");
    long lPow = 1;
    while (lPow <= lBytes)
        lPow <<= 1;
    return lPow;
}

}  // namespace

clReBuffer::clReBuffer() : lSize(0), lPutPos(0), lGetPos(0), lCount(0) {}

clReBuffer::clReBuffer(const clReBuffer &src)
    : lSize(src.lSize), lPutPos(src.lPutPos), lGetPos(src.lGetPos), lCount(src.lCount)
{
    if (src.Buffer.GetSize() > 0)
    {
        // The whole storage is copied, not just the buffered run, because the copied positions
        // refer to the same layout, wrapped or not.
        Buffer.SetSize(src.Buffer.GetSize(), kReBufferAlign);
        std::memcpy(Buffer.GetData(), src.Buffer.GetData(), static_cast<size_t>(src.Buffer.GetSize()));
    }
}

clReBuffer &clReBuffer::operator=(const clReBuffer &src)
{
    // Without this test, self-assignment would free the samples it is about to copy.
    if (this == &src)
        return *this;
    Buffer.Free();
    if (src.Buffer.GetSize() > 0)
    {
        Buffer.SetSize(src.Buffer.GetSize(), kReBufferAlign);
        std::memcpy(Buffer.GetData(), src.Buffer.GetData(), static_cast<size_t>(src.Buffer.GetSize()));
    }
    lSize = src.lSize;
    lPutPos = src.lPutPos;
    lGetPos = src.lGetPos;
    lCount = src.lCount;
    return *this;
}

clReBuffer::~clReBuffer()
{
    lCount = lPutPos = lGetPos = 0;
    lSize = 0;
    Buffer.Free();
}

void clReBuffer::Reset()
{
    lCount = 0;
    lPutPos = 0;
    lGetPos = 0;
}

void clReBuffer::Release()
{
    Reset();
    lSize = 0;
    Buffer.Free();
}

template <typename T>
void clReBuffer::Grow(long lNeededBytes)
{
    const long lNewBytes = rebuffer_pow2_above(lNeededBytes);
    const long lOldSize = lSize;
    // Resize unlocks a locked block itself and keeps the old bytes.
    Buffer.Resize(lNewBytes, kReBufferAlign);
    T *pRing = static_cast<T *>(Buffer.GetData());
    // Example: 8 elements, lGetPos 6, lCount 5. Two samples lie at the end and three at the front;
    // in a ring of 16 those three move to 8 to 10 and lPutPos becomes 11.
    if (lOldSize > 0 && lCount > lOldSize - lGetPos)
    {
        // The run wrapped: move its front behind the old end so that it is
        // contiguous from lGetPos in the larger ring.
        const long lFront = lCount - (lOldSize - lGetPos);
        std::memcpy(pRing + lOldSize, pRing, static_cast<size_t>(lFront) * sizeof(T));
        lPutPos = (lOldSize + lFront) % (lNewBytes / static_cast<long>(sizeof(T)));
    }
    lSize = lNewBytes / static_cast<long>(sizeof(T));
}

template <typename T>
void clReBuffer::PutT(const T *pSrc, long lNew)
{
    if (lNew <= 0)
        return;
    constexpr long lElem = static_cast<long>(sizeof(T));
    // Checked by division, since the byte count itself could overflow.
    if (lCount > LONG_MAX / lElem - lNew)
        throw clException("clReBuffer::Put(): size overflow");
    const long lNeeded = (lCount + lNew) * lElem;
    // The ring may fill completely; lPutPos then equals lGetPos, or sits at lSize with lGetPos 0,
    // and lCount tells full from empty.
    if (lNeeded > Buffer.GetSize())
        Grow<T>(lNeeded);
    // A write ending exactly at the ring's end leaves lPutPos at lSize. It wraps only here, after
    // Grow, because in a larger ring that position is simply the next free element.
    if (lPutPos >= lSize)
        lPutPos = 0;
    T *pRing = static_cast<T *>(Buffer.GetData());
    const long lTail = lSize - lPutPos;
    // With lSize 16, lPutPos 12 and lNew 6, four samples go to the end, two to the front, and
    // lPutPos becomes 2.
    if (lNew > lTail)
    {
        std::memcpy(pRing + lPutPos, pSrc, static_cast<size_t>(lTail) * sizeof(T));
        std::memcpy(pRing, pSrc + lTail, static_cast<size_t>(lNew - lTail) * sizeof(T));
        lPutPos = lNew - lTail;
    }
    else
    {
        std::memcpy(pRing + lPutPos, pSrc, static_cast<size_t>(lNew) * sizeof(T));
        lPutPos += lNew;
    }
    lCount += lNew;
}

template <typename T>
bool clReBuffer::GetT(T *pDest, long lTake)
{
    if (lTake < 0 || lTake > lCount)
        return false;
    if (lTake == 0)
        return true;
    // An empty store was already turned away by the count test, so lSize is above zero here.
    if (lGetPos >= lSize)
        lGetPos = 0;
    const T *pRing = static_cast<const T *>(Buffer.GetData());
    const long lTail = lSize - lGetPos;
    if (lTake > lTail)
    {
        std::memcpy(pDest, pRing + lGetPos, static_cast<size_t>(lTail) * sizeof(T));
        std::memcpy(pDest + lTail, pRing, static_cast<size_t>(lTake - lTail) * sizeof(T));
        lGetPos = lTake - lTail;
    }
    else
    {
        std::memcpy(pDest, pRing + lGetPos, static_cast<size_t>(lTake) * sizeof(T));
        lGetPos += lTake;
    }
    lCount -= lTake;
    return true;
}

void clReBuffer::Put(const float *pfSrc, long lCount_) { PutT(pfSrc, lCount_); }
void clReBuffer::Put(const double *pdSrc, long lCount_) { PutT(pdSrc, lCount_); }
bool clReBuffer::Get(float *pfDest, long lCount_) { return GetT(pfDest, lCount_); }
bool clReBuffer::Get(double *pdDest, long lCount_) { return GetT(pdDest, lCount_); }

template <typename T>
void *clReBuffer::ReserveT(long lNew)
{
    constexpr long lElem = static_cast<long>(sizeof(T));
    if (lNew < 0 || lCount > LONG_MAX / lElem - lNew)
        throw clException("clReBuffer::Reserve(): size overflow");
    if ((lCount + lNew) * lElem > Buffer.GetSize())
        Grow<T>((lCount + lNew) * lElem);
    T *pRing = static_cast<T *>(Buffer.GetData());
    // With nothing buffered, restarting at the front offers the longest free run without a move.
    if (lCount == 0)
        lGetPos = lPutPos = 0;
    if (lPutPos >= lSize)
        lPutPos = 0;
    // A wrapped run leaves one free run between its ends, long enough after
    // the growth above; an unwrapped one may leave too little before the end
    // of the ring, and then moves to the front.
    if (lPutPos >= lGetPos && lPutPos + lNew > lSize)
    {
        // Old and new place may overlap, hence memmove. With lSize 16, lGetPos 8, lCount 6 and
        // lNew 4, the run would end at 18, so it moves to the front and the caller writes from
        // element 6.
        std::memmove(pRing, pRing + lGetPos, static_cast<size_t>(lCount) * sizeof(T));
        lGetPos = 0;
        lPutPos = lCount;
    }
    return pRing + lPutPos;
}

void clReBuffer::Commit(long lNew)
{
    if (lNew <= 0)
        return;
    // No wrap is needed: the reserved run ends at lSize at the latest, and the next Put or Reserve
    // wraps the position.
    lPutPos += lNew;
    lCount += lNew;
}

// Reserve is a header template but ReserveT is defined here, so each sample type it serves needs
// an instantiation.
template void *clReBuffer::ReserveT<float>(long);
template void *clReBuffer::ReserveT<double>(long);

void *clReBuffer::Index(const std::type_info &tiType, long lIndex)
{
    // Also stops an index into an empty ring before the modulo below could divide by zero.
    if (lIndex >= lSize)
        throw clException("clReBuffer::Index(): lIndex >= lSize");
    if (lIndex < 0)
        throw clException("clReBuffer::Index(): lIndex < 0");
    const long lPos = (lGetPos + lIndex) % lSize;
    if (tiType == typeid(float))
        return static_cast<float *>(Buffer.GetData()) + lPos;
    if (tiType == typeid(double))
        return static_cast<double *>(Buffer.GetData()) + lPos;
    throw clException("clReBuffer::Index(): typeid()");
}

template <typename T>
void *clReBuffer::Compact()
{
    // Takes the samples out, drops the ring and puts them back, so they start at element 0 of
    // storage sized afresh for their count.
    clDSPAlloc Temp;
    const long lHeld = lCount;
    T *pTemp = static_cast<T *>(Temp.SetSize(lHeld * static_cast<long>(sizeof(T)), kReBufferAlign));
    GetT(pTemp, lHeld);
    Reset();
    lSize = 0;
    Buffer.Free();
    PutT(pTemp, lHeld);
    return Buffer.GetData();
}

void *clReBuffer::GetPtr(const std::type_info &tiType)
{
    // A run that starts at element 0 cannot wrap, so it is already contiguous.
    if (lGetPos == 0 || lCount == 0)
        return Buffer.GetData();
    if (tiType == typeid(float))
        return Compact<float>();
    if (tiType == typeid(double))
        return Compact<double>();
    throw clException("clReBuffer::GetPtr(): typeid()");
}
