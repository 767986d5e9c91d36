// DSF and DSDIFF files built byte by byte for the DSD tests, and small ID3v2
// tags to put in them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vlt_test
{

using DsdBytes = std::vector<uint8_t>;

inline DsdBytes DsdStr(const std::string &s)
{
    return DsdBytes(s.begin(), s.end());
}

inline DsdBytes operator+(DsdBytes a, const DsdBytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline DsdBytes LE(uint64_t u, int iBytes)
{
    DsdBytes v;
    for (int i = 0; i < iBytes; i++)
        v.push_back(uint8_t(u >> (8 * i)));
    return v;
}

inline DsdBytes BigE(uint64_t u, int iBytes)
{
    DsdBytes v;
    for (int i = iBytes - 1; i >= 0; i--)
        v.push_back(uint8_t(u >> (8 * i)));
    return v;
}

// An ID3v2.3 tag: title, track number and, when given, a picture.
inline DsdBytes Id3Tag(const std::string &strTitle, const std::string &strTrack = "",
                       const std::string &strMime = "", const DsdBytes &vPicture = {})
{
    auto Frame = [](const std::string &strId, const DsdBytes &vBody) {
        return DsdStr(strId) + BigE(vBody.size(), 4) + DsdBytes{0, 0} + vBody;
    };
    DsdBytes vFrames = Frame("TIT2", DsdBytes{0} + DsdStr(strTitle));
    if (!strTrack.empty())
        vFrames = vFrames + Frame("TRCK", DsdBytes{0} + DsdStr(strTrack));
    if (!vPicture.empty())
        vFrames = vFrames + Frame("APIC", DsdBytes{0} + DsdStr(strMime) + DsdBytes{0, 3, 0} + vPicture);
    const size_t n = vFrames.size();
    return DsdStr("ID3") + DsdBytes{3, 0, 0, uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F),
                                    uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)} +
           vFrames;
}

struct DsfSpec
{
    uint32_t uChannels = 2;
    uint32_t uChannelType = 2;
    uint32_t uRate = 2822400;
    uint32_t uBits = 1;
    uint32_t uBlock = 16;
    uint64_t uSamples = 0;      // per channel; 0: all the sound data
    DsdBytes vSound;            // in the file's block layout, as stored
    DsdBytes vTag;              // appended after the data
    bool bTagOffset = true;     // the header points at the tag
    int64_t iFileSizeDelta = 0; // added to the stated file size
    int64_t iDataSizeDelta = 0; // added to the stated data chunk size
};

inline DsdBytes MakeDsf(const DsfSpec &s)
{
    const uint64_t uSamples = s.uSamples != 0 ? s.uSamples : s.vSound.size() / s.uChannels * 8;
    const uint64_t uFile = 92 + s.vSound.size() + s.vTag.size();
    const uint64_t uMeta = !s.vTag.empty() && s.bTagOffset ? 92 + s.vSound.size() : 0;
    return DsdStr("DSD ") + LE(28, 8) + LE(uFile + s.iFileSizeDelta, 8) + LE(uMeta, 8) + DsdStr("fmt ") +
           LE(52, 8) + LE(1, 4) + LE(0, 4) + LE(s.uChannelType, 4) + LE(s.uChannels, 4) + LE(s.uRate, 4) +
           LE(s.uBits, 4) + LE(uSamples, 8) + LE(s.uBlock, 4) + LE(0, 4) + DsdStr("data") +
           LE(12 + s.vSound.size() + s.iDataSizeDelta, 8) + s.vSound + s.vTag;
}

// One DSDIFF chunk with its pad byte.
inline DsdBytes DffChunk(const std::string &strId, const DsdBytes &vBody)
{
    DsdBytes v = DsdStr(strId) + BigE(vBody.size(), 8) + vBody;
    if (vBody.size() % 2 == 1)
        v.push_back(0);
    return v;
}

inline DsdBytes DffProp(const std::vector<std::string> &vIds, uint32_t uRate = 2822400,
                        const std::string &strCompression = "DSD ", const DsdBytes &vExtra = {})
{
    DsdBytes vChnl = BigE(vIds.size(), 2);
    for (const auto &s : vIds)
        vChnl = vChnl + DsdStr(s);
    DsdBytes vBody = DsdStr("SND ") + DffChunk("FS  ", BigE(uRate, 4)) + DffChunk("CHNL", vChnl);
    if (!strCompression.empty())
        vBody = vBody + DffChunk("CMPR", DsdStr(strCompression) + DsdBytes{14} + DsdStr("not compressed"));
    return DffChunk("PROP", vBody + vExtra);
}

inline DsdBytes DffForm(const DsdBytes &vChunks)
{
    return DffChunk("FRM8", DsdStr("DSD ") + vChunks);
}

// A complete DSDIFF file: version, properties, sound data.
inline DsdBytes MakeDff(const std::vector<std::string> &vIds, const DsdBytes &vSound,
                        const DsdBytes &vMore = {}, uint32_t uRate = 2822400)
{
    return DffForm(DffChunk("FVER", BigE(0x01050000, 4)) + DffProp(vIds, uRate) + DffChunk("DSD ", vSound) + vMore);
}

// n bytes counting up from uFirst.
inline DsdBytes Ramp(size_t n, uint8_t uFirst = 0)
{
    DsdBytes v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(uFirst + i);
    return v;
}

}  // namespace vlt_test
