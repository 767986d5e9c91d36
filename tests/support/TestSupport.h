// Small fixtures shared by the tests of every layer.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace vlt_test
{

// A private directory under $TMPDIR, removed with everything in it.
class clTempDir
{
public:
    clTempDir();
    ~clTempDir();
    clTempDir(const clTempDir &) = delete;
    clTempDir &operator=(const clTempDir &) = delete;
    const std::string &Path() const { return strPath; }
    std::string File(const std::string &strName) const { return strPath + "/" + strName; }

private:
    std::string strPath;
};

// Saves the SSE control/status register and restores it on scope exit: the
// first DSP object of a thread switches on flush-to-zero, which must not leak
// into the next test case.
class clMxcsrGuard
{
public:
    clMxcsrGuard();
    ~clMxcsrGuard();

private:
    unsigned int uSaved;
};

// Path of a committed file under tests/data.
std::string DataPath(const std::string &strName);

// lCount samples of uniform noise in [-dAmplitude, dAmplitude), the same for
// the same seed.
template <typename T>
std::vector<T> UniformNoise(long lCount, unsigned uSeed, double dAmplitude = 1.0)
{
    std::mt19937 Rng(uSeed);
    std::uniform_real_distribution<double> Dist(-dAmplitude, dAmplitude);
    std::vector<T> v(static_cast<size_t>(lCount));
    for (T &x : v)
        x = static_cast<T>(Dist(Rng));
    return v;
}

}  // namespace vlt_test
