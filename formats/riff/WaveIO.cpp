/*
 * Turns a byte stream of PCM or float sound into interleaved samples. Open takes the reader,
 * builds the chunk tree over it, keeps pointers to the format, data and tag chunks inside that
 * tree, and refuses formats the reads have no path for. Both Read overloads then choose a
 * conversion by the stored sample size: ReadRaw fetches the bytes, into the shared scratch buffer
 * or straight into the caller's memory, and the helpers unpack, shift or scale them. Reads need a
 * successful Open first, and the tree must go before its reader.
 */
#include "formats/riff/WaveIO.h"

#include <cmath>
#include <cstring>
#include <string>

#include "dsp/core/DSPOp.h"
#include "formats/Playable.h"
#include "transports/StreamReader.h"

namespace
{

const char *const cpClass = "clWaveIO";

void SwapBytes(unsigned char *puc, size_t sizeSamples, unsigned uSampleSize)
{
    switch (uSampleSize)
    {
        case 2:
            for (size_t i = 0; i < sizeSamples; ++i, puc += 2)
                std::swap(puc[0], puc[1]);
            break;
        case 3:
            // The middle byte keeps its place, so 12 34 56 becomes 56 34 12.
            for (size_t i = 0; i < sizeSamples; ++i, puc += 3)
                std::swap(puc[0], puc[2]);
            break;
        case 4:
            for (size_t i = 0; i < sizeSamples; ++i, puc += 4)
            {
                uint32_t u;
                // The copy through a local word allows any alignment of puc, which a cast to a
                // 32-bit pointer would not.
                std::memcpy(&u, puc, 4);
                u = __builtin_bswap32(u);
                std::memcpy(puc, &u, 4);
            }
            break;
        default:
            break;
    }
}

// Right-justifies the significant bits of each word (arithmetic shift).
template <typename T>
void ShiftDown(int *piDst, const T *pSrc, size_t sizeCount, unsigned uShift)
{
    // Each word is read before its slot is written, so piDst may be pSrc itself. The shift keeps
    // the sign: 12 bits in a 16-bit word turn 0x7FF0 into 2047 and 0xFFF0 into -1.
    for (size_t i = 0; i < sizeCount; ++i)
        piDst[i] = static_cast<int>(pSrc[i]) >> uShift;
}

// Packed little-endian 24-bit samples into 32-bit words, right-justified to
// uBits: each sample is loaded as a 4-byte word (the byte after it is shifted
// out), which the compiler turns into one load and two shifts a sample.
void Unpack24(int *piDst, const unsigned char *pucSrc, size_t sizeCount, unsigned uBits)
{
    // Without this return, sizeCount - 1 would wrap around and the last-sample step would address
    // memory far outside the buffer.
    if (sizeCount == 0)
        return;
    const unsigned uShift = 32 - uBits;
    for (size_t i = 0; i + 1 < sizeCount; ++i)
    {
        uint32_t u;
        // Loads this sample and the first byte of the next, which is why the loop stops one sample
        // early. The byte positions assume a little-endian host.
        std::memcpy(&u, pucSrc + 3 * i, 4);
        // The left shift drops the neighbour's byte and brings the sample's sign to bit 31, so the
        // right shift extends it: bytes 00 00 80 give 0x80000000, then -8388608 at 24 bits.
        piDst[i] = static_cast<int32_t>(u << 8) >> uShift;
    }
    // The last sample has no byte after it to load.
    const unsigned char *puc = pucSrc + 3 * (sizeCount - 1);
    const uint32_t u = (uint32_t(puc[0]) << 8) | (uint32_t(puc[1]) << 16) | (uint32_t(puc[2]) << 24);
    piDst[sizeCount - 1] = static_cast<int32_t>(u) >> uShift;
}

// Right-justified words to floats scaled by 2^-(iBits - 1): the full scale of
// a two's-complement value of that width.
void ScaleWords(float *pfDst, const int *piSrc, size_t sizeCount, unsigned uShift, unsigned uBits)
{
    // At 24 bits the factor is 2^-23, so -8388608 becomes -1.0. At 32 bits the largest word rounds
    // up to 2^31 on its way to float and comes out as exactly 1.0.
    const float fScale = std::ldexp(1.0f, -static_cast<int>(uBits - 1));
    for (size_t i = 0; i < sizeCount; ++i)
        pfDst[i] = static_cast<float>(piSrc[i] >> uShift) * fScale;
}

}  // namespace

