// XML property-list reader: a recursive descent over the few element kinds a
// property list has.
#include "platform/PList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{

// Walks the text once from front to back, with uPos as the shared cursor, and builds a
// clPListValue tree. Document handles the root and hands over to ValueOf, which reads scalars
// through Text and CloseTag and recurses through Value for the children of arrays and dicts. Each
// step leaves uPos just behind what it consumed and never beyond the end of the text. A false
// return stops the whole parse, and strError then holds the first reason recorded. One parser
// object serves one document, as nothing resets the cursor or the error.
class clPListParser
{
public:
    explicit clPListParser(const std::string &strTextP) : strText(strTextP) {}

    bool Document(clPListValue &value)
    {
        SkipMisc();
        std::string strName;
        bool bEmpty = false;
        if (!OpenTag(strName, bEmpty))
            return Fail("no root element");
        if (strName == "plist")
        {
            if (bEmpty)
                return Fail("empty plist element");
            SkipMisc();
            // The root value counts as depth 1, both here and for a bare root below.
            if (!Value(value, 1))
                return false;
            SkipMisc();
            if (!CloseTag("plist"))
                return false;
        }
        else
        {
            // A bare value as the root is accepted as well.
            if (!ValueOf(strName, bEmpty, value, 1))
                return false;
        }
        SkipMisc();
        if (uPos != strText.size())
            return Fail("text after the root element");
        return true;
    }

    std::string strError;

private:
    bool Fail(const std::string &strWhy)
    {
        // Only the first message is kept, as it lies closest to the cause. Callers further up may
        // therefore call Fail again with a vaguer reason without hiding it.
        if (strError.empty())
            strError = strWhy + " at byte " + std::to_string(uPos);
        return false;
    }

    // compare throws if uPos is greater than the text size, so the cursor must never pass the end.
    // At the end itself it compares an empty string and yields false.
    bool StartsWith(const char *cp) const { return strText.compare(uPos, std::strlen(cp), cp) == 0; }

    void SkipSpace()
    {
        // strchr also finds the terminating zero of its list, so a NUL byte in the text would pass
        // for a blank without the last test.
        while (uPos < strText.size() && std::strchr(" \t\r\n", strText[uPos]) && strText[uPos] != '\0')
            uPos++;
    }

    // Blanks, comments, the XML declaration, processing instructions, DOCTYPE.
    void SkipMisc()
    {
        for (;;)
        {
            SkipSpace();
            const char *cpEnd = nullptr;
            if (StartsWith("<!--"))
                cpEnd = "-->";
            else if (StartsWith("<?"))
                cpEnd = "?>";
            else if (StartsWith("<!"))
                cpEnd = ">";
            else
                return;
            const size_t uEnd = strText.find(cpEnd, uPos + 2);
            // An unterminated construct swallows the rest of the text; the caller then fails
            // because the tag it expects is missing.
            uPos = (uEnd == std::string::npos) ? strText.size() : uEnd + std::strlen(cpEnd);
        }
    }

    // "<name attr...>" or "<name/>"; attributes are passed over.
    bool OpenTag(std::string &strName, bool &bEmpty)
    {
        // Returns false without a message when no opening tag is here, leaving the wording to the
        // caller. Blanks are not skipped, so callers run SkipMisc first.
        if (uPos >= strText.size() || strText[uPos] != '<' || StartsWith("</"))
            return false;
        const size_t uEnd = strText.find('>', uPos);
        if (uEnd == std::string::npos)
            return Fail("unterminated tag");
        std::string strTag = strText.substr(uPos + 1, uEnd - uPos - 1);
        uPos = uEnd + 1;
        // For "<true/>" strTag is "true/"; the slash is dropped before the name is cut at the
        // first blank, leaving "true".
        bEmpty = !strTag.empty() && strTag.back() == '/';
        if (bEmpty)
            strTag.pop_back();
        const size_t uNameEnd = strTag.find_first_of(" \t\r\n");
        strName = strTag.substr(0, uNameEnd);
        return !strName.empty() || Fail("empty tag name");
    }

    bool CloseTag(const std::string &strName)
    {
        SkipMisc();
        const std::string strClose = "</" + strName;
        if (!StartsWith(strClose.c_str()))
            return Fail("missing </" + strName + ">");
        uPos += strClose.size();
        // Only blanks may stand between the name and the bracket, so "</dict >" passes while
        // "</dictx>" matches the prefix but fails here.
        SkipSpace();
        if (uPos >= strText.size() || strText[uPos] != '>')
            return Fail("bad closing tag");
        uPos++;
        return true;
    }

