// clXmlElement: reading the dialect from text and from a file.

#include "base/XmlElement.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace
{

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

bool IsAttrStart(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool IsControl(char c)
{
    unsigned char uc = static_cast<unsigned char>(c);
    return (uc >= 0x01 && uc <= 0x1f) || uc == 0x7f;
}

[[noreturn]] void ThrowParse(const char *cpDetail)
{
    XThrow<clXXml>("clXmlElement", "Parse", cpDetail);
}

// p points behind a '<' that is followed by '?' or '!'. Returns the byte
// behind the whole construct: "<?...?>", "<!--...-->" or "<!...>" (brackets
// of a document type's internal subset nest), or null when the text ends
// first.
const char *SkipMarkup(const char *p)
{
    if (*p == '?')
    {
        const char *cpEnd = std::strstr(p + 1, "?>");
        return cpEnd != nullptr ? cpEnd + 2 : nullptr;
    }
    if (std::strncmp(p, "!--", 3) == 0)
    {
        const char *cpEnd = std::strstr(p + 3, "-->");
        return cpEnd != nullptr ? cpEnd + 3 : nullptr;
    }
    int iBrackets = 0;
    for (p++; *p != '\0'; p++)
    {
        if (*p == '[')
            iBrackets++;
        else if (*p == ']' && iBrackets > 0)
            iBrackets--;
        else if (*p == '>' && iBrackets == 0)
            return p + 1;
    }
    return nullptr;
}

}  // namespace

void clXmlElement::ParseString(const clString &text)
{
    Clear();
    // The parser only reads through the cursor.
    char *cpCursor = const_cast<char *>(text.c_str());
    Parse(&cpCursor);
}

void clXmlElement::ParseFile(const char *cpFileName)
{
    Clear();
    if (cpFileName == nullptr)
        XThrow<clXXml>("clXmlElement", "ParseFile", "cpFileName == NULL");
    if (cpFileName[0] == '\0')
        XThrow<clXXml>("clXmlElement", "ParseFile", "empty filename");
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(cpFileName, "r"), std::fclose);
    if (file == nullptr)
        XThrow<clXXml>("clXmlElement", "ParseFile", "fopen()", errno);

    // Control bytes become blanks, so line breaks and tabs join the lines;
    // ESC stays, and so does a control byte directly behind an ESC: that is
    // how the writer keeps a line break or tab inside an attribute value.
    // A NUL loses the rest of its piece (a line, or 4094 bytes).
    std::string strText;
    char cpLine[4095];
    bool bEscaped = false;
    while (std::fgets(cpLine, sizeof(cpLine), file.get()) != nullptr)
    {
        size_t sizeLine = std::strlen(cpLine);
        for (size_t i = 0; i < sizeLine; i++)
        {
            char &c = cpLine[i];
            if (bEscaped)
                bEscaped = false;
            else if (c == XML_ESC)
                bEscaped = true;
            else if (IsControl(c))
                c = ' ';
        }
        strText.append(cpLine, sizeLine);
    }
    if (std::ferror(file.get()))
        XThrow<clXXml>("clXmlElement", "ParseFile", "fgets()", errno);
    file.reset();

    char *cpCursor = strText.data();
    Parse(&cpCursor);
}

void clXmlElement::Parse(char **cursor)
{
    ParseI(cursor, 0);
}

