/*
 * Gives tests a folder that lives as long as its object, a guard that restores the SSE control
 * register, and paths to test data.
 */
#include "support/TestSupport.h"

#include <xmmintrin.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vlt_test
{

clTempDir::clTempDir()
{
    const char *pTmp = std::getenv("TMPDIR");
    std::string strTemplate = std::string(pTmp && *pTmp ? pTmp : "/tmp") + "/vlt-test-XXXXXX";
    // Replaces the X's in place, so the template becomes the folder's path.
    if (mkdtemp(strTemplate.data()) == nullptr)
        throw std::runtime_error("mkdtemp() failed");
    strPath = strTemplate;
}

clTempDir::~clTempDir()
{
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(strPath, ec);
}

clMxcsrGuard::clMxcsrGuard() : uSaved(_mm_getcsr()) {}

clMxcsrGuard::~clMxcsrGuard() { _mm_setcsr(uSaved); }

std::string DataPath(const std::string &strName)
{
    const char *pDir = std::getenv("VLT_TEST_DATA");
    return std::string(pDir ? pDir : VLT_TEST_DATA_DIR) + "/" + strName;
}

}  // namespace vlt_test