clWaveIO::clWaveIO()
    : pDSP(dspop_new()), pFormat(nullptr), pData(nullptr), pTagChunk(nullptr)
{
}

clWaveIO::~clWaveIO()
{
    try
    {
        // An exception must not leave a destructor, so a failing close is swallowed. An override
        // of Close in a derived class is not reached from here.
        Close();
    }
    catch (...)
    {
    }
}

void clWaveIO::Open(clStreamReader *pReaderP)
{
    Close();
    // Ownership passes before any parsing, so the reader is held even when the chunk walk throws.
    pReader.reset(pReaderP);
    try
    {
        MainChunk = std::make_unique<clWaveMainChunk>(pReader.get());
        pFormat = GetFormatChunk();
        pData = GetDataChunk();
        // Stays null when there is no tag chunk; unlike a missing format or data chunk, that does
        // not fail the open.
        pTagChunk = GetTagChunk();
        CheckFormat();
        // The sound ends on a whole frame (the walk may have met the samples
        // before the format).
        pData->SetFrameBytes(unsigned(pFormat->GetChannels()) * pFormat->GetSampleSize());
    }
    catch (const clException &x)
    {
        // No half-open tree: a read after a failed open finds no file.
        MainChunk.reset();
        // These pointed into the tree just destroyed. The reader is still held and gets closed by
        // the next Close or Open, or by the destructor.
        pFormat = nullptr;
        pData = nullptr;
        pTagChunk = nullptr;
        // The not-read type is kept when the error is passed on, so a caller can tell it from the
        // other failures, which leave as clXWave.
        if (dynamic_cast<const clXWaveNotRead *>(&x) != nullptr)
            XRethrow<clXWaveNotRead>(cpClass, "Open", x);
        XRethrowErrno<clXWave>(cpClass, "Open", x);
    }
}

void clWaveIO::CheckFormat() const
{
    // What the reads cannot deliver is refused now, not at the first block;
    // what the player does not play, before anything is sized from it.
    clPlayable::CheckChannels(pFormat->GetChannels());
    clPlayable::CheckRate(pFormat->GetStatedRate(), false);
    const bool bFloat = pFormat->IsFloat();
    const unsigned uBits = pFormat->GetBits();
    clPlayable::CheckBits(uBits, bFloat);
    const unsigned uSize = pFormat->GetSampleSize();
    if (!bFloat && uSize == 1)
        XThrow<clXWaveNotRead>(cpClass, "CheckFormat", "8-bit samples are not read");
    const bool bServed = bFloat ? (uSize == 4 || uSize == 8) : (uSize >= 2 && uSize <= 4);
    // The bit count may not exceed the container, since the reads shift by 16 - uBits or 32 -
    // uBits: 20 bits in 3 bytes pass, 24 bits in 2 bytes are refused.
    if (!bServed || uBits < 2 || uBits > 8 * uSize)
        XThrow<clXWave>(cpClass, "CheckFormat",
                        "unsupported sample format: " + std::to_string(uBits) + " bits in " +
                            std::to_string(uSize) + "-byte " + (bFloat ? "float" : "integer") +
                            " samples");
}

void clWaveIO::Close()
{
    // The tree works on the reader through a plain pointer, so it is destroyed while the reader
    // still exists.
    MainChunk.reset();
    pFormat = nullptr;
    pData = nullptr;
    pTagChunk = nullptr;
    if (!pReader)
        return;
    try
    {
        pReader->Close();
    }
    catch (const clException &x)
    {
        XRethrowErrno<clXWave>(cpClass, "Close", x);
    }
    pReader.reset();
}

clWaveMainChunk *clWaveIO::GetMainChunk() const
{
    if (!MainChunk)
        throw clXWave("clWaveIO::GetMainChunk(): MainChunk == NULL");
    return MainChunk.get();
}