void clXmlElement::ParseI(char **cursor, int iDepth)
{
    if (iDepth > XML_MAX_DEPTH)
        ThrowParse("nesting too deep");
    char *p = *cursor;

    // 1. Start tag: skip text, declarations, comments and document types.
    for (;;)
    {
        while (*p != '\0' && *p != '<')
            p++;
        if (*p == '\0')
            ThrowParse("start tag not found");
        p++;
        if (*p != '?' && *p != '!')
            break;
        const char *cpNext = SkipMarkup(p);
        if (cpNext == nullptr)
            ThrowParse("start tag not found");
        p = const_cast<char *>(cpNext);
    }

    // 2. Name (may be empty).
    GetStringA(strName, &p);

    // 3. Rest of the start tag: attributes; a '/' anywhere marks it empty.
    bool bEmpty = false;
    while (*p != '>')
    {
        if (*p == '\0')
            ThrowParse("stream terminated");
        if (IsAttrStart(*p))
            GetAttr(&p);
        if (*p == '/')
        {
            bEmpty = true;
            p++;
        }
        if (*p == '>')
            break;
        if (*p == '\0')
            ThrowParse("stream terminated");
        // Whatever stands here separates attributes.
        p++;
    }

    // 4.
    p++;
    *cursor = p;
    if (bEmpty)
        return;

    // 5. Content: text and children up to the end tag.
    for (;;)
    {
        if (*p == '\0')
            ThrowParse("stream terminated");
        if (*p == '<')
        {
            if (p[1] == '/')
                break;
            if (p[1] == '!' || p[1] == '?')
            {
                // Comments and processing instructions anywhere in content,
                // also directly before the end tag.
                const char *cpNext = SkipMarkup(p + 1);
                if (cpNext == nullptr)
                    ThrowParse("stream terminated");
                p = const_cast<char *>(cpNext);
                continue;
            }
            auto pChild = std::make_unique<clXmlElement>();
            pChild->ParseI(&p, iDepth + 1);
            AddElement(pChild.get());
            pChild.release();
            continue;
        }
        strText += *p;
        p++;
    }

    // 6. End tag.
    p += 2;
    clString strEnd;
    GetStringA(strEnd, &p);
    if (*p != '>')
        ThrowParse("parse error");
    if (!(strEnd == strName))
    {
        std::string strDetail = "non matching end tags: ";
        strDetail += strName.c_str();
        strDetail += " != ";
        strDetail += strEnd.c_str();
        ThrowParse(strDetail.c_str());
    }
    p++;

    // 7.
    strText.Clean();
    *cursor = p;
}

void clXmlElement::GetAttr(char **cursor)
{
    clString strAttrName;
    GetStringA(strAttrName, cursor);
    if (**cursor != '=')
        XThrow<clXXml>("clXmlElement", "GetAttr", "parse error, missing '='");
    ++*cursor;
    // XML quotes a value with either sign; the writers use the double one.
    const char cQuote = **cursor;
    if (cQuote != '"' && cQuote != '\'')
        XThrow<clXXml>("clXmlElement", "GetAttr", "parse error, missing starting '\"'");
    ++*cursor;
    clString strValue;
    GetString(strValue, cursor, cQuote);
    ++*cursor;
    mapAttributes[strAttrName] = strValue;
}

char *clXmlElement::GetStringA(clString &out, char **cursor)
{
    char *p = *cursor;
    while (IsNameChar(*p))
        out += *p++;
    *cursor = p;
    return p;
}

char clXmlElement::GetString(clString &out, char **cursor, char delim)
{
    // Values are stored in their written form: a double quote or ESC has an
    // ESC before it (a double quote inside single quotes gets one), so
    // writing the tree again, in double quotes, gives text that reads back
    // the same. An ESC before any other byte (a line break the file writer
    // protected, a single quote) only shields that byte and is dropped.
    char *p = *cursor;
    while (*p != delim)
    {
        if (*p == '\0')
            XThrow<clXXml>("clXmlElement", "GetString", "stream terminated");
        if (*p == XML_ESC)
        {
            char cNext = p[1];
            if (cNext == '\0')
                XThrow<clXXml>("clXmlElement", "GetString", "stream terminated");
            if (cNext == '"' || cNext == XML_ESC)
                out += XML_ESC;
            out += cNext;
            p += 2;
            continue;
        }
        if (*p == '"')
            out += XML_ESC;
        out += *p++;
    }
    *cursor = p;
    return delim;
}
