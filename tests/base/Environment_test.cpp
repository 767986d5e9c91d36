/*
 * Checks reading, setting and removing variables through clEnvironment, and the exceptions for
 * names the system refuses. The variable lives in the environment of the test process itself, so
 * the first test holds a guard that puts back the former state when it ends, also when an
 * exception ends it.
 */
#include "base/Environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/Exception.h"

namespace
{

// Restores one variable of the process environment on scope exit.
class clEnvGuard
{
public:
    explicit clEnvGuard(const char *cpName) : strName(cpName)
    {
        // The text is copied into strOld below, because the pointer from getenv may no longer be
        // valid once the variable is changed.
        const char *cpOld = std::getenv(cpName);
        bWasSet = cpOld != nullptr;
        if (bWasSet)
            strOld = cpOld;
    }
    ~clEnvGuard()
    {
        if (bWasSet)
            setenv(strName.c_str(), strOld.c_str(), 1);
        else
            unsetenv(strName.c_str());
    }

private:
    std::string strName;
    std::string strOld;
    // Tells an unset variable from one set to the empty text. strOld is empty in both cases, but
    // the destructor must remove the first and set the second.
    bool bWasSet;
};

TEST(Environment, SetReadAndRemove)
{
    clEnvGuard guard("VLT_TEST_ENV");
    // The variable may have been inherited from the shell, so the test first makes sure that it is
    // unset. The guard has already saved its value.
    unsetenv("VLT_TEST_ENV");
    EXPECT_FALSE(clEnvironment::IsSet("VLT_TEST_ENV"));
    EXPECT_STREQ("", clEnvironment::GetValue("VLT_TEST_ENV").c_str());

    // Set to the empty text: reads the same as unset, but is set.
    clEnvironment::SetValue("VLT_TEST_ENV", "", true);
    EXPECT_TRUE(clEnvironment::IsSet("VLT_TEST_ENV"));
    EXPECT_STREQ("", clEnvironment::GetValue("VLT_TEST_ENV").c_str());

    clEnvironment::SetValue("VLT_TEST_ENV", "1", true);
    EXPECT_STREQ("1", clEnvironment::GetValue("VLT_TEST_ENV").c_str());
    // Without overwrite an existing value stays, and nothing is thrown.
    clEnvironment::SetValue("VLT_TEST_ENV", "0", false);
    EXPECT_STREQ("1", clEnvironment::GetValue("VLT_TEST_ENV").c_str());
    clEnvironment::SetValue("VLT_TEST_ENV", "0", true);
    EXPECT_STREQ("0", clEnvironment::GetValue("VLT_TEST_ENV").c_str());

    clEnvironment::Remove("VLT_TEST_ENV");
    EXPECT_FALSE(clEnvironment::IsSet("VLT_TEST_ENV"));
    clEnvironment::Remove("VLT_TEST_ENV");  // not set: no error
    EXPECT_FALSE(clEnvironment::IsSet(nullptr));
}

// POSIX has setenv and unsetenv refuse an empty name or one containing '=' with EINVAL. No guard
// is needed, since a refused call changes no variable.
TEST(Environment, InvalidNamesThrowWithTheSystemText)
{
    const std::string strInvalid = std::string(": ") + strerror(EINVAL);
    for (const char *cpName : {"", "A=B"})
    {
        try
        {
            clEnvironment::SetValue(cpName, "x", true);
            ADD_FAILURE() << "accepted \"" << cpName << "\"";
        }
        catch (const clXEnvironment &x)
        {
            EXPECT_EQ("clEnvironment::SetValue(): setenv()" + strInvalid, x.what());
            EXPECT_EQ(EINVAL, x.GetErrno());
        }
        try
        {
            clEnvironment::Remove(cpName);
            ADD_FAILURE() << "removed \"" << cpName << "\"";
        }
        catch (const clXEnvironment &x)
        {
            EXPECT_EQ("clEnvironment::Remove(): unsetenv()" + strInvalid, x.what());
        }
    }
}

}  // namespace
