// A growing ring of samples: decoded frames go in whole, the engine's blocks
// come out, and what a block does not take waits for the next one. The
// storage is a power of two in bytes, grows when a frame does not fit and
// never shrinks.
#pragma once

#include <cstring>

#include "base/Alloc.h"

template <typename T>
class clReBufferT
{
public:
    clReBufferT() : lSize(0), lPutIdx(0), lGetIdx(0), lCount(0) {}
    virtual ~clReBufferT() = default;
    clReBufferT(const clReBufferT &) = delete;
    clReBufferT &operator=(const clReBufferT &) = delete;

    // Empties the ring; the storage stays.
    virtual void Reset()
    {
        lPutIdx = 0;
        lGetIdx = 0;
        lCount = 0;
    }

    void Put(const T *pSrc, long lN)
    {
        if (lN <= 0)
            return;
        if (static_cast<size_t>(lCount + lN) * sizeof(T) > static_cast<size_t>(Storage.GetSize()))
            Grow(lN);
        if (lPutIdx >= lSize)
            lPutIdx = 0;
        T *pData = Data();
        const long lRoom = lSize - lPutIdx;
        if (lN <= lRoom)
        {
            std::memcpy(pData + lPutIdx, pSrc, static_cast<size_t>(lN) * sizeof(T));
            lPutIdx += lN;
        }
        else
        {
            std::memcpy(pData + lPutIdx, pSrc, static_cast<size_t>(lRoom) * sizeof(T));
            std::memcpy(pData, pSrc + lRoom, static_cast<size_t>(lN - lRoom) * sizeof(T));
            lPutIdx = lN - lRoom;
        }
        lCount += lN;
    }

    // The lM oldest samples; the caller asks for at most GetCount().
    void Get(T *pDst, long lM)
    {
        if (lM <= 0)
            return;
        if (lGetIdx >= lSize)
            lGetIdx = 0;
        const T *pData = Data();
        const long lRoom = lSize - lGetIdx;
        if (lM <= lRoom)
        {
            std::memcpy(pDst, pData + lGetIdx, static_cast<size_t>(lM) * sizeof(T));
            lGetIdx += lM;
        }
        else
        {
            std::memcpy(pDst, pData + lGetIdx, static_cast<size_t>(lRoom) * sizeof(T));
            std::memcpy(pDst + lRoom, pData, static_cast<size_t>(lM - lRoom) * sizeof(T));
            lGetIdx = lM - lRoom;
        }
        lCount -= lM;
    }

    long GetCount() const { return lCount; }
    long GetSize() const { return lSize; }

private:
    T *Data() { return static_cast<T *>(Storage.GetData()); }

    void Grow(long lN)
    {
        const size_t sizeNeed = static_cast<size_t>(lCount + lN) * sizeof(T);
        // The smallest power of two strictly above the bytes needed.
        size_t sizeNew = 1;
        while (sizeNew <= sizeNeed)
            sizeNew <<= 1;
        const long lOldSize = lSize;
        Storage.Resize(static_cast<long>(sizeNew), 64ul);
        const long lTail = lOldSize - lGetIdx;
        if (lCount > lTail)
        {
            // The held samples wrapped: the part at the start moves behind
            // the old end, so they follow each other again.
            const long lWrapped = lCount - lTail;
            T *pData = Data();
            std::memcpy(pData + lOldSize, pData, static_cast<size_t>(lWrapped) * sizeof(T));
            lPutIdx = lOldSize + lWrapped;
        }
        lSize = static_cast<long>(sizeNew / sizeof(T));
        if (lPutIdx >= lSize)
            lPutIdx -= lSize;
    }

    long lSize;
    long lPutIdx;
    long lGetIdx;
    long lCount;
    clDSPAlloc Storage;
};
