/*
 * Reads a chunked big-endian container of 1-bit audio and hands out its sound as bytes per channel
 * slot. clDSDIFF::Open takes over a stream, and the form chunk walks the chunk list, filling the
 * properties, the tag and the position of the sound data. On a file, Open then goes back to the
 * first sound byte; a live stream is left standing there. Read and Read_5_1 pull interleaved bytes
 * through the data chunk and spread them by one of two channel maps built with the properties.
 * Open must succeed before reading, and a seek moves the shared stream and the data chunk's
 * position together.
 */
#include "formats/dsd/DSDIFF.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/LogFile.h"
#include "formats/Playable.h"
#include "transports/StreamReader.h"

namespace
{

// Big-endian bytes into an integer, at most 8 of them. The bytes 00 2B 11 00 give 0x2B1100 =
// 2822400.
uint64_t BE(const unsigned char *puc, int iBytes)
{
    uint64_t u = 0;
    for (int i = 0; i < iBytes; i++)
        u = (u << 8) | puc[i];
    return u;
}

// Both sides are compared over exactly four bytes, so neither needs a terminator, and shorter
// names carry their trailing spaces ("FS  ").
bool IdIs(const char *acID, const char *cpExpected)
{
    return std::memcmp(acID, cpExpected, 4) == 0;
}

// A stream may give less than asked for, so this loops until the buffer is full or a read returns
// 0. A short count therefore means the end was reached, which callers use to tell a missing tail
// from an error.
size_t ReadAll(clStreamReader *pStream, void *pBuffer, size_t sizeBytes)
{
    auto *puc = static_cast<unsigned char *>(pBuffer);
    size_t sizeGot = 0;
    while (sizeGot < sizeBytes)
    {
        const size_t sizeStep = pStream->Read(puc + sizeGot, sizeBytes - sizeGot);
        if (sizeStep == 0)
            break;
        sizeGot += sizeStep;
    }
    return sizeGot;
}

// For fields the parser cannot do without: a short read throws here, where ReadAll leaves the
// decision to the caller.
void ReadExact(clStreamReader *pStream, void *pBuffer, size_t sizeBytes)
{
    if (ReadAll(pStream, pBuffer, sizeBytes) != sizeBytes)
        throw clXDSDIFF("unexpected end of file");
}

// Reports something left out while the parsing goes on; nothing is thrown.
void LogDropped(const std::string &strText)
{
    gLogFile.Add(clLogFile::LOG_FAILURE, strText.c_str());
}

// Skips a chunk the reader does not use. A size past the end of a file is
// clamped to what the file holds: the sound before it still plays.
void SkipChunk(clStreamReader *pStream, const char *acID, uint64_t uSize, const char *cpWhere)
{
    // A live stream has no size to compare with, so there the claimed size is skipped as it
    // stands.
    if (!pStream->IsStream())
    {
        const uint64_t uSizeFile = pStream->Size(), uPos = pStream->Tell();
        // The comparison comes first because the difference is unsigned and would wrap if the
        // position lay past the size.
        const uint64_t uHeld = uSizeFile > uPos ? uSizeFile - uPos : 0;
        if (uSize > uHeld)
        {
            LogDropped(std::string(cpWhere) + ": chunk '" + std::string(acID, 4) + "' of " + std::to_string(uSize) +
                       " bytes runs past the end of the file, " + std::to_string(uHeld) + " bytes ignored");
            uSize = uHeld;
        }
    }
    pStream->Skip(uSize);
}

}  // namespace

// ---- clDSDIFFChunk ----

clDSDIFFChunk::clDSDIFFChunk() : acPrintID{}, Header{}
{
}

// Delegating to the default constructor zeroes both members before the header is taken over.
clDSDIFFChunk::clDSDIFFChunk(const unsigned char *pucRaw) : clDSDIFFChunk()
{
    SetHeader(Decode(pucRaw));
}

clDSDIFFChunk::~clDSDIFFChunk() = default;

// pucRaw must hold 12 bytes: a four-character id, then a 64-bit big-endian size that counts the
// payload without this header.
clDSDIFFChunk::_header clDSDIFFChunk::Decode(const unsigned char *pucRaw)
{
    _header H;
    std::memcpy(H.acID, pucRaw, 4);
    H.uSize = BE(pucRaw + 4, 8);
    return H;
}