    // Character data up to the next tag, entities resolved.
    bool Text(std::string &strOut)
    {
        strOut.clear();
        while (uPos < strText.size() && strText[uPos] != '<')
        {
            const char ch = strText[uPos];
            if (ch != '&')
            {
                strOut += ch;
                uPos++;
                continue;
            }
            const size_t uEnd = strText.find(';', uPos);
            // Allows at most 11 characters between the ampersand and the semicolon, so a stray
            // ampersand is reported instead of pairing with a distant semicolon.
            if (uEnd == std::string::npos || uEnd - uPos > 12)
                return Fail("bad entity");
            const std::string strEnt = strText.substr(uPos + 1, uEnd - uPos - 1);
            uPos = uEnd + 1;
            if (strEnt == "amp")
                strOut += '&';
            else if (strEnt == "lt")
                strOut += '<';
            else if (strEnt == "gt")
                strOut += '>';
            else if (strEnt == "quot")
                strOut += '"';
            else if (strEnt == "apos")
                strOut += '\'';
            else if (strEnt.size() > 1 && strEnt[0] == '#')
            {
                const bool bHex = strEnt[1] == 'x' || strEnt[1] == 'X';
                char *cpEnd = nullptr;
                // Steps over "#" or "#x": "&#x41;" leaves "41", read in base 16 as 65, the letter
                // A. An empty number, trailing characters, zero and codes above 0x10FFFF are
                // refused.
                const char *cpNum = strEnt.c_str() + (bHex ? 2 : 1);
                const unsigned long ulCode = std::strtoul(cpNum, &cpEnd, bHex ? 16 : 10);
                if (*cpNum == '\0' || *cpEnd != '\0' || ulCode == 0 || ulCode > 0x10FFFF)
                    return Fail("bad character reference");
                AppendUtf8(strOut, ulCode);
            }
            else
                return Fail("unknown entity &" + strEnt + ";");
        }
        // CDATA sections inside a string.
        if (StartsWith("<![CDATA["))
        {
            const size_t uEnd = strText.find("]]>", uPos);
            if (uEnd == std::string::npos)
                return Fail("unterminated CDATA");
            strOut += strText.substr(uPos + 9, uEnd - uPos - 9);
            uPos = uEnd + 3;
            // Text clears its output first, so what follows the section is read into a separate
            // string and appended. That call also picks up any further CDATA section.
            std::string strMore;
            if (!Text(strMore))
                return false;
            strOut += strMore;
        }
        return true;
    }

