// clXmlElement: the tree (members, attributes, children, copy, clear).

#include "base/XmlElement.h"

#include <memory>

namespace
{

// Fresh names and texts reserve 32 bytes: the parser appends byte by byte.
clString Reserved32()
{
    return clString("", 31, clString::CHARSET_UTF8);
}

}  // namespace

clXmlElement::clXmlElement() : strName(Reserved32()), strText(Reserved32())
{
}

clXmlElement::clXmlElement(const char *cpName) : strName(cpName)
{
}

// Delegating first gives the merging assignment empty maps to fill, so the result is an exact
// copy. The object also counts as constructed from then on: if the assignment throws, the
// destructor still frees the children copied so far.
clXmlElement::clXmlElement(const clXmlElement &src) : clXmlElement()
{
    *this = src;
}

clXmlElement::~clXmlElement()
{
    try
    {
        Clear();
    }
    catch (...)
    {
    }
}

void clXmlElement::Clear()
{
    strName.Clear();
    strText.Clear();
    mapAttributes.clear();
    // Deleting a child clears its own children in turn, so the whole subtree goes and pointers
    // obtained from GetElement into it become invalid.
    for (auto &entry : mapElements)
    {
        delete entry.second;
        entry.second = nullptr;
    }
    mapElements.clear();
}

clString &clXmlElement::GetAttribute(const char *cpName)
{
    clString *pValue = nullptr;
    if (!GetAttribute(&pValue, cpName))
        XThrow<clXXml>("clXmlElement", "GetAttribute", "not found");
    return *pValue;
}

bool clXmlElement::GetAttribute(clString **value, const char *cpName)
{
    auto it = mapAttributes.find(clString(cpName));
    if (it == mapAttributes.end())
    {
        *value = nullptr;
        return false;
    }
    *value = &it->second;
    return true;
}

// A null cpValue stores an empty value; an existing attribute of that name is replaced. The three
// bytes a"b are stored as four: a, ESC, ", b.
void clXmlElement::SetAttribute(const char *cpName, const char *cpValue)
{
    clString strWritten;
    if (cpValue != nullptr)
    {
        for (const char *p = cpValue; *p != '\0'; p++)
        {
            if (*p == '"' || *p == XML_ESC)
                strWritten += XML_ESC;
            strWritten += *p;
        }
    }
    mapAttributes[clString(cpName)] = strWritten;
}

clString clXmlElement::PlainValue(const clString &strStored)
{
    clString strPlain;
    for (const char *p = strStored.c_str(); *p != '\0'; p++)
    {
        // Skips only an ESC that protects a quote or another ESC, so stored ESC ESC ESC " gives
        // ESC ". Any other ESC is kept.
        if (*p == XML_ESC && (p[1] == '"' || p[1] == XML_ESC))
            p++;
        strPlain += *p;
    }
    return strPlain;
}

clXmlElement *clXmlElement::GetElement(const char *cpName)
{
    clXmlElement *pChild = nullptr;
    if (!GetElement(&pChild, cpName))
        XThrow<clXXml>("clXmlElement", "GetElement", "not found");
    return pChild;
}

bool clXmlElement::GetElement(clXmlElement **child, const char *cpName)
{
    // lower_bound gives the earliest added child of an equal name.
    clString strWanted(cpName);
    auto it = mapElements.lower_bound(strWanted);
    // lower_bound stops at the first key not less than the wanted one: looking for "b" among "a"
    // and "c" lands on "c", and "b" < "c" means not found.
    if (it == mapElements.end() || strWanted < it->first)
    {
        *child = nullptr;
        return false;
    }
    *child = it->second;
    return true;
}

// The key is a copy of the name, so renaming the child later does not refile it.
void clXmlElement::AddElement(clXmlElement *child)
{
    // A multimap inserts behind every equal key: same-named children keep
    // the order in which they were added.
    mapElements.insert(std::make_pair(child->strName, child));
}

clXmlElement &clXmlElement::operator=(const clXmlElement &src)
{
    // Without this check the child loop would insert into the very map it walks.
    if (this == &src)
        return *this;
    strName = src.strName;
    strText = src.strText;
    for (const auto &attr : src.mapAttributes)
        mapAttributes[attr.first] = attr.second;
    for (const auto &entry : src.mapElements)
    {
        // Holds the copy until the map has it, so a throw in between leaks nothing.
        auto pCopy = std::make_unique<clXmlElement>();
        *pCopy = *entry.second;
        mapElements.insert(std::make_pair(entry.first, pCopy.get()));
        pCopy.release();
    }
    return *this;
}
