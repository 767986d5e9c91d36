// clXmlElement: writing the dialect, as a file (indented) and as one line.

#include "base/XmlElement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

bool IsControl(char c)
{
    unsigned char uc = static_cast<unsigned char>(c);
    return (uc >= 0x01 && uc <= 0x1f) || uc == 0x7f;
}

bool HasLineBreak(const clString &str)
{
    return std::strpbrk(str.c_str(), "\r\n") != nullptr;
}

// The bytes of a stored value as they go between the double quotes. A value
// stored by SetAttribute or read by the parser comes out unchanged; an ESC
// or double quote standing alone (a value changed in place) is escaped so
// the text stays readable; in the file form a control byte gets an ESC in
// front, which keeps it from being turned into a blank when read back.
std::string EncodeValue(const clString &strValue, bool bFile)
{
    const char *p = strValue.c_str();
    std::string strOut;
    strOut.reserve(strValue.Size() + 8);
    while (*p != '\0')
    {
        char c = *p;
        if (c == XML_ESC)
        {
            strOut += XML_ESC;
            if (p[1] == '"' || p[1] == XML_ESC)
            {
                strOut += p[1];
                p += 2;
            }
            else
            {
                strOut += XML_ESC;
                p++;
            }
            continue;
        }
        if (c == '"' || (bFile && IsControl(c)))
            strOut += XML_ESC;
        strOut += c;
        p++;
    }
    return strOut;
}

[[noreturn]] void ThrowWrite(int iErr)
{
    XThrow<clXXml>("clXmlElement", "Write", "fprintf()", iErr);
}

void Put(FILE *stream, const char *cpText, size_t sizeText)
{
    if (sizeText == 0)
        return;
    if (std::fwrite(cpText, 1, sizeText, stream) != sizeText)
        ThrowWrite(errno);
}

void Put(FILE *stream, const char *cpText)
{
    Put(stream, cpText, std::strlen(cpText));
}

void PutTabs(FILE *stream, int depth)
{
    for (int i = 0; i < depth; i++)
        Put(stream, "\t", 1);
}

// Unique temporary name beside the target.
std::string TempNameFor(const std::string &strTarget)
{
    static std::atomic<unsigned> uCounter {0};
    return strTarget + ".tmp-" + std::to_string(getpid()) + "-" +
           std::to_string(uCounter.fetch_add(1));
}

// Removes the temporary file unless the rename has taken it over.
class clTempFile
{
public:
    explicit clTempFile(std::string strPathP) : strPath(std::move(strPathP)) {}
    ~clTempFile()
    {
        if (!strPath.empty())
            unlink(strPath.c_str());
    }
    clTempFile(const clTempFile &) = delete;
    clTempFile &operator=(const clTempFile &) = delete;
    const std::string &Path() const { return strPath; }
    void Release() { strPath.clear(); }

private:
    std::string strPath;
};

}  // namespace

void clXmlElement::CheckWritable(const char *cpMethod, bool bOneLine, int iDepth) const
{
    if (iDepth > XML_MAX_DEPTH)
        XThrow<clXXml>("clXmlElement", cpMethod, "nesting too deep");
    for (const char *p = strName.c_str(); *p != '\0'; p++)
    {
        if (!IsNameChar(*p))
            XThrow<clXXml>("clXmlElement", cpMethod, std::string("invalid element name: ") + strName.c_str());
    }
    if (std::strchr(strText.c_str(), '<') != nullptr)
        XThrow<clXXml>("clXmlElement", cpMethod, "'<' in text");
    if (bOneLine && HasLineBreak(strText))
        XThrow<clXXml>("clXmlElement", cpMethod, "line break in text");
    for (const auto &attr : mapAttributes)
    {
        const char *cpAttr = attr.first.c_str();
        bool bValid = std::isalnum(static_cast<unsigned char>(cpAttr[0])) != 0;
        for (const char *p = cpAttr; bValid && *p != '\0'; p++)
            bValid = IsNameChar(*p);
        if (!bValid)
            XThrow<clXXml>("clXmlElement", cpMethod, std::string("invalid attribute name: ") + cpAttr);
        if (bOneLine && HasLineBreak(attr.second))
            XThrow<clXXml>("clXmlElement", cpMethod, std::string("line break in attribute ") + cpAttr);
    }
    for (const auto &entry : mapElements)
        entry.second->CheckWritable(cpMethod, bOneLine, iDepth + 1);
}

void clXmlElement::AsString(clString &out) const
{
    CheckWritable("AsString", true, 0);
    clString strLine(XML_DECLARATION);
    AppendOneLine(strLine);
    out = strLine;
}

