/*
 * Tests the memory blocks of base/Alloc.h: plain, typed, aligned and reference-counted ones, and
 * the malloc setting for large blocks. The usual path is to write a byte pattern with Fill, put
 * the block through a resize, copy or move, and read the pattern back with Filled; ThrownText
 * turns an expected exception into text that is compared whole. Within a test one object often
 * passes through several states, so a check relies on the steps before it and lines cannot be
 * reordered freely.
 */
#include "base/Alloc.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

namespace
{

// The sanitizers' allocators abort on impossible sizes instead of failing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHugeAllocFails = false;
#else
constexpr bool kHugeAllocFails = true;
#endif

// Returns the text of the std::runtime_error that fn throws. The fallback text equals none of the
// expected messages, so a missing exception fails the comparison; an exception of another type is
// not caught here.
template <class Fn>
std::string ThrownText(Fn fn)
{
    try
    {
        fn();
    }
    catch (const std::runtime_error &x)
    {
        return x.what();
    }
    return "(no exception)";
}

// Byte i becomes i * 7 + 1 modulo 256: 1, 8, 15, and 4 at index 37 (260 - 256). As 7 is odd, the
// pattern repeats only after 256 bytes, so bytes shifted by less than that are noticed.
void Fill(void *pData, size_t sizeBytes)
{
    auto *ucp = static_cast<unsigned char *>(pData);
    for (size_t i = 0; i < sizeBytes; i++)
        ucp[i] = static_cast<unsigned char>(i * 7 + 1);
}

// Looks at the first sizeBytes bytes only, so after a growth the caller passes the old size. With
// 0 it returns true without reading anything.
bool Filled(const void *pData, size_t sizeBytes)
{
    const auto *ucp = static_cast<const unsigned char *>(pData);
    for (size_t i = 0; i < sizeBytes; i++)
        if (ucp[i] != static_cast<unsigned char>(i * 7 + 1))
            return false;
    return true;
}

// A null pointer counts as aligned, since 0 leaves no remainder; uAlign must not be 0.
bool Aligned(const void *p, uintptr_t uAlign)
{
    return reinterpret_cast<uintptr_t>(p) % uAlign == 0;
}

TEST(Alloc, SetSizeAndResize)
{
    clAlloc alloc;
    EXPECT_EQ(nullptr, alloc.GetData());
    void *p = alloc.SetSize(100);
    Fill(p, 100);
    EXPECT_EQ(p, alloc.SetSize(100));   // same size: same block, same bytes
    EXPECT_TRUE(Filled(alloc.GetData(), 100));

    // Once shrunk to 40 bytes, only those 40 have to survive, so the check after growing back to
    // 100 stops there too.
    alloc.Resize(40);
    EXPECT_EQ(40, alloc.GetSize());
    EXPECT_TRUE(Filled(alloc.GetData(), 40));
    alloc.Resize(100);
    EXPECT_TRUE(Filled(alloc.GetData(), 40));
    EXPECT_EQ(nullptr, alloc.Resize(0));
    EXPECT_EQ(0, alloc.GetSize());
    EXPECT_EQ(nullptr, alloc.GetData());

    // Resize of an empty block allocates it.
    EXPECT_NE(nullptr, alloc.Resize(8));
    EXPECT_EQ(nullptr, alloc.SetSize(0));

    clAlloc allocSized(24UL);
    EXPECT_EQ(24, allocSized.GetSize());
    EXPECT_NE(nullptr, allocSized.GetData());
}

TEST(Alloc, Failures)
{
    clAlloc alloc(16UL);
    // A negative size is refused, but the 16 bytes held before are gone as well: the block ends up
    // empty.
    EXPECT_EQ("clAlloc::SetSize(): lAllocSize < 0", ThrownText([&] { alloc.SetSize(-1); }));
    EXPECT_EQ(0, alloc.GetSize());
    EXPECT_EQ(nullptr, alloc.GetData());

    // The block needs memory again, or the null pointer after the refused Resize would prove
    // nothing.
    alloc.SetSize(16);
    EXPECT_EQ("clAlloc::Resize(): lAllocSize < 0", ThrownText([&] { alloc.Resize(-5); }));
    EXPECT_EQ(nullptr, alloc.GetData());

    // ULONG_MAX turned into a long is -1, so the constructor taking an unsigned size ends in the
    // same check.
    EXPECT_EQ("clAlloc::SetSize(): lAllocSize < 0", ThrownText([] { clAlloc a(ULONG_MAX); }));

    // A wchar_t takes 4 bytes here. ULONG_MAX / 2 elements are 2^63 - 1, whose byte count wraps
    // round to -4 as a long. 2^62 + 1 elements wrap to 4, which a look at the sign of the product
    // alone would let through.
    clAllocT<wchar_t> allocW;
    EXPECT_EQ("clAlloc::SetSize(): lAllocSize < 0",
              ThrownText([&] { allocW.asize(ULONG_MAX / 2); }));
    EXPECT_EQ("clAlloc::Resize(): lAllocSize < 0",
              ThrownText([&] { allocW.aresize(ULONG_MAX / 2); }));
    // A byte size that wraps round to a small positive number is refused too.
    EXPECT_EQ("clAlloc::SetSize(): lAllocSize < 0",
              ThrownText([&] { allocW.asize((1UL << 62) + 1); }));
    EXPECT_EQ(nullptr, allocW.ptr());

    // GTEST_SKIP leaves the test at once, so the cases that do not need a failing heap have to
    // stand above it.
    if (!kHugeAllocFails)
        GTEST_SKIP() << "sanitizer allocator: exhausted-heap cases not run";
    // LONG_MAX passes the sign check, so it is malloc itself that has to fail.
    EXPECT_EQ("clAlloc::SetSize(): malloc()", ThrownText([&] { alloc.SetSize(LONG_MAX); }));
    EXPECT_EQ(nullptr, alloc.GetData());
    // A failed growth keeps the old block and its bytes.
    Fill(alloc.SetSize(32), 32);
    void *pOld = alloc.GetData();
    // Unlike a negative size, which empties the block, a failed realloc leaves the caller with
    // what it had.
    EXPECT_EQ("clAlloc::Resize(): realloc()", ThrownText([&] { alloc.Resize(LONG_MAX); }));
    EXPECT_EQ(pOld, alloc.GetData());
    EXPECT_EQ(32, alloc.GetSize());
    EXPECT_TRUE(Filled(alloc.GetData(), 32));
}

TEST(Alloc, CopiesAndTypedBlocks)
{
    clAlloc allocSrc(50UL);
    Fill(allocSrc.GetData(), 50);

    // The target starts with 10 bytes of its own, so the assignment has to change its size as well
    // as its contents.
    clAlloc allocDst(10UL);
    allocDst = allocSrc;
    EXPECT_EQ(50, allocDst.GetSize());
    // Different addresses show a deep copy: each object has its own memory to free.
    EXPECT_NE(allocSrc.GetData(), allocDst.GetData());
    EXPECT_TRUE(Filled(allocDst.GetData(), 50));

    clAlloc allocGot = allocSrc.GetCopy();
    EXPECT_TRUE(Filled(allocGot.GetData(), 50));
    clAlloc allocTo;
    // CopyTo writes into its argument, while Copy further down reads from it.
    allocSrc.CopyTo(allocTo);
    EXPECT_TRUE(Filled(allocTo.GetData(), 50));

    // Copying an empty block leaves an empty block.
    clAlloc allocEmpty;
    allocDst.Copy(allocEmpty);
    EXPECT_EQ(nullptr, allocDst.GetData());
    EXPECT_EQ(0, allocDst.GetSize());

    // A block copied onto itself keeps its bytes.
    allocSrc.Copy(allocSrc);
    EXPECT_TRUE(Filled(allocSrc.GetData(), 50));

    clAllocT<wchar_t> allocW;
    // asize and aresize count elements, GetSize counts bytes: 3 elements are 3 * 4 = 12 bytes, and
    // length() gives 3 again.
    wchar_t *wcp = allocW.asize(3);
    EXPECT_EQ(wcp, allocW.ptr());
    EXPECT_EQ(12, allocW.GetSize());
    EXPECT_EQ(3u, allocW.length());
    wcp[0] = L'x';
    allocW.aresize(5);
    EXPECT_EQ(L'x', allocW.ptr()[0]);
    EXPECT_EQ(5u, allocW.length());
}

TEST(AlignedAlloc, AlignmentAndLocking)
{
    // The sizes below are written as long, unsigned long, int and unsigned, so the test also shows
    // that calls with each of these types compile.
    clAlignedAlloc alloc;
    void *p = alloc.SetSize(1000L, 64);
    EXPECT_TRUE(Aligned(p, 64));
    EXPECT_EQ(p, alloc.SetSize(1000L, 4096));   // same size: kept, whatever the alignment
    // The size changes here, so the alignment asked for takes effect; with the size unchanged it
    // would be ignored, as in the call before.
    EXPECT_TRUE(Aligned(alloc.SetSize(5000UL, 4096), 4096));
    EXPECT_TRUE(Aligned(alloc.SetSize(100, 64), 64));

    // Lock once, keep the lock over a same-size SetSize, drop it on Resize.
    alloc.Lock();
    EXPECT_TRUE(alloc.IsLocked());
    alloc.Lock();
    EXPECT_TRUE(alloc.IsLocked());
    p = alloc.GetData();
    EXPECT_EQ(p, alloc.SetSize(100, 64));
    EXPECT_TRUE(alloc.IsLocked());
    // Even a Resize to the same size, which here returns the same address, drops the lock; a
    // caller that needs the memory locked must call Lock again.
    EXPECT_EQ(p, alloc.Resize(100, 64));
    EXPECT_FALSE(alloc.IsLocked());

    alloc.Lock();
    alloc.Free();
    EXPECT_FALSE(alloc.IsLocked());
    EXPECT_EQ(nullptr, alloc.GetData());
    alloc.Lock();   // empty: nothing
    EXPECT_FALSE(alloc.IsLocked());
    alloc.Zero();   // empty: nothing

    alloc.SetSize(64U, 64);
    // The first zero in the pattern is at index 73 (73 * 7 + 1 = 512), so none of these 64 bytes
    // is zero before Zero() runs.
    Fill(alloc.GetData(), 64);
    alloc.Zero();
    const auto *ucp = static_cast<const unsigned char *>(alloc.GetData());
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(0, ucp[i]);
}

TEST(AlignedAlloc, ResizeAndFailures)
{
    clAlignedAlloc alloc;
    Fill(alloc.SetSize(100, 64), 100);
    // Resize can change the alignment along with the size, and the bytes that fit in the new size
    // come along.
    EXPECT_TRUE(Aligned(alloc.Resize(40, 4096), 4096));
    EXPECT_TRUE(Filled(alloc.GetData(), 40));
    alloc.Resize(300, 64);
    EXPECT_TRUE(Filled(alloc.GetData(), 40));
    EXPECT_EQ(nullptr, alloc.Resize(0, 64));
    EXPECT_TRUE(Aligned(alloc.Resize(10, 64), 64));   // an empty block is allocated

    // posix_memalign refuses an alignment that is no power of two.
    Fill(alloc.SetSize(32, 64), 32);
    // Locked first to show what a failed Resize costs: address, size and bytes stay, the lock does
    // not.
    alloc.Lock();
    void *pOld = alloc.GetData();
    EXPECT_EQ("clAlignedAlloc::Resize(): posix_memalign()", ThrownText([&] { alloc.Resize(64, 3); }));
    EXPECT_EQ(pOld, alloc.GetData());
    EXPECT_EQ(32, alloc.GetSize());
    EXPECT_TRUE(Filled(alloc.GetData(), 32));
    EXPECT_FALSE(alloc.IsLocked());

    // SetSize, in contrast, loses the old block when it fails. The size must differ from the
    // current 32, since a same-size call returns the block without regard to the alignment.
    EXPECT_EQ("clAlignedAlloc::SetSize(): posix_memalign()", ThrownText([&] { alloc.SetSize(64, 3); }));
    EXPECT_EQ(nullptr, alloc.GetData());
    alloc.SetSize(16, 64);
    EXPECT_EQ("clAlignedAlloc::SetSize(): lAllocSize < 0", ThrownText([&] { alloc.SetSize(-1L, 64); }));
    EXPECT_EQ("clAlignedAlloc::SetSize(): lAllocSize < 0",
              ThrownText([&] { alloc.SetSize(ULONG_MAX, 64); }));
    // Memory is set up again so that the null pointer at the end shows that the refused Resize let
    // it go.
    alloc.SetSize(16, 64);
    EXPECT_EQ("clAlignedAlloc::Resize(): lAllocSize < 0", ThrownText([&] { alloc.Resize(-1, 64); }));
    EXPECT_EQ(nullptr, alloc.GetData());
}

TEST(AlignedAlloc, CopiesAre64ByteAligned)
{
    // The source is aligned to 4096, but its copies are held to 64 only. Copies go from clDSPAlloc
    // to clAlignedAlloc as well as to its own type.
    clDSPAlloc allocSrc;
    Fill(allocSrc.SetSize(200, 4096), 200);
    clAlignedAlloc allocDst;
    allocDst = allocSrc;
    EXPECT_TRUE(Aligned(allocDst.GetData(), 64));
    EXPECT_TRUE(Filled(allocDst.GetData(), 200));
    clAlignedAlloc allocGot = allocSrc.GetCopy();
    EXPECT_TRUE(Aligned(allocGot.GetData(), 64));
    EXPECT_TRUE(Filled(allocGot.GetData(), 200));
    clDSPAlloc allocDsp(allocSrc);
    EXPECT_TRUE(Filled(allocDsp.GetData(), 200));

    clAlignedAlloc allocEmpty;
    allocDst.Copy(allocEmpty);
    EXPECT_EQ(nullptr, allocDst.GetData());
}

// A move hands the memory and its lock over and leaves the source empty; a
// block moved onto itself keeps its memory.
TEST(Alloc, MovesTakeTheMemoryOver)
{
    clAlloc allocSrc(30UL);
    Fill(allocSrc.GetData(), 30);
    void *pPlain = allocSrc.GetData();
    clAlloc allocMoved(std::move(allocSrc));
    EXPECT_EQ(pPlain, allocMoved.GetData());
    EXPECT_EQ(30, allocMoved.GetSize());
    EXPECT_EQ(nullptr, allocSrc.GetData());
    EXPECT_EQ(0, allocSrc.GetSize());
    // The target already holds memory, which the move has to replace. Moved-from objects are read
    // on purpose in this test: being empty is part of what is checked.
    clAlloc allocTarget(5UL);
    allocTarget = std::move(allocMoved);
    EXPECT_EQ(pPlain, allocTarget.GetData());
    EXPECT_TRUE(Filled(allocTarget.GetData(), 30));
    EXPECT_EQ(nullptr, allocMoved.GetData());

    clAlignedAlloc alignedSrc;
    Fill(alignedSrc.SetSize(64, 64), 64);
    alignedSrc.Lock();
    void *pAligned = alignedSrc.GetData();
    clAlignedAlloc alignedMoved(std::move(alignedSrc));
    EXPECT_EQ(pAligned, alignedMoved.GetData());
    EXPECT_TRUE(alignedMoved.IsLocked());
    EXPECT_FALSE(alignedSrc.IsLocked());
    EXPECT_EQ(nullptr, alignedSrc.GetData());
    clAlignedAlloc alignedTarget;
    alignedTarget.SetSize(8, 64);
    // The target has a lock and a block of its own; afterwards address, size and lock must be
    // those of the source.
    alignedTarget.Lock();
    alignedTarget = std::move(alignedMoved);
    EXPECT_EQ(pAligned, alignedTarget.GetData());
    EXPECT_EQ(64, alignedTarget.GetSize());
    EXPECT_TRUE(alignedTarget.IsLocked());
    EXPECT_TRUE(Filled(alignedTarget.GetData(), 64));
    EXPECT_EQ(0, alignedMoved.GetSize());
    // The reference names the same object, so the next line is a move onto itself; an assignment
    // that released the target first would lose the memory.
    clAlignedAlloc &alignedSelf = alignedTarget;
    alignedTarget = std::move(alignedSelf);
    EXPECT_EQ(pAligned, alignedTarget.GetData());

    // An empty block grown by Resize is allocated, and fails, as by SetSize.
    clAlignedAlloc alignedEmpty;
    EXPECT_EQ("clAlignedAlloc::SetSize(): posix_memalign()",
              ThrownText([&] { alignedEmpty.Resize(16, 3); }));
    EXPECT_EQ(nullptr, alignedEmpty.GetData());
}

TEST(WeakAlloc, ReferenceCounts)
{
    // A new object starts with a count of 1, the creator's own reference, so two AddRef calls make
    // 3.
    auto *pWeak = new clWeakAlloc;
    EXPECT_EQ(1, pWeak->GetRefCount());
    pWeak->AddRef();
    pWeak->AddRef();
    clAlloc allocSrc(8UL);
    Fill(allocSrc.GetData(), 8);
    pWeak->Copy(allocSrc);   // bytes only: the count stays
    EXPECT_EQ(3, pWeak->GetRefCount());
    EXPECT_TRUE(Filled(pWeak->GetData(), 8));

    clWeakAlloc *pOther = new clWeakAlloc;
    // Raised to 2 so that the reset to 1 can be seen; a single DropRef is then enough to delete
    // it.
    pOther->AddRef();
    pOther->Copy(*pWeak);    // the shared form resets the count
    EXPECT_EQ(1, pOther->GetRefCount());
    EXPECT_TRUE(Filled(pOther->GetData(), 8));
    clWeakAlloc::DropRef(pOther);

    // The count goes from 3 to 1 and is read while the object still exists; after the last DropRef
    // pWeak must not be used.
    clWeakAlloc::DropRef(pWeak);
    clWeakAlloc::DropRef(pWeak);
    EXPECT_EQ(1, pWeak->GetRefCount());
    clWeakAlloc::DropRef(pWeak);   // the last one deletes it

    auto *pAligned = new clWeakAlignedAlloc;
    clWeakAlignedAlloc allocTable;
    allocTable.SetSize(128, 64);
    Fill(allocTable.GetData(), 128);
    pAligned->AddRef();
    pAligned->Copy(allocTable);
    EXPECT_EQ(1, pAligned->GetRefCount());
    EXPECT_TRUE(Aligned(pAligned->GetData(), 64));
    EXPECT_TRUE(Filled(pAligned->GetData(), 128));
    clWeakAlignedAlloc::DropRef(pAligned);
    // It was created with a count of 1, and its destructor ends the process unless the count is 0.
    allocTable.SetRefCount(0);   // a block on the stack is never shared
}

TEST(WeakAlloc, SharedAcrossThreads)
{
    auto *pWeak = new clWeakAlignedAlloc;
    Fill(pWeak->SetSize(256, 64), 256);
    constexpr int kThreads = 4;
    std::vector<std::thread> vecThreads;
    // One counter for each thread, so the threads write to different elements without a lock; they
    // are read only after the joins.
    std::vector<int> vecBad(kThreads, 0);
    // Each thread's reference is taken before any thread starts: 1 + 4 = 5. Taken inside the
    // threads, it could come after the creator's DropRef had already deleted the block.
    for (int t = 0; t < kThreads; t++)
        pWeak->AddRef();
    for (int t = 0; t < kThreads; t++)
    {
        vecThreads.emplace_back([pWeak, &vecBad, t] {
            for (int i = 0; i < 1000; i++)
            {
                pWeak->AddRef();
                if (!Filled(pWeak->GetData(), 256))
                    vecBad[t]++;
                clWeakAlignedAlloc::DropRef(pWeak);
            }
            clWeakAlignedAlloc::DropRef(pWeak);
        });
    }
    // From here on this thread must not touch pWeak: whichever DropRef comes last deletes it.
    clWeakAlignedAlloc::DropRef(pWeak);   // the creator may leave first
    for (auto &th : vecThreads)
        th.join();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(0, vecBad[t]);
}

TEST(WeakAllocDeathTest, DestroyedWhileReferenced)
{
    // The count is still 1 when the object goes out of scope, so its destructor ends the process
    // with the message. EXPECT_DEATH runs this in a child process and matches the text as a
    // regular expression, hence the escaped brackets.
    EXPECT_DEATH({ clWeakAlloc allocStillShared; }, "clWeakAlloc::~clWeakAlloc\\(\\): lRefCount != 0");
    EXPECT_DEATH({ clWeakAlignedAlloc allocStillShared; },
                 "clWeakAlignedAlloc::~clWeakAlignedAlloc\\(\\): lRefCount != 0");
}

}  // namespace

