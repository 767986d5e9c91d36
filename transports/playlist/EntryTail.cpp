/*
 * Replays reads taken over from another transport: Take moves them in with their format, Read
 * hands them out over a buffer pre-filled with silence, and Close drops them. All three hold
 * Mutex, so Read cannot meet a half-replaced Shape.
 */
#include "transports/playlist/EntryTail.h"

#include <cstring>
#include <utility>

#include "formats/dsd/SourceDSD.h"

bool clEntryTail::Take(clAudioTransport &Reader, const clShape &ShapeP, const clString &strName)
{
    // Called before Mutex is taken; the reads have left Reader even if the check below then
    // returns false.
    clKeptReads Reads = Reader.LeaveKeptReads();
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    Reset();
    Shape = ShapeP;
    if (Reads.IsEmpty() || Shape.uSampleSize == 0 || Shape.uChannels == 0 || Shape.uSampleRate == 0)
        return false;
    _track_info Info;
    Info.bFloat = Shape.bFloat;
    Info.bSDM = Shape.bSDM;
    Info.uSampleRate = Shape.uSampleRate;
    Info.uChannels = Shape.uChannels;
    Info.uBits = Shape.uSampleBits;
    SetStreamTrack(strName, Info);
    TakeOverKept(std::move(Reads));
    return true;
}

bool clEntryTail::Open(const char *)
{
    return false;
}

void clEntryTail::Close()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    ForgetKept();
    Reset();
}

size_t clEntryTail::Read(void *pBuffer, size_t uBlocks)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const size_t sizeBytes = uBlocks * Shape.sizeBlock;
    // The unfilled rest of the buffer is silence.
    std::memset(pBuffer, Shape.bSDM ? clSourceDSD::kSilence : 0, sizeBytes);
    // Before any Take the sample size is 0, and the division below would fail.
    if (Shape.uSampleSize == 0)
        return 0;
    // Counted in samples, not blocks: 100 blocks of 8 bytes with 4-byte samples ask for 200.
    const size_t sizeSamples = PeekKept(pBuffer, sizeBytes / Shape.uSampleSize);
    TakeKept(sizeSamples);
    return sizeSamples;
}
