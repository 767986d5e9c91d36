// Memory blocks: every heap buffer belongs to one of these objects, which
// knows its size and frees it. Failures throw std::runtime_error.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>

// What the plain and the aligned block have in common: the pointer, size and
// lock state, freeing (unlock, then free()) and moving. The size, resize and
// copy rules are here too, written once over the allocator each block passes
// in; those templates are defined in Alloc.cpp. Not a block type of its own:
// the blocks inherit it protected and stay unrelated types.
class clHeapBlock
{
public:
    void *GetData() const { return pData; }
    long GetSize() const { return lSize; }
    bool IsLocked() const { return bMemLocked; }

protected:
    clHeapBlock() noexcept : bMemLocked(false), lSize(0), pData(nullptr) {}
    clHeapBlock(const clHeapBlock &) = delete;
    clHeapBlock(clHeapBlock &&src) noexcept;
    clHeapBlock &operator=(const clHeapBlock &) = delete;
    clHeapBlock &operator=(clHeapBlock &&src) noexcept;
    ~clHeapBlock() { Release(); }

    void Release() noexcept;
    void Unlock() noexcept;

    // SetSize: fnAllocate(lAllocSize) gives the new memory or nullptr, which
    // throws "cpClass::SetSize(): cpAllocCall".
    template <typename Allocate>
    void *SetSizeWith(long lAllocSize, const char *cpClass, const char *cpAllocCall,
                      Allocate fnAllocate);
    // Resize: fnMove(lAllocSize) gives the grown or shrunk memory with the
    // contents carried over and the old memory freed, or nullptr (old block
    // untouched), which throws "cpClass::Resize(): cpAllocCall".
    template <typename Move>
    void *ResizeWith(long lAllocSize, const char *cpClass, const char *cpAllocCall, Move fnMove);
    // Copy: fnSetSize(lBytes) sizes this block the way the block type copies.
    template <typename Size>
    void CopyWith(const clHeapBlock &src, Size fnSetSize);

    bool bMemLocked;
    long lSize;
    void *pData;
};

// Plain heap block (malloc/realloc).
class clAlloc : protected clHeapBlock
{
public:
    clAlloc();
    explicit clAlloc(unsigned long ulSize);
    clAlloc(const clAlloc &src);           // deep copy
    clAlloc(clAlloc &&src) noexcept;       // takes the memory over
    clAlloc &operator=(clAlloc &&src) noexcept;
    virtual ~clAlloc();

    virtual void Copy(const clAlloc &src);
    virtual void CopyTo(clAlloc &dest);
    virtual clAlloc GetCopy();
    virtual clAlloc &operator=(const clAlloc &src);

    // New size, contents discarded (kept when the size does not change).
    void *SetSize(long lAllocSize);
    // New size, contents kept up to the smaller size; always unlocks.
    void *Resize(long lAllocSize);

    using clHeapBlock::GetData;
    using clHeapBlock::GetSize;
    using clHeapBlock::IsLocked;
};

// Shared heap block: one heap object owned by several holders through
// lRefCount. The creator holds the first reference (the constructor sets
// lRefCount to 1); each new holder calls AddRef; each holder leaving calls
// DropRef, which deletes the object when the last reference goes. Create
// shared blocks with new: destroying one that still counts a holder ends the
// process.
class clWeakAlloc : public clAlloc
{
public:
    clWeakAlloc();
    clWeakAlloc(const clWeakAlloc &src);   // deep copy, lRefCount 1
    ~clWeakAlloc() override;

    using clAlloc::Copy;
    using clAlloc::operator=;
    virtual void Copy(const clWeakAlloc &src);
    virtual clWeakAlloc &operator=(const clWeakAlloc &src);

    void AddRef() { lRefCount.fetch_add(1, std::memory_order_seq_cst); }
    // Drops one reference to pShared; the holder of the last one frees it.
    static void DropRef(clWeakAlloc *pShared);
    long GetRefCount() const { return lRefCount.load(std::memory_order_seq_cst); }
    void SetRefCount(long lCount) { lRefCount.store(lCount, std::memory_order_seq_cst); }

protected:
    std::atomic<long> lRefCount;
};

// Typed heap block of elements T (the string class's wide buffer).
template <typename T>
class clAllocT : public clAlloc
{
public:
    clAllocT() = default;
    ~clAllocT() override = default;

