// clXmlElement: the system's XML element tree and its small XML dialect,
// used for the configuration file (indented file form) and for the request
// and reply lines of the network audio protocol (one-line form).
//
// The dialect: names of letters, digits, '-' and '_'; attribute values in
// double quotes (single ones are read too) with ESC (0x1B) as the only
// escape; no entities, no CDATA.
#pragma once

#include <cstdio>
#include <map>

#include "base/Exception.h"
#include "base/String.h"

// The first bytes of both written forms.
constexpr const char *XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The escape byte of attribute values.
constexpr char XML_ESC = '\x1b';
// Deepest nesting the parser accepts (the root is level 0): texts come from
// the network, and every level costs one recursion.
constexpr int XML_MAX_DEPTH = 128;

class clXmlElement
{
public:
    clXmlElement();
    explicit clXmlElement(const char *cpName);
    // Deep copy.
    clXmlElement(const clXmlElement &src);
    virtual ~clXmlElement();

    // --- tree ------------------------------------------------------------
    void Clear();
    // The stored value, to read or change in place; missing: throws.
    clString &GetAttribute(const char *cpName);
    // Missing: *value becomes null and the result is false.
    bool GetAttribute(clString **value, const char *cpName);
    // Stores the written form of the value: ESC before every double quote
    // and before every ESC, so any value reads back as it was stored.
    void SetAttribute(const char *cpName, const char *cpValue);
    // A stored value as it was set: the written form without its escapes
    // (a path or name holding a double quote, as the file system has it).
    static clString PlainValue(const clString &strStored);
    // The first child of that name (the earliest added); missing: throws.
    clXmlElement *GetElement(const char *cpName);
    bool GetElement(clXmlElement **child, const char *cpName);
    // Files the child under its current name behind equal names; takes
    // ownership.
    void AddElement(clXmlElement *child);
    // Deep copy that merges: attributes of the source overwrite, its
    // children are appended.
    clXmlElement &operator=(const clXmlElement &src);

    // --- text ------------------------------------------------------------
    void ParseString(const clString &text);
    void ParseFile(const char *cpFileName);
    // The one-line form behind the declaration. A name, text or value that
    // would break the line (CR, LF), or that could not be read back, throws.
    void AsString(clString &out) const;
    // Writes the file form to a temporary file beside the target and renames
    // it over the target, so the old file stays whole until the new one is
    // complete on disk. An unnamed root is named "xml".
    void WriteFile(const char *cpFileName);
    // The file form of this element and its subtree at the given depth,
    // without the declaration.
    void Write(FILE *stream, int depth) const;

    // Parsing steps: each advances the cursor over NUL-terminated text.
    void Parse(char **cursor);
    void GetAttr(char **cursor);
    char *GetStringA(clString &out, char **cursor);
    char GetString(clString &out, char **cursor, char delim);

    clString strName;
    clString strText;
    std::map<clString, clString> mapAttributes;
    std::multimap<clString, clXmlElement *> mapElements;

private:
    void ParseI(char **cursor, int iDepth);
    // Refuses a tree that the writers could not put out in a readable form.
    void CheckWritable(const char *cpMethod, bool bOneLine, int iDepth) const;
    void WriteI(FILE *stream, int depth) const;
    void AppendOneLine(clString &out, bool bChild = false) const;
};