// The id in Header has no terminator; acPrintID is its terminated copy, so both have to change
// together.
void clDSDIFFChunk::SetHeader(const _header &HeaderP)
{
    Header = HeaderP;
    std::memcpy(acPrintID, Header.acID, 4);
    acPrintID[4] = '\0';
}

// ---- clDSDIFFVersChunk ----

uint64_t clDSDIFFVersChunk::Read(clStreamReader *pStream)
{
    try
    {
        if (Header.uSize != 4)
            throw clXDSDIFF("size mismatch, chunk 'FVER'");
        unsigned char auc[4];
        ReadExact(pStream, auc, 4);
        uVersion = static_cast<uint32_t>(BE(auc, 4));
        // Like the other chunk readers, returns the payload bytes consumed, which the form adds to
        // its running count.
        return 4;
    }
    catch (const clException &x)
    {
        XRethrow<clXDSDIFF>("clDSDIFFVersChunk", "Read", x);
    }
}

// ---- clDSDIFFPropChunk ----

clDSDIFFPropChunk::clDSDIFFPropChunk()
{
    Clear();
}

clDSDIFFPropChunk::~clDSDIFFPropChunk() = default;

// Read starts with this, so a second 'PROP' chunk replaces the first completely instead of mixing
// with it.
void clDSDIFFPropChunk::Clear()
{
    std::memset(acPropType, 0, 4);
    uSampleRate = 0;
    sChannels.channels = 0;
    sChannels.ids.clear();
    std::memset(acCompression, 0, 4);
    uNameLength = 0;
    strName.clear();
    uHours = 0;
    uMinutes = uSeconds = 0;
    uSamples = 0;
    uSpeakerConfig = 0;
    vStandardMap.clear();
    vMap51.clear();
}

// Walks the chunks nested inside 'PROP' in whatever order they come. The result counts the type,
// the nested headers, payloads and pad bytes, so that the form's own count stays in step with the
// stream.
uint64_t clDSDIFFPropChunk::Read(clStreamReader *pStream)
{
    Clear();
    try
    {
        if (Header.uSize < 4)
            throw clXDSDIFF("size mismatch, chunk 'PROP'");
        ReadExact(pStream, acPropType, 4);
        if (!IdIs(acPropType, "SND "))
            throw clXDSDIFF("type != 'SND '");
        // The four type bytes already read belong to Header.uSize.
        uint64_t uCount = 4;
        while (uCount < Header.uSize)
        {
            unsigned char aucRaw[12];
            ReadExact(pStream, aucRaw, 12);
            uCount += 12;
            const _header H = Decode(aucRaw);
            unsigned char auc[8];
            if (IdIs(H.acID, "FS  "))
            {
                if (H.uSize != 4)
                    throw clXDSDIFF("size mismatch, chunk 'FS  '");
                ReadExact(pStream, auc, 4);
                uSampleRate = static_cast<uint32_t>(BE(auc, 4));
                clPlayable::CheckRate(uSampleRate, true);
            }
            else if (IdIs(H.acID, "CHNL"))
            {
                if (H.uSize < 2)
                    throw clXDSDIFF("size mismatch, chunk 'CHNL'");
                ReadExact(pStream, auc, 2);
                const uint16_t uChannels = static_cast<uint16_t>(BE(auc, 2));
                // The size must be the 2-byte count plus 4 bytes per id: stereo needs 2 + 4 * 2 =
                // 10. The test above keeps H.uSize - 2 from wrapping.
                if (4ull * uChannels != H.uSize - 2)
                    throw clXDSDIFF("size mismatch, chunk 'CHNL'");
                // Checked before the count sizes the id list.
                clPlayable::CheckChannels(uChannels);
                sChannels.ids.resize(uChannels);
                for (auto &Id : sChannels.ids)
                    ReadExact(pStream, Id.data(), 4);
                sChannels.channels = uChannels;
                // The maps depend on both the count and the ids, so they are built once both are
                // complete.
                BuildMaps();
            }
            else if (IdIs(H.acID, "CMPR"))
            {
                if (H.uSize < 2)
                    throw clXDSDIFF("size mismatch, chunk 'CMPR'");
                ReadExact(pStream, auc, 5);
                std::memcpy(acCompression, auc, 4);
                uNameLength = auc[4];
                uint64_t uNameBytes = uNameLength;
                // The pad byte after an odd name may or may not be counted in the chunk size, and
                // both forms are accepted. A 14-character name takes 5 + 14 = 19 bytes: with size
                // 20 the pad is read here as a 15th name byte, with size 19 it is left to the
                // odd-size step after the chunk.
                if (H.uSize > uNameBytes + 5 && (uNameBytes + 5) % 2 == 1)
                    uNameBytes++;
                if (H.uSize != 5 + uNameBytes)
                    throw clXDSDIFF("name size mismatch, chunk 'CMPR'");
                std::string strRaw(uNameBytes, '\0');
                ReadExact(pStream, strRaw.data(), uNameBytes);
                // Cuts off the pad byte that may have been read with the name.
                strName.assign(strRaw.data(), uNameLength);
            }
            else if (IdIs(H.acID, "ABSS"))
            {
                if (H.uSize != 8)
                    throw clXDSDIFF("size mismatch, chunk 'ABSS'");
                ReadExact(pStream, auc, 8);
                // Payload layout: hours in 2 bytes, minutes and seconds in 1 each, then samples in
                // 4.
                uHours = static_cast<uint16_t>(BE(auc, 2));
                uMinutes = auc[2];
                uSeconds = auc[3];
                uSamples = static_cast<uint32_t>(BE(auc + 4, 4));
            }
            else if (IdIs(H.acID, "LSCO"))
            {
                if (H.uSize != 2)
                    throw clXDSDIFF("size mismatch, chunk 'LSCO'");
                ReadExact(pStream, auc, 2);
                uSpeakerConfig = static_cast<uint16_t>(BE(auc, 2));
            }
            else
            {
                SkipChunk(pStream, H.acID, H.uSize, "clDSDIFFPropChunk::Read()");
            }
            uCount += H.uSize;
            // Chunks are aligned to even lengths, the pad not being part of the size. ReadAll is
            // used so that a pad missing at the very end is no error, and the count grows just by
            // what was there.
            if (H.uSize % 2 == 1)
                uCount += ReadAll(pStream, auc, 1);
        }
        return uCount;
    }
    catch (const clException &x)
    {
        XRethrow<clXDSDIFF>("clDSDIFFPropChunk", "Read", x);
    }
}

