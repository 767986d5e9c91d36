// Test media: known samples written as raw PCM, turned into real files by the
// installed tools (sox, flac, metaflac, ffmpeg), and small byte-level helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vlt_test
{

// Runs a shell command; throws std::runtime_error with the command and its
// exit status when it fails.
void RunTool(const std::string &strCommand);

// lCount random samples of iBits significant bits (right-justified,
// sign-extended), the same for the same seed; full-scale ends included.
std::vector<int32_t> RandomSamples(long lCount, int iBits, unsigned uSeed);

// Writes each sample's low iBytes bytes, little-endian.
void WriteRawLE(const std::string &strPath, const std::vector<int32_t> &vSamples, int iBytes);

std::vector<uint8_t> ReadBytes(const std::string &strPath);
void WriteBytes(const std::string &strPath, const std::vector<uint8_t> &vBytes);

// The bytes of a RIFF/WAVE file's data chunk (empty when it has none).
std::vector<uint8_t> WavData(const std::string &strPath);
// The samples of a WAV file of iBytes-byte little-endian integer PCM
// (2 or 3), interleaved as stored, sign-extended.
std::vector<int32_t> WavSamples(const std::string &strPath, int iBytes);

// Quoted for a shell command line.
std::string Quote(const std::string &strText);

}  // namespace vlt_test
