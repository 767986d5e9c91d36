#include "transports/ReadRAW.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/LogFile.h"
#include "formats/Playable.h"
#include "transports/ReadCut.h"
#include "transports/StreamReaderHTTP.h"

namespace
{

struct FormatWord
{
    const char *cpWord;
    uint32_t uBits;
    bool bFloat;
};

constexpr FormatWord aFormats[] = {
    {"float32le", 32, true}, {"float64le", 64, true}, {"int16le", 16, false},
    {"int24le", 24, false},  {"int32le", 32, false},  {"dsd1msb", 1, false},
};

// Header numbers are decimal only: "010" must not read as 8.
uint32_t HeaderNumber(const clString &strValue, const char *cpName)
{
    const char *cp = strValue.c_str();
    uint64_t u = 0;
    if (*cp == '\0')
        throw clXReadRAW(std::string("invalid ") + cpName + ": \"" + strValue.c_str() + "\"");
    for (; *cp != '\0'; ++cp)
    {
        if (*cp < '0' || *cp > '9' || u > 0xFFFFFFFFull)
            throw clXReadRAW(std::string("invalid ") + cpName + ": \"" + strValue.c_str() + "\"");
        u = u * 10 + static_cast<uint64_t>(*cp - '0');
    }
    if (u > 0xFFFFFFFFull)
        throw clXReadRAW(std::string("invalid ") + cpName + ": \"" + strValue.c_str() + "\"");
    return static_cast<uint32_t>(u);
}

}  // namespace

clReadRAW::clReadRAW() : bFloat(false), uBits(0), uSampleRate(0), uChannels(0), pHTTP(nullptr)
{
}

clReadRAW::~clReadRAW()
{
    try
    {
        Close();
    }
    catch (const std::exception &x)
    {
        gLogFile.Add(clLogFile::LOG_FAILURE, (std::string("clReadRAW::~clReadRAW(): ") + x.what()).c_str());
    }
    catch (...)
    {
    }
}

bool clReadRAW::Open(const char *cpURI)
{
    return OpenURI(clStreamReader::Create(cpURI), false);
}

bool clReadRAW::OpenURI(clStreamReader *pReader, bool)
{
    Close();
    strRefusal.clear();
    // A refused stream keeps no format: it delivers nothing.
    bFloat = false;
    uBits = 0;
    uSampleRate = 0;
    uChannels = 0;
    Stream.reset(pReader);
    pHTTP = dynamic_cast<clStreamReaderHTTP *>(pReader);
    try
    {
        if (pHTTP == nullptr)
            throw clXReadRAW("non-HTTP stream");
        const clString &strFormat = pHTTP->GetHeader(clString("X-Vorlenta-Raw-Format"));
        const FormatWord *pFormat = nullptr;
        for (const FormatWord &Word : aFormats)
            if (strFormat == Word.cpWord)
            {
                pFormat = &Word;
                break;
            }
        if (pFormat == nullptr)
            throw clXReadRAW(std::string("unknown format \"") + strFormat.c_str() + "\"");
        const uint32_t uRate = HeaderNumber(pHTTP->GetHeader(clString("X-Vorlenta-Raw-SampleRate")),
                                            "sample rate");
        const uint32_t uChans =
            HeaderNumber(pHTTP->GetHeader(clString("X-Vorlenta-Raw-Channels")), "channel count");
        clPlayable::CheckChannels(uChans);
        clPlayable::CheckRate(uRate, pFormat->uBits < 9);
        uBits = pFormat->uBits;
        bFloat = pFormat->bFloat;
        uSampleRate = uRate;
        uChannels = uChans;
        pHTTP->SetBlockSize(GetBlockSize());
        KeepReads(true);
        return true;
    }
    catch (const std::exception &x)
    {
        gLogFile.Add(clLogFile::LOG_FAILURE, (std::string("clReadRAW::Open(): ") + x.what()).c_str());
        strRefusal = clPlayable::RefusalOf(x);
    }
    catch (...)
    {
        gLogFile.Add(clLogFile::LOG_FAILURE, "clReadRAW::Open(): unknown exception");
    }
    return false;
}

void clReadRAW::Close()
{
    Stream.reset();
    pHTTP = nullptr;
    uPosition = 0;
    ClearStreamFailure();
    KeepReads(false);
}

const char *clReadRAW::GetURI()
{
    return Stream ? Stream->URI.c_str() : nullptr;
}

const char *clReadRAW::GetSongName()
{
    if (pHTTP == nullptr)
        return Stream ? GetURI() : nullptr;
    if (pHTTP->HasHeader(clString("X-Vorlenta-Raw-Title")))
        return pHTTP->GetHeader(clString("X-Vorlenta-Raw-Title")).c_str();
    return GetURI();
}