clWaveFormatChunk *clWaveIO::GetFormatChunk() const
{
    clWaveMainChunk *pMain = GetMainChunk();
    // The blank in "fmt " belongs to the four-character id. The cast gives null both for a missing
    // chunk and for one of another class, so one test covers both.
    auto *pChunk = dynamic_cast<clWaveFormatChunk *>(
        pMain->GetSubChunkById(pMain->GetType() == 2 ? "COMM" : "fmt "));
    if (pChunk == nullptr)
        throw clXWave("clWaveIO::GetFormatChunk(): clWaveChunk::GetSubChunkById()");
    return pChunk;
}

clWaveDataChunk *clWaveIO::GetDataChunk() const
{
    clWaveMainChunk *pMain = GetMainChunk();
    auto *pChunk = dynamic_cast<clWaveDataChunk *>(
        pMain->GetSubChunkById(pMain->GetType() == 2 ? "SSND" : "data"));
    if (pChunk == nullptr)
        throw clXWave("clWaveIO::GetDataChunk(): clWaveChunk::GetSubChunkById()");
    return pChunk;
}

clWaveTagChunk *clWaveIO::GetTagChunk() const
{
    clWaveMainChunk *pMain = GetMainChunk();
    clWaveChunk *pChunk = nullptr;
    if (pMain->GetType() != 2)
        pChunk = pMain->GetSubChunkById("id3 ");
    if (pChunk == nullptr)
        pChunk = pMain->GetSubChunkById("ID3 ");
    return dynamic_cast<clWaveTagChunk *>(pChunk);
}

clID3tag *clWaveIO::GetTag() const
{
    // The result points into the chunk and is valid only until the tree is dropped. No tag gives
    // null, but with no file open the lookup throws.
    clWaveTagChunk *pChunk = pTagChunk != nullptr ? pTagChunk : GetTagChunk();
    return pChunk != nullptr ? &pChunk->Tag : nullptr;
}

uint64_t clWaveIO::GetSampleCount() const
{
    // Settling comes first because it can change the data size that the division uses.
    GetDataChunk()->SettleEnd();
    return GetDataChunk()->GetDataSize() / GetFormatChunk()->GetSampleSize();
}

uint64_t clWaveIO::GetFrameCount() const
{
    GetDataChunk()->SettleEnd();
    return GetFrameCountSoFar();
}

uint64_t clWaveIO::GetFrameCountSoFar() const
{
    const clWaveFormatChunk *pFmt = GetFormatChunk();
    // Both divisions round down, so an incomplete last frame is not counted: 4003 bytes of 16-bit
    // stereo give 2001 samples and 1000 frames.
    return GetDataChunk()->GetDataSize() / pFmt->GetSampleSize() / pFmt->GetChannels();
}

void clWaveIO::SeekSample(uint64_t uSample)
{
    GetDataChunk()->Seek(uSample * GetFormatChunk()->GetSampleSize());
}

void clWaveIO::SeekFrame(uint64_t uFrame, bool bFileEndRefused)
{
    const clWaveFormatChunk *pFmt = GetFormatChunk();
    // Starting the product with uFrame keeps it in 64 bits. Frame 1000 of 24-bit stereo lies at
    // byte 6000 of the sound.
    GetDataChunk()->Seek(uFrame * pFmt->GetChannels() * pFmt->GetSampleSize(), bFileEndRefused);
}

void *clWaveIO::ScratchBuffer(size_t sizeBytes)
{
    // One buffer serves every conversion, so its contents hold only until the next request.
    return Scratch.SetSize(static_cast<long>(sizeBytes), 64ul);
}

size_t clWaveIO::ReadRaw(void *pBuffer, size_t sizeCount, unsigned uSampleSize)
{
    const size_t sizeRead = pData->Read(pBuffer, sizeCount * uSampleSize);
    // The bytes of a trailing partial sample are consumed and dropped.
    const size_t sizeSamples = sizeRead / uSampleSize;
    if (MainChunk->GetType() == 2)
        SwapBytes(static_cast<unsigned char *>(pBuffer), sizeSamples, uSampleSize);
    return sizeSamples;
}