// Gives each file channel its output slot, once for the layout of the file's own channel count and
// once for 5.1. Entries start as kNoSlot, which stays for a channel that is left out.
void clDSDIFFPropChunk::BuildMaps()
{
    const uint32_t n = sChannels.channels;
    vStandardMap.assign(n, clSourceDSD::kNoSlot);
    vMap51.assign(n, clSourceDSD::kNoSlot);
    struct _slot
    {
        const char *cpID;
        uint32_t uSlot;
    };
    static const _slot aRow2[] = {{"SLFT", 0}, {"SRGT", 1}};
    // The third channel may be either a centre or a low-frequency one, so both ids lead to slot 2.
    static const _slot aRow3[] = {{"MLFT", 0}, {"MRGT", 1}, {"C   ", 2}, {"LFE ", 2}};
    // Covers two layouts, front plus centre and LFE or front plus two surrounds, so slots 2 and 3
    // each have two possible ids. A mixture of the two can collide, which Place resolves.
    static const _slot aRow4[] = {{"MLFT", 0}, {"MRGT", 1}, {"C   ", 2}, {"LFE ", 3}, {"LS  ", 2}, {"RS  ", 3}};
    static const _slot aRow5[] = {{"MLFT", 0}, {"MRGT", 1}, {"C   ", 2}, {"LS  ", 3}, {"RS  ", 4}};
    static const _slot aRow6[] = {{"MLFT", 0}, {"MRGT", 1}, {"C   ", 2}, {"LFE ", 3}, {"LS  ", 4}, {"RS  ", 5}};
    // Stereo and multichannel front ids share slots 0 and 1, so a plain stereo file lands on the
    // front pair.
    static const _slot aRow51[] = {{"SLFT", 0}, {"MLFT", 0}, {"SRGT", 1}, {"MRGT", 1},
                                   {"C   ", 2}, {"LFE ", 3}, {"LS  ", 4}, {"RS  ", 5}};
    const _slot *pRow = nullptr;
    size_t sizeRow = 0;
    switch (n)
    {
    case 2: pRow = aRow2; sizeRow = std::size(aRow2); break;
    case 3: pRow = aRow3; sizeRow = std::size(aRow3); break;
    case 4: pRow = aRow4; sizeRow = std::size(aRow4); break;
    case 5: pRow = aRow5; sizeRow = std::size(aRow5); break;
    case 6: pRow = aRow6; sizeRow = std::size(aRow6); break;
    // Other counts have no row: with sizeRow 0, SlotIn never touches the null pointer and returns
    // the channel's own index.
    default: break;
    }
    auto SlotIn = [this](const _slot *pSlots, size_t sizeSlots, uint32_t c) {
        for (size_t i = 0; i < sizeSlots; i++)
            if (std::memcmp(sChannels.ids[c].data(), pSlots[i].cpID, 4) == 0)
                return pSlots[i].uSlot;
        // An id the row does not know keeps its position in the file. Stereo labelled MLFT, MRGT
        // misses aRow2 and still gets slots 0 and 1.
        return c;
    };
    // A slot another channel already took keeps that channel: the later one
    // is left out, and said so, rather than overwriting it unseen.
    auto Place = [this](std::vector<uint32_t> &vMap, uint32_t c, uint32_t uSlot, const char *cpMap) {
        if (std::find(vMap.begin(), vMap.end(), uSlot) != vMap.end())
        {
            LogDropped("clDSDIFFPropChunk::Read(): channel " + std::to_string(c) + " '" +
                       std::string(sChannels.ids[c].data(), 4) + "' left out of the " + cpMap +
                       " order: slot " + std::to_string(uSlot) + " is taken");
            return;
        }
        vMap[c] = uSlot;
    };
    // Channels are placed in file order, so the earlier one wins a contested slot. With MLFT,
    // MRGT, C, LS the standard map wants slot 2 for both C and LS: LS is left out there, but gets
    // slot 4 in the 5.1 map.
    for (uint32_t c = 0; c < n; c++)
    {
        const uint32_t uStd = n == 1 ? 0 : SlotIn(pRow, sizeRow, c);
        Place(vStandardMap, c, uStd, "standard");
        Place(vMap51, c, SlotIn(aRow51, std::size(aRow51), c), "5.1");
    }
}