// A large block freed must not raise the bound above the next ones: they
// are mapped again, not kept in the heap after they are freed.
TEST(Alloc, LargeBlocksStayMappedAfterALargerOneIsFreed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#else
    // Volatile, so the compiler cannot drop a malloc and free pair whose memory is otherwise
    // unused.
    static void *volatile pKeep;
    // Has to come before the allocations: by default glibc raises its mapping threshold when a
    // mapped block is freed, and smaller blocks then come from the heap.
    AllocKeepLargeBlocksMapped();
    for (size_t sizeFirst : {size_t(8) << 20, size_t(32) << 20})
    {
        pKeep = malloc(sizeFirst);
        memset(pKeep, 1, sizeFirst);
        free(pKeep);
        // hblks is the number of blocks malloc has mapped at the moment. Taken after the first
        // block is freed, it must rise by exactly one with the next block and fall back when that
        // is freed.
        const size_t sizeMappedBefore = mallinfo2().hblks;
        pKeep = malloc(kLargeBlock * 4);
        memset(pKeep, 1, kLargeBlock * 4);
        EXPECT_EQ(mallinfo2().hblks, sizeMappedBefore + 1) << sizeFirst;
        free(pKeep);
        EXPECT_EQ(mallinfo2().hblks, sizeMappedBefore) << sizeFirst;
    }
#endif
}

