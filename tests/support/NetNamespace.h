// Tests of multicast discovery run themselves again inside a network
// namespace of their own, whose loopback carries the group, so that no
// datagram touches the machine's interfaces.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace vlt_test
{

// Runs the tests matching strFilter of this program in a fresh namespace,
// with cpInnerEnv set so that they know they are inside; skips without
// root or without namespaces. Call it as the whole body of the outer test.
inline void RunInOwnNamespace(const std::string &strPrefix, const char *cpInnerEnv, const std::string &strFilter)
{
    auto shell = [](const std::string &strCommand) {
        return std::system((strCommand + " >/dev/null 2>&1").c_str());
    };
    if (geteuid() != 0)
        GTEST_SKIP() << "this test needs root to make a network namespace";
    const std::string strNs = strPrefix + "-" + std::to_string(getpid());
    if (shell("ip netns add " + strNs) != 0)
        GTEST_SKIP() << "no network namespace could be made (ip netns add failed)";
    shell("ip -n " + strNs + " link set lo up");
    shell("ip -n " + strNs + " link set lo multicast on");
    char cPath[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", cPath, sizeof(cPath) - 1), 0);
    const std::string strLog = "/tmp/" + strNs + ".log";
    const int iRes = std::system(("ip netns exec " + strNs + " env " + cpInnerEnv + "=1 " + cPath +
                                  " --gtest_filter='" + strFilter + "' >" + strLog + " 2>&1")
                                     .c_str());
    std::ifstream in(strLog);
    const std::string strOut((std::istreambuf_iterator<char>(in)), {});
    shell("ip netns delete " + strNs);
    unlink(strLog.c_str());
    EXPECT_EQ(iRes, 0) << strOut;
    EXPECT_NE(strOut.find("[  PASSED  ] 1 test"), std::string::npos) << strOut;
}

}   // namespace vlt_test
