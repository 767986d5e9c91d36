// The transport of uncompressed PCM in RIFF/WAVE and AIFF files: a file, a
// directory of them, or one byte stream. Delivers 32-bit words: integers
// right-justified to their significant bits, or floats in the file's scale.
#pragma once

#include <string>

#include "formats/riff/WaveIO.h"
#include "transports/AudioTransport.h"

class clReadWAV : public clAudioTransport
{
public:
    clReadWAV();
    ~clReadWAV() override;

    bool IsContent(const clString &strDir, const clString &strName) override;
    bool Open(const char *cpURI) override;
    bool OpenURI(clStreamReader *pReader, bool bQueued) override;
    void Close() override;
    size_t GetBlockSize() override;
    unsigned GetSampleSize() override;
    unsigned GetSampleBits() override;
    bool IsFloat() override;
    unsigned GetSampleRate() override;
    unsigned GetChannels() override;
    size_t Read(void *pBuffer, size_t uBlocks) override;
    unsigned GetFirstTrack() override;
    unsigned GetLastTrack() override;
    bool SetTrack(unsigned uiTrack) override;
    void SeekBackward(int iSeconds) override;
    void SeekForward(int iSeconds) override;
    void SeekTo(int iSeconds) override;
    void SeekToTime(double dSeconds) override;
    clString EarlyEndText() override;

protected:
    // Format, length and tags of the stream the clWaveIO has open.
    void ReadTrackInfo(_track_info &Info);

private:
    // How the open stream's tag was damaged; empty where it was whole.
    std::string TagDamage() const;

    // Moves to frame uTarget of the current track, under the lock;
    // bAsked: a place asked for itself (see clWaveDataChunk::Seek).
    void SeekFrame(uint64_t uTarget, bool bAsked = false);

    clWaveIO Wave;
};
