/*
 * Allocates, resizes, copies, locks and frees raw heap memory for the plain, the aligned and the
 * shared blocks. The rules for sizing, resizing and copying are templates of the base; the block
 * types pass in a lambda around malloc, realloc or posix_memalign and the names for the error
 * text. Pointer, size and lock flag change together, and unlocking comes before either of the
 * first two changes, since munlock needs the old address and length. The shared types add a
 * reference count, which must be 0 by the time the destructor runs. Only that count is atomic; the
 * other fields have no guard against use from several threads.
 */
#include "base/Alloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <stdexcept>
#include <utility>
#include <sys/mman.h>

#include "base/Exception.h"

namespace
{

// Every copy of an aligned block gets the alignment the vector code needs.
constexpr unsigned long kCopyAlign = 64;

// A shared block destroyed while still referenced means the sharing protocol
// is broken. Throwing out of the (noexcept) destructor ends the process with
// the message, which is what must happen here.
[[noreturn]] void ThrowStillReferenced(const char *cpClass, const char *cpMethod)
{
    XThrow<std::runtime_error>(cpClass, cpMethod, "lRefCount != 0");
}

// posix_memalign, with the alignment checked here: some allocators (the
// sanitizers') abort on an alignment that posix_memalign must refuse.
void *AlignedAllocate(long lAllocSize, unsigned long ulAlign)
{
    // With 8-byte pointers, 64 passes (64 & 63 is 0, 64 % 8 is 0), 48 fails as no power of two (48
    // & 47 is 32), and 4 fails because 4 % 8 is 4. A refused alignment gives nullptr like a failed
    // allocation, so the callers throw the same error for both.
    const bool bValidAlign = ulAlign != 0 && (ulAlign & (ulAlign - 1)) == 0 &&
                             ulAlign % sizeof(void *) == 0;
    void *pNew = nullptr;
    if (!bValidAlign || posix_memalign(&pNew, ulAlign, static_cast<size_t>(lAllocSize)) != 0)
        return nullptr;
    return pNew;
}

// Atomically takes one reference away; true when it was the last one.
bool DropOne(std::atomic<long> &lRefCount)
{
    long lOld = lRefCount.load(std::memory_order_seq_cst);
    // A failed exchange puts the current count into lOld, so the next try subtracts from a fresh
    // value. With two holders the first drop sees 2 and returns false, the second sees 1 and
    // returns true; no two threads can both see the 1.
    while (!lRefCount.compare_exchange_weak(lOld, lOld - 1, std::memory_order_seq_cst))
    {
    }
    return lOld == 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// clHeapBlock

clHeapBlock::clHeapBlock(clHeapBlock &&src) noexcept
    : bMemLocked(src.bMemLocked), lSize(src.lSize), pData(src.pData)
{
    // The source must end up empty, or both destructors would free the same memory. The lock flag
    // moves along because the lock belongs to the pages, not to the object.
    src.bMemLocked = false;
    src.lSize = 0;
    src.pData = nullptr;
}

clHeapBlock &clHeapBlock::operator=(clHeapBlock &&src) noexcept
{
    // Without this test a self-move would release the memory and then take over the emptied
    // fields.
    if (this != &src)
    {
        Release();
        bMemLocked = src.bMemLocked;
        lSize = src.lSize;
        pData = src.pData;
        src.bMemLocked = false;
        src.lSize = 0;
        src.pData = nullptr;
    }
    return *this;
}

void clHeapBlock::Release() noexcept
{
    // Has to run before the free and before lSize is cleared, as it passes both pointer and size
    // to munlock. Calling Release on an empty block does nothing, since the fields are reset
    // below.
    Unlock();
    if (pData != nullptr)
        free(pData);
    bMemLocked = false;
    lSize = 0;
    pData = nullptr;
}

void clHeapBlock::Unlock() noexcept
{
    if (bMemLocked)
    {
        bMemLocked = false;
        if (pData != nullptr)
            munlock(pData, static_cast<size_t>(lSize));
    }
}

// The same size returns at once with contents and lock kept. Otherwise the old memory goes first,
// so old and new never exist side by side, but a negative size or a failed allocation then throws
// with the block already empty. Size 0 is a plain way to empty it and returns nullptr.
template <typename Allocate>
void *clHeapBlock::SetSizeWith(long lAllocSize, const char *cpClass, const char *cpAllocCall,
                               Allocate fnAllocate)
{
    if (lAllocSize == lSize)
        return pData;
    Release();
    if (lAllocSize == 0)
        return nullptr;
    if (lAllocSize < 0)
        XThrow<std::runtime_error>(cpClass, "SetSize", "lAllocSize < 0");
    void *pNew = fnAllocate(lAllocSize);
    if (pNew == nullptr)
        XThrow<std::runtime_error>(cpClass, "SetSize", cpAllocCall);
    pData = pNew;
    lSize = lAllocSize;
    return pData;
}

// The fields are set only after fnMove succeeds, so a failed move throws with the old contents and
// size still in place, though unlocked. Sizes of 0 and below release the block first; a negative
// one then throws.
template <typename Move>
void *clHeapBlock::ResizeWith(long lAllocSize, const char *cpClass, const char *cpAllocCall,
                              Move fnMove)
{
    // A resize always leaves the block unlocked, also when nothing moves.
    Unlock();
    if (lAllocSize == lSize)
        return pData;
    if (lAllocSize > 0)
    {
        void *pNew = fnMove(lAllocSize);
        if (pNew == nullptr)
            XThrow<std::runtime_error>(cpClass, "Resize", cpAllocCall);
        pData = pNew;
        lSize = lAllocSize;
        return pData;
    }
    Release();
    if (lAllocSize < 0)
        XThrow<std::runtime_error>(cpClass, "Resize", "lAllocSize < 0");
    return nullptr;
}

template <typename Size>
void clHeapBlock::CopyWith(const clHeapBlock &src, Size fnSetSize)
{
    // Copying onto itself keeps the bytes (release would destroy the source).
    if (&src == this)
        return;
    // Emptying first means fnSetSize can't take its same-size shortcut, so an aligned block always
    // gets new memory at the copy alignment. The copy also starts unlocked, and stays empty if the
    // allocation throws.
    Release();
    if (src.lSize == 0)
        return;
    fnSetSize(src.lSize);
    memcpy(pData, src.pData, static_cast<size_t>(src.lSize));
}

// ---------------------------------------------------------------------------
// clAlloc

clAlloc::clAlloc() = default;

clAlloc::clAlloc(unsigned long ulSize) : clAlloc()
{
    // A value above LONG_MAX turns negative in the cast and is refused by SetSize.
    if (ulSize != 0)
        SetSize(static_cast<long>(ulSize));
}

clAlloc::clAlloc(const clAlloc &src) : clAlloc()
{
    clAlloc::Copy(src);
}

clAlloc::clAlloc(clAlloc &&src) noexcept : clHeapBlock(std::move(src))
{
}

clAlloc &clAlloc::operator=(clAlloc &&src) noexcept
{
    clHeapBlock::operator=(std::move(src));
    return *this;
}

clAlloc::~clAlloc() = default;

void *clAlloc::SetSize(long lAllocSize)
{
    return SetSizeWith(lAllocSize, "clAlloc", "malloc()",
                       [](long lBytes) { return malloc(static_cast<size_t>(lBytes)); });
}

void *clAlloc::Resize(long lAllocSize)
{
    // realloc acts as malloc on an empty block, and on failure returns nullptr with the old memory
    // intact, as ResizeWith requires.
    return ResizeWith(lAllocSize, "clAlloc", "realloc()",
                      [this](long lBytes) { return realloc(pData, static_cast<size_t>(lBytes)); });
}

void clAlloc::Copy(const clAlloc &src)
{
    CopyWith(src, [this](long lBytes) { SetSize(lBytes); });
}

void clAlloc::CopyTo(clAlloc &dest)
{
    dest.Copy(*this);
}

clAlloc clAlloc::GetCopy()
{
    clAlloc allocNew;
    allocNew.clAlloc::Copy(*this);
    return allocNew;
}

clAlloc &clAlloc::operator=(const clAlloc &src)
{
    // Goes through the virtual Copy, so an override of it also governs assignment.
    Copy(src);
    return *this;
}

// ---------------------------------------------------------------------------
// clWeakAlloc

clWeakAlloc::clWeakAlloc() : lRefCount(1)
{
}

clWeakAlloc::clWeakAlloc(const clWeakAlloc &src) : clAlloc(src), lRefCount(1)
{
}

clWeakAlloc::~clWeakAlloc()
{
    if (lRefCount.load(std::memory_order_seq_cst) != 0)
        ThrowStillReferenced("clWeakAlloc", "~clWeakAlloc");
}

void clWeakAlloc::Copy(const clWeakAlloc &src)
{
    lRefCount.store(1, std::memory_order_seq_cst);
    clAlloc::Copy(src);
}

clWeakAlloc &clWeakAlloc::operator=(const clWeakAlloc &src)
{
    Copy(src);
    return *this;
}

void clWeakAlloc::DropRef(clWeakAlloc *pShared)
{
    // The count is already 0 when delete runs, which is what the destructor checks. A caller must
    // not touch pShared after this unless it holds another reference.
    if (pShared != nullptr && DropOne(pShared->lRefCount))
        delete pShared;
}

// ---------------------------------------------------------------------------
// clAlignedAlloc

clAlignedAlloc::clAlignedAlloc() = default;

clAlignedAlloc::clAlignedAlloc(const clAlignedAlloc &src) : clAlignedAlloc()
{
    clAlignedAlloc::Copy(src);
}

clAlignedAlloc::clAlignedAlloc(clAlignedAlloc &&src) noexcept : clHeapBlock(std::move(src))
{
}

clAlignedAlloc &clAlignedAlloc::operator=(clAlignedAlloc &&src) noexcept
{
    clHeapBlock::operator=(std::move(src));
    return *this;
}

clAlignedAlloc::~clAlignedAlloc() = default;

void *clAlignedAlloc::SetSize(long lAllocSize, unsigned long ulAlign)
{
    return SetSizeWith(lAllocSize, "clAlignedAlloc", "posix_memalign()",
                       [ulAlign](long lBytes) { return AlignedAllocate(lBytes, ulAlign); });
}

void *clAlignedAlloc::SetSize(unsigned long ulAllocSize, unsigned long ulAlign)
{
    // Sizes above LONG_MAX become negative here and throw instead of allocating.
    return SetSize(static_cast<long>(ulAllocSize), ulAlign);
}

void *clAlignedAlloc::SetSize(int iAllocSize, unsigned long ulAlign)
{
    return SetSize(static_cast<long>(iAllocSize), ulAlign);
}

void *clAlignedAlloc::SetSize(unsigned int uAllocSize, unsigned long ulAlign)
{
    return SetSize(static_cast<long>(uAllocSize), ulAlign);
}

void *clAlignedAlloc::Resize(long lAllocSize, unsigned long ulAlign)
{
    // There is no aligned realloc: a new block, the common bytes copied over.
    return ResizeWith(lAllocSize, "clAlignedAlloc", "posix_memalign()", [&](long lBytes) {
        // An empty block is allocated as by SetSize (and fails with its text).
        if (pData == nullptr)
            return SetSize(lBytes, ulAlign);
        void *pNew = AlignedAllocate(lBytes, ulAlign);
        if (pNew != nullptr)
        {
            // lSize is still the old size here, as ResizeWith updates it afterwards. Going from
            // 100 to 160 bytes copies 100 and leaves the last 60 uninitialised; going from 160 to
            // 100 copies 100.
            memcpy(pNew, pData, static_cast<size_t>(lBytes < lSize ? lBytes : lSize));
            free(pData);
        }
        return pNew;
    });
}

void clAlignedAlloc::Free()
{
    Release();
}

void clAlignedAlloc::Zero()
{
    if (pData != nullptr)
        memset(pData, 0, static_cast<size_t>(lSize));
}

void clAlignedAlloc::Lock()
{
    // An empty block can't be locked ahead of time: the lock must be taken after sizing, and again
    // after a change of size, which drops it.
    if (pData != nullptr && !bMemLocked)
    {
        bMemLocked = true;
        // A refused lock (RLIMIT_MEMLOCK) still counts: the block works, it
        // is merely pageable, and munlock on release is harmless.
        (void)mlock(pData, static_cast<size_t>(lSize));
    }
}

void clAlignedAlloc::Copy(const clAlignedAlloc &src)
{
    CopyWith(src, [this](long lBytes) { SetSize(lBytes, kCopyAlign); });
}

clAlignedAlloc clAlignedAlloc::GetCopy()
{
    clAlignedAlloc allocNew;
    allocNew.clAlignedAlloc::Copy(*this);
    return allocNew;
}

clAlignedAlloc &clAlignedAlloc::operator=(const clAlignedAlloc &src)
{
    Copy(src);
    return *this;
}

// ---------------------------------------------------------------------------
// clDSPAlloc

clDSPAlloc::clDSPAlloc() = default;

clDSPAlloc::~clDSPAlloc() = default;

// ---------------------------------------------------------------------------
// clWeakAlignedAlloc

clWeakAlignedAlloc::clWeakAlignedAlloc() : lRefCount(1)
{
}

clWeakAlignedAlloc::clWeakAlignedAlloc(const clWeakAlignedAlloc &src)
    : clAlignedAlloc(src), lRefCount(1)
{
}

clWeakAlignedAlloc::~clWeakAlignedAlloc()
{
    if (lRefCount.load(std::memory_order_seq_cst) != 0)
        ThrowStillReferenced("clWeakAlignedAlloc", "~clWeakAlignedAlloc");
}

void clWeakAlignedAlloc::Copy(const clWeakAlignedAlloc &src)
{
    lRefCount.store(1, std::memory_order_seq_cst);
    clAlignedAlloc::Copy(src);
}

clWeakAlignedAlloc &clWeakAlignedAlloc::operator=(const clWeakAlignedAlloc &src)
{
    Copy(src);
    return *this;
}

void clWeakAlignedAlloc::DropRef(clWeakAlignedAlloc *pShared)
{
    if (pShared != nullptr && DropOne(pShared->lRefCount))
        delete pShared;
}

void AllocKeepLargeBlocksMapped()
{
    // A bound set by hand is never raised again.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
}

