// A small reader of XML property lists (the driver records of the ASIO
// driver folder): the value tree of one document. Entities, comments,
// processing instructions and the DOCTYPE line are understood; binary
// property lists are not.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class clPListValue
{
public:
    enum Type_e
    {
        PL_STRING,
        PL_INTEGER,
        PL_REAL,
        PL_BOOL,
        PL_DATE,
        PL_DATA,
        PL_ARRAY,
        PL_DICT
    };

    Type_e eType = PL_STRING;
    // The text of string, date and data values (data stays base64).
    std::string strText;
    int64_t llInteger = 0;
    double dReal = 0.0;
    bool bBool = false;
    std::vector<clPListValue> Array;
    std::vector<std::pair<std::string, clPListValue>> Dict;

    // Defined where the type is complete: a vector of pairs holding the
    // class itself cannot be destroyed inside its own definition (clang).
    clPListValue();
    clPListValue(const clPListValue &);
    clPListValue(clPListValue &&) noexcept;
    clPListValue &operator=(const clPListValue &);
    clPListValue &operator=(clPListValue &&) noexcept;
    ~clPListValue();

    // A dictionary's value for the key (the first, should a key repeat);
    // null when absent or when this is no dictionary.
    const clPListValue *Find(const std::string &strKey) const;
};

// Nesting deeper than this is refused: every level costs one recursion.
constexpr int PLIST_MAX_DEPTH = 64;

// The document's top-level value. False, with a reason in strError, for
// text that is not a well-formed XML property list.
bool ParsePList(const std::string &strText, clPListValue &value, std::string &strError);
// The same for a file; a file that cannot be read is an error too.
bool ReadPListFile(const char *cpPath, clPListValue &value, std::string &strError);