clString clDSDIFFPropChunk::GetChannelId(unsigned uChIdx) const
{
    if (uChIdx >= sChannels.channels)
        throw clXDSDIFF("clDSDIFFPropChunk::GetChannelId(): uChIdx >= sChannels.channels");
    // The stored id has no terminator, so the string is built from an explicit length of 4.
    return clString(std::string(sChannels.ids[uChIdx].data(), 4).c_str());
}

// Returns 0 for plain DSD and 1 for DST. It also throws when no 'CMPR' chunk was read, since Clear
// leaves the id as zero bytes.
int clDSDIFFPropChunk::GetCompression() const
{
    if (IdIs(acCompression, "DSD "))
        return 0;
    if (IdIs(acCompression, "DST "))
        return 1;
    throw clXDSDIFF("clDSDIFFPropChunk::GetCompression(): unknown compression");
}

clString clDSDIFFPropChunk::GetCompressionName() const
{
    return clString(strName.c_str());
}

// In seconds, the samples counting as a fraction: 1 h 2 min 3 s and 1411200 samples at 2822400
// give 3723.5. Without a rate the samples are left out rather than divided by zero.
double clDSDIFFPropChunk::GetStartTime() const
{
    double dSeconds = (uHours * 60.0 + uMinutes) * 60.0 + uSeconds;
    if (uSampleRate != 0)
        dSeconds += static_cast<double>(uSamples) / uSampleRate;
    return dSeconds;
}

void clDSDIFFPropChunk::GetStartTime(int *piHours, int *piMinutes, int *piSeconds, int *piSamples) const
{
    *piHours = uHours;
    *piMinutes = uMinutes;
    *piSeconds = uSeconds;
    *piSamples = static_cast<int>(uSamples);
}

// Clear leaves the stored value at 0, so a file without 'LSCO' reports 0.
int clDSDIFFPropChunk::GetSpeakerConfig() const
{
    switch (uSpeakerConfig)
    {
    case 0: return 0;
    case 3: return 1;
    case 4: return 2;
    default: throw clXDSDIFF("clDSDIFFPropChunk::GetSpeakerConfig(): unknown speaker config");
    }
}

