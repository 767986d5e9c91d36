// Ring history of items stored twice, so that the last lCount items always lie
// contiguous (oldest first) at pItems + lPosition: a FIR loop reads them as one
// plain vector.
#pragma once

#include <algorithm>
#include <new>
#include <stdexcept>

template <typename T>
class clItemBuffer
{
public:
    clItemBuffer() = default;
    clItemBuffer(const clItemBuffer &) = delete;
    clItemBuffer &operator=(const clItemBuffer &) = delete;
    virtual ~clItemBuffer() { Free(); }

    // New history of lNewCount items, all zero; lNewCount <= 0 empties it.
    void SetCount(long lNewCount)
    {
        Free();
        if (lNewCount <= 0)
            return;
        if (static_cast<unsigned long>(lNewCount) > static_cast<unsigned long>(-1) / (2 * sizeof(T)))
            throw std::range_error("clItemBuffer::SetCount(): lCount too large");
        pItems = new T[2 * lNewCount]();
        lCount = lNewCount;
    }

    void Clear()
    {
        if (pItems)
            std::fill(pItems, pItems + 2 * lCount, T());
        lPosition = 0;
    }

    void Free()
    {
        delete[] pItems;
        pItems = nullptr;
        lCount = 0;
        lPosition = 0;
    }

    // Stores one item at the write position and its mirror, then advances.
    void Put(T Item)
    {
        pItems[lPosition] = Item;
        pItems[lPosition + lCount] = Item;
        if (++lPosition >= lCount)
            lPosition = 0;
    }

    // The last lCount items, oldest first.
    const T *History() const { return pItems + lPosition; }

    long GetCount() const { return lCount; }
    long GetPosition() const { return lPosition; }
    T *GetItems() const { return pItems; }

    long lCount = 0;
    long lPosition = 0;
    T *pItems = nullptr;
};