size_t clWaveIO::Read(float *pfDst, size_t sizeCount)
{
    // Called for its exception: with no file open, pFormat is null and the next line would read
    // through it.
    GetMainChunk();
    const unsigned uSize = pFormat->GetSampleSize();
    const unsigned uBits = pFormat->GetBits();
    if (sizeCount == 0)
        return 0;
    switch (uSize)
    {
        case 2:
        {
            auto *psRaw = static_cast<short *>(ScratchBuffer(sizeCount * 2));
            const size_t sizeGot = ReadRaw(psRaw, sizeCount, 2);
            pDSP->Convert(pfDst, psRaw, static_cast<long>(sizeGot), false);
            return sizeGot;
        }
        case 3:
        {
            // Seven bytes a sample: four for the unpacked word, three for the raw bytes behind the
            // words. For 1000 samples the raw bytes start at offset 4000, so unpacking never
            // overwrites its input.
            auto *piWords = static_cast<int *>(ScratchBuffer(sizeCount * 7));
            auto *pucRaw = reinterpret_cast<unsigned char *>(piWords + sizeCount);
            const size_t sizeGot = ReadRaw(pucRaw, sizeCount, 3);
            Unpack24(piWords, pucRaw, sizeGot, 24);
            // Scaled by the full 24 bits whatever uBits says: a 20-bit sample sits in the upper
            // bits and already has its right level.
            ScaleWords(pfDst, piWords, sizeGot, 0, 24);
            return sizeGot;
        }
        case 4:
        {
            if (pFormat->IsFloat())
                return ReadRaw(pfDst, sizeCount, 4);   // straight into the caller's buffer
            auto *piRaw = static_cast<int *>(ScratchBuffer(sizeCount * 4));
            const size_t sizeGot = ReadRaw(piRaw, sizeCount, 4);
            // With 24 significant bits the word moves down by 8 and is scaled by 2^-23.
            ScaleWords(pfDst, piRaw, sizeGot, 32 - uBits, uBits);
            return sizeGot;
        }
        case 8:
        {
            if (!pFormat->IsFloat())
                throw clXWave("clWaveIO::Read64(): sample type mismatch");
            auto *pdRaw = static_cast<double *>(ScratchBuffer(sizeCount * 8));
            const size_t sizeGot = ReadRaw(pdRaw, sizeCount, 8);
            pDSP->Convert(pfDst, pdRaw, static_cast<long>(sizeGot));
            return sizeGot;
        }
        default:
            throw clXWave("clWaveIO::Read(): unsupported sample format");
    }
}

size_t clWaveIO::Read(int *piDst, size_t sizeCount)
{
    GetMainChunk();
    const unsigned uSize = pFormat->GetSampleSize();
    const unsigned uBits = pFormat->GetBits();
    // Float data has no integer path: 4-byte floats stop here and 8-byte ones at the size check
    // below. Both throw even for a count of zero.
    if (uSize == 4 && pFormat->IsFloat())
        throw clXWave("clWaveIO::Read32(): sample type mismatch");
    if (uSize < 2 || uSize > 4)
        throw clXWave("clWaveIO::Read(): unsupported sample format");
    if (sizeCount == 0)
        return 0;
    switch (uSize)
    {
        case 2:
        {
            auto *psRaw = static_cast<int16_t *>(ScratchBuffer(sizeCount * 2));
            const size_t sizeGot = ReadRaw(psRaw, sizeCount, 2);
            ShiftDown(piDst, psRaw, sizeGot, 16 - uBits);
            return sizeGot;
        }
        case 3:
        {
            auto *pucRaw = static_cast<unsigned char *>(ScratchBuffer(sizeCount * 3));
            const size_t sizeGot = ReadRaw(pucRaw, sizeCount, 3);
            // A 20-bit sample is shifted down by 12 in all, which leaves values from -524288 to
            // 524287.
            Unpack24(piDst, pucRaw, sizeGot, uBits);
            return sizeGot;
        }
        default:
        {
            // Read in place: the shift runs on the caller's words.
            const size_t sizeGot = ReadRaw(piDst, sizeCount, 4);
            ShiftDown(piDst, piDst, sizeGot, (32 - uBits) % 32);
            return sizeGot;
        }
    }
}