// ---- clDSDIFFDataChunk ----

void clDSDIFFDataChunk::Clear()
{
    pStream = nullptr;
    uPosition = uDataStart = 0;
    bFound = false;
    Header = {};
}

// Notes where the sound begins and returns how many payload bytes were passed over. A result of 0
// for a live stream or a cut file means the stream still stands at the first sound byte.
uint64_t clDSDIFFDataChunk::Open(clStreamReader *pStreamP)
{
    pStream = pStreamP;
    bFound = true;
    uPosition = 0;
    uDataStart = pStream->Tell();
    if (pStream->IsStream())
        return 0;
    // A file cut inside its sound data: the samples up to the cut play, and
    // the reads tell the early end.
    if (uDataStart + Header.uSize > pStream->Size())
        return 0;
    // Moves past the sound so that the form can read the chunks behind it; clDSDIFF::Open comes
    // back later.
    pStream->Skip(Header.uSize);
    return Header.uSize;
}

uint64_t clDSDIFFDataChunk::Raw(unsigned char *pucBuffer, uint64_t sizeBuffer, std::exception_ptr &pBreak)
{
    if (pStream == nullptr)
        throw clXDSDIFF("clDSDIFFDataChunk::Raw(): no data");
    // Returning here at the end of the chunk also keeps the subtraction below from wrapping.
    if (uPosition >= Header.uSize)
        return 0;
    // The request is limited to what is left of the chunk, so that chunks stored behind the sound
    // are not played as sound.
    const size_t sizeGot = clSourceDSD::ReadUpToBreak(pStream, pucBuffer,
                                                      std::min(sizeBuffer, Header.uSize - uPosition), pBreak);
    uPosition += sizeGot;
    return sizeGot;
}

// uSample counts the 1-bit samples of all channels together, eight to a byte, so 16 means byte 2.
// The position just past the last byte is allowed, and Raw then returns 0.
void clDSDIFFDataChunk::Seek(uint64_t uSample)
{
    if (pStream == nullptr)
        return;
    if (uSample % 8 != 0)
        throw clXDSDIFF("clDSDIFFDataChunk::Seek(): size must be multiple of 8");
    if (uSample / 8 > Header.uSize)
        throw clXDSDIFF("clDSDIFFDataChunk::Seek(): newpos > length");
    // The stream moves first: if that throws, uPosition keeps its old value.
    pStream->Seek(uDataStart + uSample / 8);
    uPosition = uSample / 8;
}

// ---- clDSDIFFFormChunk ----

void clDSDIFFFormChunk::Clear()
{
    Header = {};
    Properties.Clear();
    SoundData.Clear();
    Tag.Clear();
    strTagDamage.clear();
}

// Serves both an 'ID3 ' chunk and bytes found after the form. Anything that does not start with
// "ID3" is passed over silently.
void clDSDIFFFormChunk::ParseTag(clStreamReader *pStream, uint64_t uSize)
{
    // Never more than the file holds, and never a huge block for a tag.
    const uint64_t uStreamSize = pStream->IsStream() ? 0 : pStream->Size();
    const uint64_t uHeld = uStreamSize > pStream->Tell() ? uStreamSize - pStream->Tell() : 0;
    const uint64_t uTake = uStreamSize != 0 ? std::min(uSize, uHeld) : uSize;
    if (uTake > clPlayable::kMaxTagBytes)
    {
        LogDropped("clDSDIFFFormChunk::Read(): tag of " + std::to_string(uSize) + " bytes ignored");
        // The stream still has to move past the tag, or the next header would be read from inside
        // it.
        pStream->Skip(uTake);
        return;
    }
    std::vector<unsigned char> vTag(uTake);
    const size_t sizeGot = ReadAll(pStream, vTag.data(), uTake);
    if (sizeGot < 3 || std::memcmp(vTag.data(), "ID3", 3) != 0)
        return;
    try
    {
        Tag.Parse(vTag.data(), sizeGot);
    }
    catch (const clXID3tag &x)
    {
        // A damaged tag never costs the sound: it is passed over whole, as
        // the frames read before the damage may be wrong too, and why is
        // kept for the transport to tell.
        Tag.Clear();
        strTagDamage = x.what();
    }
}

