/*
 * Makes sample data, passes files to command-line tools and reads the results back. Samples travel
 * as 32-bit integers: they are generated from a seed, packed into little-endian bytes for a tool
 * to convert, and unpacked from the data chunk of a WAV file for comparison. Failed commands and
 * files that cannot be opened end in an exception.
 */
#include "support/MediaFiles.h"

#include <sys/wait.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace vlt_test
{

void RunTool(const std::string &strCommand)
{
    const int iStatus = std::system(strCommand.c_str());
    // system() returns a wait status, so the exit code is read only after WIFEXITED; a command
    // killed by a signal fails too.
    if (iStatus == -1 || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
        throw std::runtime_error("command failed (" + std::to_string(iStatus) + "): " + strCommand);
}

std::vector<int32_t> RandomSamples(long lCount, int iBits, unsigned uSeed)
{
    std::mt19937 Rng(uSeed);
    // 64-bit, so that iBits = 32 does not overflow; 16 bits give 32767 and -32768.
    const int64_t llMax = (int64_t(1) << (iBits - 1)) - 1;
    const int64_t llMin = -llMax - 1;
    std::uniform_int_distribution<int64_t> Dist(llMin, llMax);
    std::vector<int32_t> v(static_cast<size_t>(lCount));
    for (int32_t &x : v)
        x = static_cast<int32_t>(Dist(Rng));
    if (lCount >= 2)
    {
        v[0] = static_cast<int32_t>(llMax);
        v[1] = static_cast<int32_t>(llMin);
    }
    return v;
}

void WriteRawLE(const std::string &strPath, const std::vector<int32_t> &vSamples, int iBytes)
{
    std::vector<uint8_t> vBytes;
    vBytes.reserve(vSamples.size() * static_cast<size_t>(iBytes));
    for (int32_t x : vSamples)
        for (int i = 0; i < iBytes; ++i)
            vBytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
    WriteBytes(strPath, vBytes);
}

std::vector<uint8_t> ReadBytes(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + strPath);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> WavData(const std::string &strPath)
{
    const std::vector<uint8_t> vFile = ReadBytes(strPath);
    // Skips "RIFF", the size and "WAVE", 12 bytes, to the first chunk.
    size_t i = 12;
    while (i + 8 <= vFile.size())
    {
        const size_t sizeChunk = vFile[i + 4] | (vFile[i + 5] << 8) | (vFile[i + 6] << 16) |
                                 (static_cast<size_t>(vFile[i + 7]) << 24);
        if (std::equal(vFile.begin() + static_cast<long>(i), vFile.begin() + static_cast<long>(i + 4), "data"))
            return std::vector<uint8_t>(vFile.begin() + static_cast<long>(i + 8),
                vFile.begin() + static_cast<long>(std::min(vFile.size(), i + 8 + sizeChunk)));
        // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
        i += 8 + sizeChunk + (sizeChunk & 1);
    }
    return {};
}

std::vector<int32_t> WavSamples(const std::string &strPath, int iBytes)
{
    const std::vector<uint8_t> vData = WavData(strPath);
    const size_t sizeBytes = static_cast<size_t>(iBytes);
    std::vector<int32_t> vSamples;
    vSamples.reserve(vData.size() / sizeBytes);
    for (size_t i = 0; i + sizeBytes <= vData.size(); i += sizeBytes)
    {
        uint32_t u = 0;
        // Puts the sample at the top of the word so that the signed shift below extends its sign:
        // FF FF FF becomes FFFFFF00, then -1.
        for (size_t k = 0; k < sizeBytes; k++)
            u |= static_cast<uint32_t>(vData[i + k]) << (8 * (k + 4 - sizeBytes));
        vSamples.push_back(static_cast<int32_t>(u) >> (8 * (4 - iBytes)));
    }
    return vSamples;
}

void WriteBytes(const std::string &strPath, const std::vector<uint8_t> &vBytes)
{
    std::ofstream out(strPath, std::ios::binary);
    out.write(reinterpret_cast<const char *>(vBytes.data()), static_cast<std::streamsize>(vBytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + strPath);
}

std::string Quote(const std::string &strText)
{
    std::string strOut = "'";
    for (char c : strText)
    {
        // A single quote cannot be escaped inside single quotes, so it closes them, adds an
        // escaped quote and reopens: it's becomes 'it'\''s'.
        if (c == '\'')
            strOut += "'\\''";
        else
            strOut += c;
    }
    return strOut + "'";
}

}  // namespace vlt_test
