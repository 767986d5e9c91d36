// First-in, first-out sample store between a producer of blocks of any length
// and a consumer of blocks of one fixed length. The ring grows on demand (to a
// power of two of bytes) and never drops samples: a Get for more than is
// buffered is refused whole. One buffer holds float or double samples for its
// whole life; only Index and GetPtr name the type.
#pragma once

#include <typeinfo>

#include "base/Alloc.h"

class clReBuffer
{
public:
    clReBuffer();
    clReBuffer(const clReBuffer &src);
    clReBuffer &operator=(const clReBuffer &src);
    virtual ~clReBuffer();

    // Empties the buffer; the storage stays for the next Put.
    virtual void Reset();
    // Empties the buffer and frees its storage (as the destructor does); the
    // buffer stays usable and grows again on the next Put.
    void Release();

    void Put(const float *pfSrc, long lCount);
    void Put(const double *pdSrc, long lCount);
    // False, with nothing taken, when fewer than lCount samples are buffered.
    bool Get(float *pfDest, long lCount);
    bool Get(double *pdDest, long lCount);

    // Room for lCount samples behind the buffered ones, in one run: the
    // caller writes them there and then calls Commit with the count written
    // (at most lCount); nothing counts as buffered before. A producer thus
    // makes its output in the buffer instead of copying it in. Another Put,
    // Get or Reserve before the Commit drops the reservation.
    template <typename T>
    T *Reserve(long lCount) { return static_cast<T *>(ReserveT<T>(lCount)); }
    void Commit(long lCount);

    // Address of the element lIndex places after the oldest one; lIndex is
    // checked against the ring capacity, not the buffered count.
    void *Index(const std::type_info &tiType, long lIndex);
    // Makes the buffered run contiguous from the start of the storage and
    // returns the storage's address (null without storage).
    void *GetPtr(const std::type_info &tiType);

    template <typename T>
    T *Index(long lIndex) { return static_cast<T *>(Index(typeid(T), lIndex)); }
    template <typename T>
    T *GetPtr() { return static_cast<T *>(GetPtr(typeid(T))); }

    long GetCount() const { return lCount; }
    long GetSize() const { return lSize; }
    long GetPutPos() const { return lPutPos; }
    long GetGetPos() const { return lGetPos; }
    long GetStorageBytes() const { return Buffer.GetSize(); }
    const void *GetStorage() const { return Buffer.GetData(); }

protected:
    template <typename T>
    void PutT(const T *pSrc, long lNew);
    template <typename T>
    bool GetT(T *pDest, long lTake);
    template <typename T>
    void Grow(long lNeededBytes);
    template <typename T>
    void *Compact();
    template <typename T>
    void *ReserveT(long lCount);

    long lSize;
    long lPutPos;
    long lGetPos;
    long lCount;
    clDSPAlloc Buffer;
};