void clXmlElement::AppendOneLine(clString &out, bool bChild) const
{
    out += "<";
    out += strName;
    for (const auto &attr : mapAttributes)
    {
        out += " ";
        out += attr.first;
        out += "=\"";
        out += EncodeValue(attr.second, false).c_str();
        out += "\"";
    }
    // A child without a name never takes the short form: inside its parent
    // "</>" reads back as an end tag.
    if (strText.Length() == 0 && mapElements.empty() && (!strName.IsEmpty() || !bChild))
    {
        out += "/>";
        return;
    }
    out += ">";
    out += strText;
    for (const auto &entry : mapElements)
        entry.second->AppendOneLine(out, true);
    out += "</";
    out += strName;
    out += ">";
}

void clXmlElement::Write(FILE *stream, int depth) const
{
    CheckWritable("Write", false, 0);
    WriteI(stream, depth);
}

void clXmlElement::WriteI(FILE *stream, int depth) const
{
    PutTabs(stream, depth);
    Put(stream, "<");
    Put(stream, strName.c_str());
    for (const auto &attr : mapAttributes)
    {
        Put(stream, " ");
        Put(stream, attr.first.c_str());
        Put(stream, "=\"");
        std::string strValue = EncodeValue(attr.second, true);
        Put(stream, strValue.data(), strValue.size());
        Put(stream, "\"");
    }
    if (strText.Length() == 0 && mapElements.empty() && (!strName.IsEmpty() || depth == 0))
    {
        Put(stream, "/>\n");
        return;
    }
    Put(stream, ">\n");
    if (strText.Length() != 0)
    {
        PutTabs(stream, depth);
        Put(stream, strText.c_str());
        Put(stream, "\n");
    }
    for (const auto &entry : mapElements)
        entry.second->WriteI(stream, depth + 1);
    PutTabs(stream, depth);
    Put(stream, "</");
    Put(stream, strName.c_str());
    Put(stream, ">\n");
}

void clXmlElement::WriteFile(const char *cpFileName)
{
    if (cpFileName == nullptr)
        XThrow<clXXml>("clXmlElement", "WriteFile", "cpFileName == NULL");
    if (cpFileName[0] == '\0')
        XThrow<clXXml>("clXmlElement", "WriteFile", "empty filename");
    if (strName.IsEmpty())
        strName = "xml";
    // Before anything touches the disk: a tree that could not be read back
    // must not replace a good file.
    CheckWritable("WriteFile", false, 0);

    // Replace what a symbolic link points to, not the link.
    std::string strTarget = cpFileName;
    struct stat stTarget;
    bool bExists = (lstat(cpFileName, &stTarget) == 0);
    if (bExists && S_ISLNK(stTarget.st_mode))
    {
        char *cpReal = realpath(cpFileName, nullptr);
        if (cpReal != nullptr)
        {
            strTarget = cpReal;
            std::free(cpReal);
        }
        bExists = (stat(strTarget.c_str(), &stTarget) == 0);
    }

    int iFd = -1;
    std::string strTemp;
    for (int iTry = 0; iTry < 100 && iFd < 0; iTry++)
    {
        strTemp = TempNameFor(strTarget);
        iFd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (iFd < 0 && errno != EEXIST)
            break;
    }
    if (iFd < 0)
        XThrow<clXXml>("clXmlElement", "WriteFile", "fopen()", errno);
    clTempFile tempFile(strTemp);
    // The new file keeps the permissions of the one it replaces.
    if (bExists && S_ISREG(stTarget.st_mode))
        (void)fchmod(iFd, stTarget.st_mode & 07777);

    FILE *stream = fdopen(iFd, "w");
    if (stream == nullptr)
    {
        int iErr = errno;
        close(iFd);
        XThrow<clXXml>("clXmlElement", "WriteFile", "fdopen()", iErr);
    }
    try
    {
        if (std::fputs(XML_DECLARATION, stream) < 0 || std::fputc('\n', stream) == EOF)
            XThrow<clXXml>("clXmlElement", "WriteFile", "fputs()", errno);
        WriteI(stream, 0);
        if (std::fflush(stream) != 0)
            XThrow<clXXml>("clXmlElement", "WriteFile", "fflush()", errno);
        if (fsync(fileno(stream)) != 0)
            XThrow<clXXml>("clXmlElement", "WriteFile", "fsync()", errno);
    }
    catch (...)
    {
        std::fclose(stream);
        throw;
    }
    if (std::fclose(stream) != 0)
        XThrow<clXXml>("clXmlElement", "WriteFile", "fclose()", errno);

    if (rename(tempFile.Path().c_str(), strTarget.c_str()) != 0)
        XThrow<clXXml>("clXmlElement", "WriteFile", "rename()", errno);
    tempFile.Release();

    // Make the rename itself durable.
    std::string strDir = ".";
    size_t sizeSlash = strTarget.find_last_of('/');
    if (sizeSlash != std::string::npos)
        strDir = (sizeSlash == 0) ? "/" : strTarget.substr(0, sizeSlash);
    int iDirFd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iDirFd >= 0)
    {
        (void)fsync(iDirFd);
        close(iDirFd);
    }
}
