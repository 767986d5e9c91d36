#include "formats/dsd/DSF.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/LogFile.h"
#include "formats/Playable.h"
#include "transports/StreamReader.h"

namespace
{

const char *const cpClass = "clDSF";

bool IdIs(const char *acID, const char *cpExpected)
{
    return std::memcmp(acID, cpExpected, 4) == 0;
}

// The 5.1 slot of every channel of a channel type, in file order.
const uint32_t *SlotsOf(uint32_t uType, uint32_t &uCount)
{
    static const uint32_t auSlots[8][6] = {{},
                                           {0},
                                           {0, 1},
                                           {0, 1, 2},
                                           {0, 1, 4, 5},
                                           {0, 1, 2, 3},
                                           {0, 1, 2, 4, 5},
                                           {0, 1, 2, 3, 4, 5}};
    static const uint32_t auCounts[8] = {0, 1, 2, 3, 4, 4, 5, 6};
    if (uType < 1 || uType > 7)
        return nullptr;
    uCount = auCounts[uType];
    return auSlots[uType];
}

}  // namespace

clDSF::clDSF() : bMSBFirst(false), uDataStart(0), uPosition(0), Head{}, Fmt{}, Data{}
{
}

clDSF::~clDSF()
{
    try
    {
        Close();
    }
    catch (...)
    {
    }
}

void clDSF::Open(clStreamReader *pStreamP)
{
    try
    {
        Close();
        Tag.Clear();
        strTagDamage.clear();
        pBreak = nullptr;
        pStream.reset(pStreamP);
        if (!pStream)
            throw clXDSF("no stream");
        ReadHeaders();
        uCurrentFrame = 0;
    }
    catch (const clException &x)
    {
        XRethrow<clXDSF>(cpClass, "Open", x);
    }
}

void clDSF::ReadExact(void *pBuffer, size_t sizeBytes)
{
    if (pStream->Read(pBuffer, sizeBytes) != sizeBytes)
        throw clXDSF("unexpected end of file");
}

void clDSF::ReadHeaders()
{
    try
    {
        const uint64_t uStreamSize = pStream->Size();
        ReadExact(&Head, sizeof(Head));
        if (Head.uChunkSize != sizeof(Head))
            throw clXDSF("header chunk size mismatch");
        if (!IdIs(Head.acID, "DSD "))
            throw clXDSF("id != 'DSD '");
        // A file cut short (a download that stopped) plays to its cut, and the
        // reads tell the early end; one longer than it says is not the file
        // its header describes.
        if (uStreamSize > Head.uFileSize)
            throw clXDSF("file size mismatch, incomplete file?");
        ReadExact(&Fmt, sizeof(Fmt));
        if (Fmt.uChunkSize != sizeof(Fmt))
            throw clXDSF("format chunk size mismatch");
        if (!IdIs(Fmt.acID, "fmt "))
            throw clXDSF("id != 'fmt '");
        if (Fmt.uFormatID != 0)
            throw clXDSF("unsupported data format");
        bMSBFirst = Fmt.uBitsPerSample == 8;
        // Every read, seek and group test divides by the group size, and
        // every buffer of a read is sized from it.
        clPlayable::CheckChannels(Fmt.uChannels);
        clPlayable::CheckRate(Fmt.uSampleRate, true);
        clPlayable::CheckBlockDSD(Fmt.uBlockSize);
        ReadExact(&Data, sizeof(Data));
        if (Data.uChunkSize <= sizeof(Data))
            throw clXDSF("data chunk size mismatch");
        if (!IdIs(Data.acID, "data"))
            throw clXDSF("id != 'data'");
        uDataStart = pStream->Tell();
        uPosition = 0;
        if (!pStream->CanSeek())
            return;

        // What the file really holds: a cut file ends before its stated size.
        const bool bCut = uStreamSize != 0 && uStreamSize < Head.uFileSize;
        const uint64_t uFileSize = bCut ? uStreamSize : uint64_t{Head.uFileSize};
        // The sound data never reaches past what the file holds.
        const uint64_t uHeld = uFileSize > uDataStart ? uFileSize - uDataStart : 0;
        uint64_t uSound = std::min(SoundBytes(), uHeld);
        const uint64_t uGroup = GroupSize();
        if (uSound % uGroup != 0)
        {
            const uint64_t uUp = (uSound / uGroup + 1) * uGroup;
            // A tag behind the data shows the last group was stored whole;
            // a group cut off cannot be laid out and ends the sound.
            uSound = !bCut && uFileSize >= uUp + 92 ? uUp : uUp - uGroup;
        }
        const uint64_t uDataEnd = uDataStart + SoundBytes();
        Data.uChunkSize = uSound + sizeof(Data);

        try
        {
            // The tag of a cut file is gone or cut with it.
            if (bCut)
                gLogFile.Add(clLogFile::LOG_FAILURE,
                             (XPrefix(cpClass, "ReadHeaders") + "the file is cut short, its tag is not read").c_str());
            else if (Head.uMetadataOffset != 0)
                ReadTag(Head.uMetadataOffset, uFileSize);
            else if (uDataEnd < uFileSize)
                ReadTag(uDataEnd, uFileSize);
            pStream->Seek(uDataStart);
        }
        catch (const clXStreamReader &x)
        {
            // A server that cannot send a part of the file (it answers with
            // the whole) still serves it in order, as it does a WAV or FLAC
            // stream: the stream stands at the sound, and only the tag
            // behind it stays unread.
            if (!pStream->IsStream() || pStream->Tell() != uDataStart)
                throw;
            gLogFile.Add(clLogFile::LOG_FAILURE,
                         (XPrefix(cpClass, "ReadHeaders") + "tag not read: " + x.what()).c_str());
        }
    }
    catch (const clException &x)
    {
        XRethrow<clXDSF>(cpClass, "ReadHeaders", x);
    }
}

