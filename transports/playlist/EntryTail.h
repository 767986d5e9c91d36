// The last moments of a list's entry that the list has moved on from while
// they were still to be heard: the output's queue plays a second or so behind
// the reads, so a stream's reader is in the next entry already. What that
// entry's stream delivered last is kept here, in the entry's format, and a
// way back to a frame heard in it plays it again from here, with no server
// asked (a server that sends no part of its stream could not give it again).
#pragma once

#include <cstddef>
#include <cstdint>

#include "transports/AudioTransport.h"

class clEntryTail : public clAudioTransport
{
public:
    // The format an entry is read in.
    struct clShape
    {
        size_t sizeBlock = 0;
        unsigned uSampleSize = 0;
        unsigned uSampleBits = 0;
        bool bFloat = false;
        bool bSDM = false;
        unsigned uSampleRate = 0;
        unsigned uTransportRate = 0;
        unsigned uChannels = 0;
        unsigned uActiveChannels = 0;
    };

    // Takes what Reader kept of the reads of its entry (named strName, read
    // in Shape); what was kept before goes. False when nothing was kept (the
    // entry is no stream).
    bool Take(clAudioTransport &Reader, const clShape &ShapeP, const clString &strName);

    bool Open(const char *cpURI) override;
    void Close() override;
    size_t GetBlockSize() override { return Shape.sizeBlock; }
    unsigned GetSampleSize() override { return Shape.uSampleSize; }
    unsigned GetSampleBits() override { return Shape.uSampleBits; }
    bool IsFloat() override { return Shape.bFloat; }
    bool IsSDM() override { return Shape.bSDM; }
    unsigned GetSampleRate() override { return Shape.uSampleRate; }
    unsigned GetTransportRate() override { return Shape.uTransportRate; }
    unsigned GetChannels() override { return Shape.uChannels; }
    unsigned GetActiveChannels() override { return Shape.uActiveChannels; }
    // What was kept from the place gone back to, up to where the entry
    // ended: a read that comes short ends the entry there.
    size_t Read(void *pBuffer, size_t uBlocks) override;

private:
    clShape Shape;
};
