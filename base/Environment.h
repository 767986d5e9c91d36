// The process environment: test, read, set and remove variables.
#pragma once

#include "base/String.h"

// Static operations only. The environment belongs to the whole process:
// setting or removing a variable must not overlap with a read elsewhere.
class clEnvironment
{
public:
    clEnvironment() = delete;

    // True also for a variable set to the empty text.
    static bool IsSet(const char *cpName);
    // The empty text when the variable is not set.
    static clString GetValue(const char *cpName);
    // With bOverwrite false an existing variable keeps its value.
    static void SetValue(const char *cpName, const char *cpValue, bool bOverwrite);
    // Removing a variable that is not set is no error.
    static void Remove(const char *cpName);
};