void clDSF::ReadTag(uint64_t uStart, uint64_t uEnd)
{
    if (uStart >= uEnd)
    {
        gLogFile.Add(clLogFile::LOG_FAILURE,
                     (XPrefix(cpClass, "ReadHeaders") + "tag offset beyond the end of the file ignored").c_str());
        return;
    }
    const uint64_t uSize = uEnd - uStart;
    if (uSize > clPlayable::kMaxTagBytes)
    {
        gLogFile.Add(clLogFile::LOG_FAILURE,
                     (XPrefix(cpClass, "ReadHeaders") + "tag of " + std::to_string(uSize) + " bytes ignored").c_str());
        return;
    }
    pStream->Seek(uStart);
    auto *pucTag = static_cast<unsigned char *>(TagBuffer.SetSize(static_cast<long>(uSize)));
    const size_t sizeGot = pStream->Read(pucTag, uSize);
    if (sizeGot < 3 || std::memcmp(pucTag, "ID3", 3) != 0)
        return;
    // A damaged tag costs the tag, never the music: it is passed over whole
    // and why is kept for the transport to tell.
    try
    {
        Tag.Parse(pucTag, sizeGot);
    }
    catch (const clXID3tag &x)
    {
        Tag.Clear();
        strTagDamage = x.what();
    }
}

void clDSF::Close()
{
    try
    {
        Output.Close();
        if (pStream)
        {
            pStream->Close();
            pStream.reset();
        }
    }
    catch (const clException &x)
    {
        pStream.reset();
        bMSBFirst = false;
        Head = {};
        Fmt = {};
        Data = {};
        uDataStart = uPosition = 0;
        XRethrow<clXDSF>(cpClass, "Close", x);
    }
    bMSBFirst = false;
    Head = {};
    Fmt = {};
    Data = {};
    uDataStart = uPosition = 0;
}

void clDSF::RearrangeData(unsigned char *pucDest, const unsigned char *pucSrc, uint64_t sizeBytes)
{
    const uint64_t uGroup = GroupSize();
    if (uGroup == 0 || sizeBytes % uGroup != 0)
        throw clXDSF("clDSF::RearrangeData(): size must be blocksize * channels");
    const uint32_t uBlock = Fmt.uBlockSize;
    const uint32_t uChannels = Fmt.uChannels;
    for (uint64_t uOffset = 0; uOffset < sizeBytes; uOffset += uGroup)
    {
        const unsigned char *pucS = pucSrc + uOffset;
        unsigned char *pucD = pucDest + uOffset;
        for (uint32_t c = 0; c < uChannels; c++)
        {
            const unsigned char *pucBlock = pucS + static_cast<uint64_t>(c) * uBlock;
            for (uint32_t k = 0; k < uBlock; k++)
                pucD[static_cast<uint64_t>(k) * uChannels + c] = pucBlock[k];
        }
    }
}