    virtual T *asize(unsigned long ulCount) { return static_cast<T *>(SetSize(ByteSize(ulCount))); }
    virtual T *aresize(unsigned long ulCount) { return static_cast<T *>(Resize(ByteSize(ulCount))); }
    virtual T *ptr() const { return static_cast<T *>(pData); }
    virtual size_t length() const { return static_cast<size_t>(lSize) / sizeof(T); }

private:
    // A count whose byte size does not fit a long is refused as a negative
    // size, never wrapped round to a small block.
    static long ByteSize(unsigned long ulCount)
    {
        if (ulCount > static_cast<unsigned long>(LONG_MAX) / sizeof(T))
            return -1;
        return static_cast<long>(ulCount * sizeof(T));
    }
};

// Aligned heap block (posix_memalign). The block does not record its
// alignment: copies are always 64-byte aligned.
class clAlignedAlloc : protected clHeapBlock
{
public:
    clAlignedAlloc();
    clAlignedAlloc(const clAlignedAlloc &src);       // deep copy, 64-byte aligned
    clAlignedAlloc(clAlignedAlloc &&src) noexcept;   // takes the memory over
    clAlignedAlloc &operator=(clAlignedAlloc &&src) noexcept;
    virtual ~clAlignedAlloc();

    virtual void Copy(const clAlignedAlloc &src);
    virtual clAlignedAlloc GetCopy();
    virtual clAlignedAlloc &operator=(const clAlignedAlloc &src);

    // New size with the given alignment, contents discarded (kept when the
    // size does not change, whatever the alignment).
    void *SetSize(long lAllocSize, unsigned long ulAlign);
    void *SetSize(unsigned long ulAllocSize, unsigned long ulAlign);
    // Plain integer sizes would be ambiguous between the two forms above.
    void *SetSize(int iAllocSize, unsigned long ulAlign);
    void *SetSize(unsigned int uAllocSize, unsigned long ulAlign);
    // New size, contents kept up to the smaller size; always unlocks.
    void *Resize(long lAllocSize, unsigned long ulAlign);
    void Free();
    void Zero();
    // Locks the block in memory; a refusal by the system is ignored.
    void Lock();

    using clHeapBlock::GetData;
    using clHeapBlock::GetSize;
    using clHeapBlock::IsLocked;
};

// The aligned block type of the DSP library's interfaces.
class clDSPAlloc : public clAlignedAlloc
{
public:
    clDSPAlloc();
    clDSPAlloc(const clDSPAlloc &src) = default;
    clDSPAlloc(clDSPAlloc &&src) noexcept = default;
    clDSPAlloc &operator=(const clDSPAlloc &src) = default;
    clDSPAlloc &operator=(clDSPAlloc &&src) noexcept = default;
    ~clDSPAlloc() override;

    using clAlignedAlloc::operator=;
};

// Shared aligned block, with the sharing protocol of clWeakAlloc.
class clWeakAlignedAlloc : public clAlignedAlloc
{
public:
    clWeakAlignedAlloc();
    clWeakAlignedAlloc(const clWeakAlignedAlloc &src);   // deep copy, lRefCount 1
    ~clWeakAlignedAlloc() override;

    using clAlignedAlloc::Copy;
    using clAlignedAlloc::operator=;
    virtual void Copy(const clWeakAlignedAlloc &src);
    virtual clWeakAlignedAlloc &operator=(const clWeakAlignedAlloc &src);

    void AddRef() { lRefCount.fetch_add(1, std::memory_order_seq_cst); }
    static void DropRef(clWeakAlignedAlloc *pShared);
    long GetRefCount() const { return lRefCount.load(std::memory_order_seq_cst); }
    void SetRefCount(long lCount) { lRefCount.store(lCount, std::memory_order_seq_cst); }

protected:
    std::atomic<long> lRefCount;
};

// Blocks of kLargeBlock bytes and more are mapped and given back whole when
// freed. Left to itself, glibc raises that bound to the largest block freed
// so far and then keeps such blocks in its heaps, which grow with every new
// filter, rate or track; called once at the program's start.
constexpr size_t kLargeBlock = size_t(256) << 10;
void AllocKeepLargeBlocksMapped();