    // Splits the code into groups of six bits behind a lead byte that tells the length. For
    // example 0x20AC takes the three-byte branch and becomes E2 82 AC. The caller has already
    // limited the code to 0x10FFFF, which fits four bytes.
    static void AppendUtf8(std::string &s, unsigned long c)
    {
        if (c < 0x80)
            s += static_cast<char>(c);
        else if (c < 0x800)
        {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    bool Value(clPListValue &value, int iDepth)
    {
        std::string strName;
        bool bEmpty = false;
        if (!OpenTag(strName, bEmpty))
            return Fail("value expected");
        return ValueOf(strName, bEmpty, value, iDepth);
    }

    // The value of an element whose opening tag was read.
    bool ValueOf(const std::string &strName, bool bEmpty, clPListValue &value, int iDepth)
    {
        // Checked before any child is read, so depth 64 is still accepted and 65 is refused.
        if (iDepth > PLIST_MAX_DEPTH)
            return Fail("nested too deeply");
        value = clPListValue();
        if (strName == "true" || strName == "false")
        {
            value.eType = clPListValue::PL_BOOL;
            value.bBool = (strName == "true");
            // Both "<true/>" and "<true></true>" are accepted; text between the tags makes
            // CloseTag fail.
            return bEmpty || CloseTag(strName);
        }
        if (strName == "dict" || strName == "array")
        {
            value.eType = (strName == "dict") ? clPListValue::PL_DICT : clPListValue::PL_ARRAY;
            if (bEmpty)
                return true;
            for (;;)
            {
                SkipMisc();
                // Any closing tag ends the container, but CloseTag insists on its own name, so
                // "</array>" inside a dict is an error.
                if (StartsWith("</"))
                    return CloseTag(strName);
                if (value.eType == clPListValue::PL_ARRAY)
                {
                    // The child is parsed in place. The reference from back() stays valid because
                    // the recursion adds only to the child's own vectors, not to this one.
                    value.Array.emplace_back();
                    if (!Value(value.Array.back(), iDepth + 1))
                        return false;
                    continue;
                }
                std::string strKeyTag;
                bool bKeyEmpty = false;
                if (!OpenTag(strKeyTag, bKeyEmpty) || strKeyTag != "key")
                    return Fail("key expected in dict");
                std::string strKey;
                if (!bKeyEmpty && (!Text(strKey) || !CloseTag("key")))
                    return false;
                SkipMisc();
                // A repeated key is appended as another entry, not merged; an empty key element
                // gives the empty string as key.
                value.Dict.emplace_back(strKey, clPListValue());
                if (!Value(value.Dict.back().second, iDepth + 1))
                    return false;
            }
        }
        // Everything left is treated as a text element, and its body is read before the name is
        // checked. An unknown element with child elements is therefore reported as a missing
        // closing tag, not as unknown.
        std::string strBody;
        if (!bEmpty && (!Text(strBody) || !CloseTag(strName)))
            return false;
        if (strName == "string")
        {
            value.eType = clPListValue::PL_STRING;
            value.strText = strBody;
        }
        else if (strName == "integer")
        {
            value.eType = clPListValue::PL_INTEGER;
            char *cpEnd = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE
            // would reject a good number.
            errno = 0;
            const size_t uFirst = strBody.find_first_not_of(" \t\r\n");
            const char *cp = strBody.c_str() + (uFirst == std::string::npos ? strBody.size() : uFirst);
            // Base 0 lets the prefix choose the radix: "0x1F" gives 31 and "010" gives 8.
            value.llInteger = std::strtoll(cp, &cpEnd, 0);
            while (*cpEnd == ' ' || *cpEnd == '\t' || *cpEnd == '\r' || *cpEnd == '\n')
                cpEnd++;
            // A blank body leaves cp at the terminator, and a body without digits leaves cpEnd on
            // its first character; both are refused, as are numbers beyond 64 bits.
            if (*cp == '\0' || *cpEnd != '\0' || errno == ERANGE)
                return Fail("bad integer '" + strBody + "'");
        }
        else if (strName == "real")
        {
            value.eType = clPListValue::PL_REAL;
            char *cpEnd = nullptr;
            value.dReal = std::strtod(strBody.c_str(), &cpEnd);
            if (strBody.empty() || cpEnd == strBody.c_str())
                return Fail("bad real '" + strBody + "'");
        }
        else if (strName == "date" || strName == "data")
        {
            value.eType = (strName == "date") ? clPListValue::PL_DATE : clPListValue::PL_DATA;
            value.strText = strBody;
        }
        else
            return Fail("unknown element <" + strName + ">");
        return true;
    }

    // A reference, not a copy: the caller's string must outlive the parser and stay unchanged
    // while it runs.
    const std::string &strText;
    size_t uPos = 0;
};

}   // namespace

clPListValue::clPListValue() = default;
clPListValue::clPListValue(const clPListValue &) = default;
// Being noexcept lets a growing vector move its elements, where it would otherwise copy whole
// subtrees.
clPListValue::clPListValue(clPListValue &&) noexcept = default;
clPListValue &clPListValue::operator=(const clPListValue &) = default;
clPListValue &clPListValue::operator=(clPListValue &&) noexcept = default;
clPListValue::~clPListValue() = default;

const clPListValue *clPListValue::Find(const std::string &strKey) const
{
    if (eType != PL_DICT)
        return nullptr;
    // A linear search in document order. The pointer returned refers into Dict and is lost once
    // that vector changes or this value is destroyed.
    for (const auto &kv : Dict)
        if (kv.first == strKey)
            return &kv.second;
    return nullptr;
}

// On failure value may hold the part of the tree read so far, so callers should use it only after
// a true return. Success clears strError.
bool ParsePList(const std::string &strText, clPListValue &value, std::string &strError)
{
    clPListParser parser(strText);
    const bool bOk = parser.Document(value);
    strError = bOk ? std::string() : parser.strError;
    return bOk;
}

bool ReadPListFile(const char *cpPath, clPListValue &value, std::string &strError)
{
    // Binary mode keeps line ends untranslated, so byte positions in error messages match the
    // file.
    std::ifstream in(cpPath, std::ios::binary);
    if (!in)
    {
        strError = std::string("cannot open ") + cpPath;
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
    {
        strError = std::string("cannot read ") + cpPath;
        return false;
    }
    return ParsePList(ss.str(), value, strError);
}
