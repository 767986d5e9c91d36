// Ini files: key=value lines grouped in [sections], with comment lines.
#pragma once

#include <map>

#include "base/Alloc.h"
#include "base/String.h"

// One section: key to value, ordered by key in byte order.
class clIniSection
{
public:
    clIniSection() = default;
    virtual ~clIniSection() = default;

    std::map<clString, clString> mapKeys;
};

// The inherited keys are those before the first section header (and after
// an empty header "[]").
class clIniFile : public clIniSection
{
public:
    clIniFile() = default;
    ~clIniFile() override = default;

    // Empties the sections; the file's own keys stay.
    void Clear();
    // Reads the buffer as ini text; line ends in the buffer may be
    // overwritten. With bLowercase, section names and keys are lower-cased.
    void Parse(clAlloc &allocBuffer, bool bLowercase);
    void ParseFile(const char *cpPath, bool bLowercase);
    void WriteFile(const char *cpPath);

    std::map<clString, clIniSection> mapSections;
};
