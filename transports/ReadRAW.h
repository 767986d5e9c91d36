// A raw PCM or 1-bit DSD stream served over HTTP: the body is the samples,
// and the format, rate and channel count come from the X-Vorlenta-Raw-*
// response headers. One track of unknown length.
#pragma once

#include <memory>

#include "transports/AudioTransport.h"

class clStreamReaderHTTP;

class clReadRAW : public clAudioTransport
{
public:
    clReadRAW();
    ~clReadRAW() override;

    bool Open(const char *cpURI) override;
    bool OpenURI(clStreamReader *pReader, bool bQueued) override;
    void Close() override;
    const char *GetURI() override;
    const char *GetSongName() override;
    size_t GetBlockSize() override;
    unsigned GetSampleSize() override;
    unsigned GetSampleBits() override;
    bool IsFloat() override;
    bool IsSDM() override;
    unsigned GetSampleRate() override;
    unsigned GetTransportRate() override;
    unsigned GetChannels() override;
    size_t Read(void *pBuffer, size_t uBlocks) override;
    // A stream that broke off (its server stopped sending) says so.
    clString EarlyEndText() override;
    // The stream's URL: a raw stream has no track list to name it.
    std::string CurrentTrackName() override;
    double GetPosition() override;

private:
    // One read of the stream; a break ends the stream (told by
    // EarlyEndText) and gives 0.
    size_t ReadStream(unsigned char *pucOut, size_t sizeBytes);

    bool bFloat;
    uint32_t uBits;
    uint32_t uSampleRate;
    uint32_t uChannels;
    std::unique_ptr<clStreamReader> Stream;
    clStreamReaderHTTP *pHTTP;   // Stream as the HTTP reader it must be
};