uint64_t clDSF::Read(unsigned char *pucBuffer, uint64_t sizeBuffer)
{
    if (!pStream)
        throw clXDSF("clDSF::Read(): not open");
    const uint64_t uGroup = GroupSize();
    if (sizeBuffer % uGroup != 0)
        throw clXDSF("clDSF::Read(): read size must be multiple of blocksize");
    const uint64_t uLeft = SoundBytes() > uPosition ? SoundBytes() - uPosition : 0;
    const uint64_t uWant = std::min(sizeBuffer, uLeft);
    if (uWant == 0)
        return 0;
    auto *pucRaw = static_cast<unsigned char *>(Buffer.SetSize(static_cast<unsigned long>(sizeBuffer), 64));
    uint64_t uGot = ReadUpToBreak(pStream.get(), pucRaw, static_cast<size_t>(uWant), pBreak);
    // A file or stream cut inside a group of blocks: only whole groups can
    // be laid out, the rest of the cut group is dropped and the read comes
    // short.
    if (uGot < uWant)
        uGot -= uGot % uGroup;
    const uint64_t uBefore = uPosition;
    uPosition += uGot;
    if (!bMSBFirst)
        ReverseBits(pucRaw, uGot);
    RearrangeData(pucBuffer, pucRaw, uGot);
    if (GetDataSize() >= uPosition)
        return uGot;
    // The read reached the fill of the last group: only the real sound counts.
    const uint64_t uReal = GetDataSize() > uBefore ? GetDataSize() - uBefore : UINT64_MAX;
    if (uReal > uGot)
        throw std::runtime_error("clDSF::Read(): sizeRead > sizeReq");
    std::memset(pucBuffer + uReal, kSilence, sizeBuffer - uReal);
    return uReal;
}

uint64_t clDSF::Read_5_1(unsigned char *pucBuffer, uint64_t sizeBuffer)
{
    const uint32_t uChannels = Fmt.uChannels;
    if (uChannels == 0 || uChannels > clPlayable::kMaxChannels)
        throw clXDSF("clDSF::Read_5_1(): not open");
    const uint64_t sizeFile = (sizeBuffer / 6) * uChannels;
    auto *pucFile = static_cast<unsigned char *>(Buffer51.SetSize(static_cast<unsigned long>(sizeFile), 64));
    const uint64_t uGot = Read(pucFile, sizeFile);
    std::memset(pucBuffer, kSilence, sizeBuffer);
    uint32_t uSlots = 0;
    const uint32_t *puSlots = SlotsOf(Fmt.uChannelType, uSlots);
    if (puSlots == nullptr)
        throw clXDSF("clDSF::Read_5_1(): unknown channel layout");
    // Channels beyond those of the channel type have no slot and are left out.
    uint32_t auMap[clPlayable::kMaxChannels];
    for (uint32_t c = 0; c < uChannels; c++)
        auMap[c] = c < uSlots ? puSlots[c] : kNoSlot;
    const uint64_t uFrames = uGot / uChannels;
    Deinterleave(pucBuffer, pucFile, uFrames, auMap, 6, uChannels);
    return 6 * uFrames;
}

uint64_t clDSF::Seek(uint64_t uSample, const char *cpMethod)
{
    if (!pStream)
        XThrow<clXDSF>(cpClass, cpMethod, "not open");
    if (uSample % GroupSize() != 0)
        XThrow<clXDSF>(cpClass, cpMethod, "size must be multiple of blocksize");
    // A byte offset inside a group would read the channels' blocks crossed:
    // move back to the start of its group.
    uint64_t uByte = uSample / 8;
    uByte -= uByte % GroupSize();
    if (uByte > SoundBytes())
        XThrow<clXDSF>(cpClass, cpMethod, "newpos > length");
    pStream->Seek(uDataStart + uByte);
    pBreak = nullptr;
    uPosition = uByte;
    uCurrentFrame = (uByte / Fmt.uChannels) * 8;
    return uCurrentFrame;
}

