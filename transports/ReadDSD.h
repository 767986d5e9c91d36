// The transport of 1-bit DSD in DSF (".dsf") and DSDIFF (".dff") files: a
// file, a directory of one container kind, or one byte stream. Delivers the
// sound data unconverted, byte-interleaved, most significant bit first; more
// than two channels come as the engine's six-channel 5.1 frame.
#pragma once

#include <string>

#include "formats/dsd/DSDIFF.h"
#include "formats/dsd/DSF.h"
#include "transports/AudioTransport.h"

class clReadDSD : public clAudioTransport
{
public:
    enum Container_e : int
    {
        CONTAINER_NONE = 0,
        CONTAINER_DSF = 1,
        CONTAINER_DSDIFF = 2
    };

    clReadDSD();
    ~clReadDSD() override;

    bool IsContent(const clString &strDir, const clString &strName) override;
    bool Open(const char *cpURI) override;
    bool OpenURI(clStreamReader *pReader, bool bQueued) override;
    void Close() override;
    size_t GetBlockSize() override;
    unsigned GetSampleSize() override { return 1; }
    unsigned GetSampleBits() override { return 1; }
    bool IsSDM() override { return true; }
    unsigned GetSampleRate() override;
    unsigned GetChannels() override;
    unsigned GetActiveChannels() override;
    size_t Read(void *pBuffer, size_t uBlocks) override;
    unsigned GetFirstTrack() override { return 1; }
    unsigned GetLastTrack() override { return static_cast<unsigned>(Tracks.size()); }
    bool SetTrack(unsigned uiTrack) override;
    void SeekBackward(int iSeconds) override;
    void SeekForward(int iSeconds) override;
    void SeekTo(int iSeconds) override;
    void SeekToTime(double dSeconds) override;

    // The first and the last block of every track read as DSD silence (the
    // playlist's edges). Kept across Close and Open.
    void SetFillSilence(bool bFill) { bFillSilence = bFill; }
    // With the fill on: the open track carries on the music of the one
    // played before it (head), or runs on into the next one (tail); such an
    // edge keeps the file's bytes. Close, another track and any seek end
    // both joins.
    void JoinHead(bool bJoin) { bJoinedHead = bJoin; }
    void JoinTail(bool bJoin) { bJoinedTail = bJoin; }
    Container_e GetContainer() const { return eContainer; }

protected:
    void ReadTrackInfo(_track_info &Info);

private:
    // Moves to frame uTarget lowered to the block grid, under the lock.
    void SeekGrid(uint64_t uTarget);
    void ChooseSource(Container_e eKind);
    // How the open file's tag was damaged; empty where it was whole.
    std::string TagDamage() const;

    bool bFillSilence;
    bool bJoinedHead;
    bool bJoinedTail;
    Container_e eContainer;
    clSourceDSD *pSource;
    clDSF SourceDSF;
    clDSDIFF SourceDSDIFF;
};
