#include "base/Environment.h"

#include <cerrno>
#include <cstdlib>

#include "base/Exception.h"

bool clEnvironment::IsSet(const char *cpName)
{
    return cpName != nullptr && std::getenv(cpName) != nullptr;
}

clString clEnvironment::GetValue(const char *cpName)
{
    const char *cpValue = (cpName != nullptr) ? std::getenv(cpName) : nullptr;
    return clString(cpValue != nullptr ? cpValue : "");
}

void clEnvironment::SetValue(const char *cpName, const char *cpValue, bool bOverwrite)
{
    // A null name would crash setenv; as the empty name it is refused
    // with EINVAL like any other invalid name.
    if (setenv(cpName != nullptr ? cpName : "", cpValue != nullptr ? cpValue : "", bOverwrite ? 1 : 0) != 0)
        throw clXEnvironment("clEnvironment::SetValue(): setenv()", errno);
}

void clEnvironment::Remove(const char *cpName)
{
    if (unsetenv(cpName != nullptr ? cpName : "") != 0)
        throw clXEnvironment("clEnvironment::Remove(): unsetenv()", errno);
}