// Walks the top-level chunks until the form's size is used up, a header is incomplete, or the
// sound data forbids going further.
void clDSDIFFFormChunk::Read(clStreamReader *pStream)
{
    try
    {
        unsigned char aucRaw[12];
        ReadExact(pStream, aucRaw, 12);
        SetHeader(Decode(aucRaw));
        if (!IdIs(Header.acID, "FRM8"))
            throw clXDSDIFF("id != 'FRM8'");
        ReadExact(pStream, acFormType, 4);
        if (!IdIs(acFormType, "DSD "))
            throw clXDSDIFF("type != 'DSD '");
        const bool bLive = pStream->IsStream();
        bool bCut = false;
        uint64_t uCount = 4;
        while (uCount < Header.uSize)
        {
            // A form that claims more than the stream holds ends with it.
            if (ReadAll(pStream, aucRaw, 12) != 12)
                break;
            uCount += 12;
            const _header H = Decode(aucRaw);
            if (IdIs(H.acID, "FVER"))
            {
                Version.SetHeader(H);
                uCount += Version.Read(pStream);
            }
            else if (IdIs(H.acID, "PROP"))
            {
                Properties.SetHeader(H);
                uCount += Properties.Read(pStream);
            }
            else if (IdIs(H.acID, "DSD "))
            {
                SoundData.SetHeader(H);
                uCount += SoundData.Open(pStream);
                // A live stream cannot come back to the sound, so parsing ends at its first byte.
                // Properties therefore have to precede the sound there; otherwise clDSDIFF::Open
                // finds no channels and throws.
                if (bLive)
                    return;
                // The same test as in SoundData.Open, which did not skip in this case. Going on
                // would read sound bytes as chunk headers, and bCut keeps them from being tried as
                // a tag below.
                if (SoundData.GetDataStart() + H.uSize > pStream->Size())
                {
                    bCut = true;
                    break;
                }
            }
            else if (IdIs(H.acID, "ID3 "))
            {
                ParseTag(pStream, H.uSize);
                uCount += H.uSize;
            }
            else
            {
                SkipChunk(pStream, H.acID, H.uSize, "clDSDIFFFormChunk::Read()");
                uCount += H.uSize;
            }
            if (H.uSize % 2 == 1)
            {
                unsigned char ucPad;
                uCount += ReadAll(pStream, &ucPad, 1);
            }
        }
        // Bytes left after the form are tried as a tag appended to the file.
        if (!bLive && !bCut && pStream->Tell() < pStream->Size())
            ParseTag(pStream, pStream->Size() - pStream->Tell());
    }
    catch (const std::exception &x)
    {
        XRethrow<clXDSDIFF>("clDSDIFFFormChunk", "Read", x);
    }
}

// ---- clDSDIFF ----

clDSDIFF::clDSDIFF() = default;

// Close can throw, and an exception leaving a destructor would end the program.
clDSDIFF::~clDSDIFF()
{
    try
    {
        Close();
    }
    catch (...)
    {
    }
}

void clDSDIFF::Open(clStreamReader *pStreamP)
{
    try
    {
        Close();
        pBreak = nullptr;
        // Nothing of the file opened before survives into this one.
        Form.Clear();
        // From here on this object owns the stream, also when a later step of Open throws.
        pStream.reset(pStreamP);
        if (!pStream)
            throw clXDSDIFF("no stream");
        Form.Read(pStream.get());
        const bool bDST = Form.Properties.IsDST();
        // A DST file is let through without a 'DSD ' chunk.
        if (!Form.SoundData.HasData() && !bDST)
            throw clXDSDIFF("no sound data");
        if (Form.Properties.GetChannels() == 0)
            throw clXDSDIFF("no channels");
        // A file without a rate: the blocks are sized from it.
        clPlayable::CheckRate(GetSampleRate(), true);
        // Form.Read went on to the chunks behind the sound, so the stream is brought back and the
        // chunk's position set to 0.
        if (Form.SoundData.HasData() && !pStream->IsStream())
        {
            pStream->Seek(Form.SoundData.GetDataStart());
            Form.SoundData.Seek(0);
        }
        uCurrentFrame = 0;
    }
    catch (const clException &x)
    {
        XRethrow<clXDSDIFF>("clDSDIFF", "Open", x);
    }
}

