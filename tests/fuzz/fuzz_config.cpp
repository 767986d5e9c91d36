// libFuzzer: a configuration file (or one being imported) through the XML
// reader, then written and read back as the program saves and loads it: a
// file that reads must be writable, and what is written must read back to
// the same tree.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/XmlElement.h"

namespace
{

std::string Slurp(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t sizeData)
{
    static std::string strDir;
    if (strDir.empty())
    {
        char acTemplate[] = "/dev/shm/vlt-fuzz-config-XXXXXX";
        const char *cpDir = ::mkdtemp(acTemplate);
        strDir = cpDir != nullptr ? cpDir : "/tmp";
    }
    const std::string strIn = strDir + "/in.xml", strOut = strDir + "/Vorlenta.xml", strAgain = strDir + "/again.xml";
    if (FILE *pFile = std::fopen(strIn.c_str(), "wb"))
    {
        std::fwrite(pucData, 1, sizeData, pFile);
        std::fclose(pFile);
    }
    clXmlElement Config;
    try
    {
        Config.ParseFile(strIn.c_str());
    }
    catch (const clException &)
    {
        return 0;
    }
    clXmlElement Again;
    try
    {
        Config.WriteFile(strOut.c_str());
        Again.ParseFile(strOut.c_str());
        Again.WriteFile(strAgain.c_str());
    }
    catch (const clException &x)
    {
        std::fprintf(stderr, "read, but not written and read back: %s\n", x.what());
        std::abort();
    }
    if (Slurp(strOut) != Slurp(strAgain))
    {
        std::fprintf(stderr, "the tree changed between two saves\n");
        std::abort();
    }
    return 0;
}
