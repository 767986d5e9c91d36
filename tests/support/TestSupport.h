// Small fixtures shared by the tests of every layer.
#pragma once

#include <string>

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

}  // namespace vlt_test