size_t clReadRAW::GetBlockSize()
{
    const uint64_t uFrames = uSampleRate / 75;
    if (IsSDM())
        return static_cast<size_t>(uint64_t(uChannels) * (uFrames / 8));
    return static_cast<size_t>(uint64_t(GetSampleSize()) * uChannels * uFrames);
}

unsigned clReadRAW::GetSampleSize()
{
    return uBits <= 8 ? 1 : uBits / 8;
}

unsigned clReadRAW::GetSampleBits()
{
    return uBits;
}

bool clReadRAW::IsFloat()
{
    return bFloat;
}

bool clReadRAW::IsSDM()
{
    return uBits < 9;
}

unsigned clReadRAW::GetSampleRate()
{
    return uSampleRate;
}

unsigned clReadRAW::GetTransportRate()
{
    return GetSampleRate();
}

unsigned clReadRAW::GetChannels()
{
    return uChannels;
}

size_t clReadRAW::Read(void *pBuffer, size_t uBlocks)
{
    if (!Stream)
        throw clXReadRAW("clReadRAW::Read(): Stream == NULL");
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const size_t sizeBlock = GetBlockSize();
    // A refused stream has no channels and no block: nothing to deliver.
    if (sizeBlock == 0 || uChannels == 0)
        return 0;
    const unsigned char ucIdle = IsSDM() ? 0xAA : 0;
    std::memset(pBuffer, ucIdle, uBlocks * sizeBlock);
    unsigned char *pOut = static_cast<unsigned char *>(pBuffer);
    const size_t sizeWanted = uBlocks * sizeBlock;
    // After a way back into what the reads kept, that comes first.
    const size_t sizeKept = PeekKept(pBuffer, sizeWanted / GetSampleSize()) * GetSampleSize();
    size_t sizeTotal = sizeKept;
    if (sizeTotal < sizeWanted)
        StreamHasEnded();
    while (sizeTotal < sizeWanted && strStreamFailure.empty())
    {
        // A block that came short is the end of the body. The HTTP reader
        // hands over what came before a break and tells the break at the
        // next read, which answers at once: it is asked now, as the engine
        // reads no more after a short block, so that the break is told.
        const size_t sizeAsk = std::min(sizeBlock, sizeWanted - sizeTotal);
        size_t sizeGot = 0;
        for (;;)
        {
            size_t sizeStep = 0;
            try
            {
                sizeStep = ReadStream(pOut + sizeTotal + sizeGot, sizeAsk - sizeGot);
            }
            catch (const clXReadCut &)
            {
                // Given up for another thread: before any byte of the block,
                // nothing was delivered and the stream goes on from where it
                // stood; after some, the body had ended, and what came plays.
                if (sizeGot == 0)
                    throw;
            }
            sizeGot += sizeStep;
            if (sizeStep == 0 || sizeGot == sizeAsk || !strStreamFailure.empty())
                break;
        }
        sizeTotal += sizeGot;
        if (sizeGot < sizeAsk)
            break;
    }
    TakeKept(sizeKept / GetSampleSize());
    // Only whole frames play: the bytes of a frame the stream ended inside
    // are silence, as the rest of the buffer is.
    const size_t sizeFrame = static_cast<size_t>(GetSampleSize()) * uChannels;
    const size_t sizeWhole = sizeTotal - sizeTotal % sizeFrame;
    std::memset(pOut + sizeWhole, ucIdle, sizeTotal - sizeWhole);
    const size_t sizeSamples = (sizeWhole - sizeKept) / GetSampleSize();
    if (IsSDM())
        uPosition += (sizeSamples / uChannels) * 8;
    else
        uPosition += sizeSamples / uChannels;
    KeepRead(pOut + sizeKept, sizeSamples);
    return sizeWhole / GetSampleSize();
}

size_t clReadRAW::ReadStream(unsigned char *pucOut, size_t sizeBytes)
{
    try
    {
        return Stream->Read(pucOut, sizeBytes);
    }
    catch (const clXStreamReader &x)
    {
        // A read given up for another thread delivered nothing: the
        // stream goes on from where it stood.
        if (dynamic_cast<const clXReadCut *>(&x) != nullptr)
            throw;
        // The stream ends here, as when its server closes it.
        NoteStreamFailure(x);
        if (StreamHasEnded())
            gLogFile.Add(clLogFile::LOG_FAILURE, (std::string(Stream->URI.c_str()) + ": " + x.what()).c_str());
        return 0;
    }
}

clString clReadRAW::EarlyEndText()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    if (strStreamFailure.empty() || !Stream || uSampleRate == 0)
        return clString();
    return clString(BrokenOffText(Stream->URI.ToStdString(), uPosition, 0, uSampleRate).c_str());
}

std::string clReadRAW::CurrentTrackName()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return Stream ? Stream->URI.ToStdString() : std::string();
}

double clReadRAW::GetPosition()
{
    return uSampleRate == 0 ? 0.0 : static_cast<double>(uPosition) / uSampleRate;
}