uint64_t clDSF::SeekSample(uint64_t uSample)
{
    return Seek(uSample, "SeekSample");
}

uint64_t clDSF::SeekFrame(uint64_t uFrame)
{
    return Seek(uFrame * Fmt.uChannels, "SeekFrame");
}

void clDSF::Create(const char *cpPath, uint32_t uSampleRate, uint32_t uChannels)
{
    try
    {
        Close();
        Output.Open(cpPath, clFileIO::FILEIO_READWRITE, clFileIO::FILEIO_CREATE | clFileIO::FILEIO_TRUNCATE);
        SetSampleRate(uSampleRate);
        SetChannels(uChannels);
        WriteHeaders();
        uCurrentFrame = 0;
    }
    catch (const clException &x)
    {
        XRethrow<clXDSF>(cpClass, "Create", x);
    }
}

void clDSF::WriteHeaders()
{
    try
    {
        if (!Output.IsOpen())
            throw clXDSF("no output file");
        Output.Seek(clFileIO::FILEIO_SEEK_SET, 0);
        std::memcpy(Head.acID, "DSD ", 4);
        Head.uChunkSize = sizeof(Head);
        Head.uFileSize = static_cast<uint64_t>(Output.Size());
        Output.Write(&Head, sizeof(Head));

        std::memcpy(Fmt.acID, "fmt ", 4);
        Fmt.uChunkSize = sizeof(Fmt);
        Fmt.uVersion = 1;
        Fmt.uFormatID = 0;
        if (Fmt.uChannelType == 0)
        {
            switch (Fmt.uChannels)
            {
            case 1: Fmt.uChannelType = 1; break;
            case 3: Fmt.uChannelType = 3; break;
            case 4: Fmt.uChannelType = 4; break;
            case 5: Fmt.uChannelType = 6; break;
            case 6: Fmt.uChannelType = 7; break;
            default: Fmt.uChannelType = 2; break;
            }
        }
        if (Fmt.uChannels == 0)
            Fmt.uChannels = 2;
        if (Fmt.uSampleRate == 0)
            Fmt.uSampleRate = 2822400;
        Fmt.uBitsPerSample = bMSBFirst ? 8 : 1;
        if (Fmt.uBlockSize == 0)
            Fmt.uBlockSize = 4096;
        Fmt.uReserved = 0;
        Output.Write(&Fmt, sizeof(Fmt));

        std::memcpy(Data.acID, "data", 4);
        const uint64_t uBlock = Fmt.uBlockSize;
        Data.uChunkSize = sizeof(Data) + (uPosition + uBlock - 1) / uBlock * uBlock;
        Output.Write(&Data, sizeof(Data));
        uDataStart = static_cast<uint64_t>(Output.Seek(clFileIO::FILEIO_SEEK_CUR, 0));
        uPosition = 0;
    }
    catch (const clException &x)
    {
        XRethrow<clXDSF>(cpClass, "WriteHeaders", x);
    }
}

uint64_t clDSF::Write(const unsigned char *pucData, uint64_t sizeData)
{
    if (!Output.IsOpen())
        throw clXDSF("clDSF::Write(): no output file");
    if (sizeData % GroupSize() != 0)
        throw clXDSF("clDSF::Write(): write size must be multiple of blocksize");
    auto *pucOut = static_cast<unsigned char *>(Buffer.SetSize(static_cast<unsigned long>(sizeData), 64));
    if (bMSBFirst)
        std::memcpy(pucOut, pucData, sizeData);
    else
        ReverseBits(pucOut, pucData, sizeData);
    Output.Write(pucOut, sizeData);
    uPosition += sizeData;
    return sizeData;
}

uint64_t clDSF::WriteTag(const unsigned char *pucData, uint64_t sizeData)
{
    if (!Output.IsOpen())
        throw clXDSF("clDSF::WriteTag(): no output file");
    Head.uMetadataOffset = static_cast<uint64_t>(Output.Seek(clFileIO::FILEIO_SEEK_CUR, 0));
    Output.Write(pucData, sizeData);
    return sizeData;
}

void clDSF::SetSampleCount(uint64_t uSamples)
{
    Fmt.uSampleCount = uSamples;
    WriteHeaders();
}