void clDSDIFF::Close()
{
    try
    {
        // The data chunk keeps its own pointer to the stream, so it is released before the stream
        // is closed and freed.
        Form.SoundData.Release();
        if (pStream)
        {
            pStream->Close();
            pStream.reset();
        }
    }
    catch (const clException &x)
    {
        // A stream that fails to close is still dropped, so the object does not hold on to it.
        pStream.reset();
        XRethrow<clXDSDIFF>("clDSDIFF", "Close", x);
    }
}

uint64_t clDSDIFF::Read(unsigned char *pucBuffer, uint64_t sizeBuffer)
{
    const uint32_t uChannels = GetChannels();
    if (uChannels == 0)
        throw clXDSDIFF("clDSDIFFDataChunk::Raw(): no data");
    if (sizeBuffer % uChannels != 0)
        throw clXDSDIFF("clDSDIFF::Read(): read size must be multiple of channels");
    auto *pucRaw = static_cast<unsigned char *>(ReadBuffer.SetSize(static_cast<unsigned long>(sizeBuffer), 64));
    const uint64_t uGot = Form.SoundData.Raw(pucRaw, sizeBuffer, pBreak);
    // Silence goes in first, so that slots without a channel and the part after a short read hold
    // kSilence instead of old memory.
    std::memset(pucBuffer, kSilence, sizeBuffer);
    // Whole frames only: the bytes of a frame the sound was cut inside are
    // dropped.
    Deinterleave(pucBuffer, pucRaw, uGot / uChannels, Form.Properties.GetStandardMap(), uChannels, uChannels);
    // Reports whole frames: with 6 channels, 4099 bytes read count as 4098.
    return uGot - uGot % uChannels;
}

// sizeBuffer is the size of the six-channel output, and the amount read from the file follows from
// it. For stereo, 24576 output bytes need 24576 / 6 * 2 = 8192 file bytes, and the four slots
// without a channel stay silent.
uint64_t clDSDIFF::Read_5_1(unsigned char *pucBuffer, uint64_t sizeBuffer)
{
    const uint32_t uChannels = GetChannels();
    if (uChannels == 0)
        throw clXDSDIFF("clDSDIFFDataChunk::Raw(): no data");
    if (sizeBuffer % 6 != 0)
        throw clXDSDIFF("clDSDIFF::Read_5_1(): read size must be multiple of channels");
    const uint64_t sizeFile = sizeBuffer / 6 * uChannels;
    auto *pucRaw = static_cast<unsigned char *>(ReadBuffer.SetSize(static_cast<unsigned long>(sizeFile), 64));
    const uint64_t uGot = Form.SoundData.Raw(pucRaw, sizeFile, pBreak);
    std::memset(pucBuffer, kSilence, sizeBuffer);
    const uint64_t uFrames = uGot / uChannels;
    Deinterleave(pucBuffer, pucRaw, uFrames, Form.Properties.GetMap51(), 6, uChannels);
    return 6 * uFrames;
}

uint64_t clDSDIFF::GetFrameCount()
{
    const uint32_t uChannels = GetChannels();
    return uChannels != 0 ? GetSampleCount() / uChannels : 0;
}

// The position counts samples over all channels, and the data chunk also wants a multiple of 8. In
// stereo, frame 8 is sample 16 and byte 2. Returns the frame reached.
uint64_t clDSDIFF::SeekSample(uint64_t uSample)
{
    const uint32_t uChannels = GetChannels();
    if (uChannels == 0 || uSample % uChannels != 0)
        throw clXDSDIFF("clDSDIFF::SeekSample(): position must match frame boundary");
    Form.SoundData.Seek(uSample);
    // A break met by an earlier read does not belong to the new position. Clearing it after the
    // seek means a seek that throws leaves it in place.
    pBreak = nullptr;
    uCurrentFrame = uSample / uChannels;
    return uCurrentFrame;
}

uint64_t clDSDIFF::SeekFrame(uint64_t uFrame)
{
    return SeekSample(uFrame * GetChannels());
}

// Throws for an unknown compression id, as GetCompression does, rather than answering false.
bool clDSDIFF::IsCompressed()
{
    return Form.Properties.GetCompression() == 1;
}
