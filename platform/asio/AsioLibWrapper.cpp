// The ASIO driver registry: driver records from the property lists of the
// driver folder, and the one shared driver library.
#include "platform/asio/AsioLibWrapper.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/PList.h"
#include "platform/asio/Asio.h"

namespace
{

// Finds the installed ASIO drivers and keeps one driver library loaded for the whole process.
// Listing runs from DriverFolder through OpenFolder and clFolderEnum to ReadRecord, which turns a
// property list into a fixed-size AsioDriverRecord. LoadLib takes such a record, builds its path
// with LibraryPath and stores the handle, factory and path in the single LibState; CreateInstance
// then calls that factory, and UnloadLib drops a reference. So LoadLib must succeed before
// CreateInstance can give a driver object. FormatRecord and ParseRecord carry a record to and from
// one line of separated text.
struct LibState
{
    // Guards the members below. It is released before dlopen, dlclose and the driver's factory are
    // called, because those run driver code.
    std::mutex mtx;
    char LibPath[320] = {};
    void *LibHandle = nullptr;
    AsioCreateInstanceFn CreateInstanceFn = nullptr;
    // Zero exactly when LibHandle is null; both change under the same lock.
    int iRefs = 0;
};

LibState &State()
{
    // Built on first use, and C++ makes that first construction happen once even when several
    // threads arrive together.
    static LibState state;
    return state;
}

template <size_t N>
void CopyField(char (&field)[N], const std::string &str)
{
    // A value that does not fit is left out rather than cut: a cut name
    // would name another library.
    std::memset(field, 0, N);
    // Strictly less, so one of the zeros set above remains as terminator: a 64-byte field takes at
    // most 63 characters.
    if (str.size() < N)
        std::memcpy(field, str.data(), str.size());
}

}   // namespace

namespace AsioLibWrapper
{

// strPath is left untouched at the end, and further calls keep returning ENUM_END.
clFolderEnum::Result_e clFolderEnum::Next(std::string &strPath)
{
    if (uNext >= vPaths.size())
        return ENUM_END;
    strPath = vPaths[uNext++];
    return ENUM_OK;
}

std::string DriverFolder()
{
    const char *cpEnv = std::getenv(ASIO_DRIVER_FOLDER_ENV);
    // A variable that is set but empty counts as not set.
    return (cpEnv && *cpEnv) ? std::string(cpEnv) : std::string(ASIO_DRIVER_FOLDER);
}

// Null means the folder could not be opened; an empty folder gives an enumerator that ends at
// once. Entries are not filtered here, so subfolders and other files come through too.
std::unique_ptr<clFolderEnum> OpenFolder(const char *cpPath)
{
    if (!cpPath || !*cpPath)
        return nullptr;
    DIR *pDir = opendir(cpPath);
    if (!pDir)
        return nullptr;
    std::string strBase(cpPath);
    if (strBase.back() != '/')
        strBase += '/';
    std::vector<std::string> vNames;
    while (const dirent *pEntry = readdir(pDir))
    {
        if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0)
            continue;
        vNames.emplace_back(pEntry->d_name);
    }
    closedir(pDir);
    std::sort(vNames.begin(), vNames.end());
    for (auto &s : vNames)
        s = strBase + s;
    return std::make_unique<clFolderEnum>(std::move(vNames));
}

bool HasExtension(const std::string &strPath, const char *cpExtension)
{
    const size_t uSlash = strPath.find_last_of('/');
    // Cutting off the folders first keeps a dot in a folder name from counting: "/a.b/driver" has
    // no extension.
    const std::string strFile = strPath.substr(uSlash == std::string::npos ? 0 : uSlash + 1);
    const size_t uDot = strFile.find_last_of('.');
    // A leading dot marks a hidden name, not an extension.
    if (uDot == std::string::npos || uDot == 0)
        return false;
    // cpExtension comes without its dot: "x.PLIST" matches "plist".
    return strcasecmp(strFile.c_str() + uDot + 1, cpExtension) == 0;
}

bool ReadRecord(const std::string &strPath, AsioDriverRecord &record)
{
    std::memset(&record, 0, sizeof(record));
    clPListValue root;
    std::string strError;
    if (!ReadPListFile(strPath.c_str(), root, strError))
        return false;
    // A key that is missing or holds another type leaves its field empty, as zeroed above.
    auto text = [&](const char *cpKey, auto &field) {
        const clPListValue *p = root.Find(cpKey);
        if (p && p->eType == clPListValue::PL_STRING)
            CopyField(field, p->strText);
    };
    text("Name", record.Name);
    if (const clPListValue *p = root.Find("Number"); p && p->eType == clPListValue::PL_INTEGER)
    {
        // A number outside 32 bits leaves Number at 0 but does not reject the record.
        if (p->llInteger >= INT32_MIN && p->llInteger <= INT32_MAX)
            record.Number = static_cast<int32_t>(p->llInteger);
    }
    text("DisplayName", record.DisplayName);
    text("Company", record.Company);
    text("InstallationFolder", record.InstallationFolder);
    text("Architectures", record.Architectures);
    // A Name or DisplayName too long for its field was left empty by CopyField, so it fails here
    // as well.
    return record.Name[0] != '\0' && record.DisplayName[0] != '\0';
}

int GetDriverList(AsioDriverRecord *pRecords, int iMax)
{
    const std::string strFolder = DriverFolder();
    auto pEnum = OpenFolder(strFolder.c_str());
    if (!pEnum)
        return -1;
    int i = 0;
    std::string strPath;
    for (;;)
    {
        const auto eResult = pEnum->Next(strPath);
        if (eResult == clFolderEnum::ENUM_END)
            break;
        if (eResult == clFolderEnum::ENUM_ERROR || !HasExtension(strPath, "plist"))
            continue;
        // Counting does not open the lists, so it can exceed what a filling call returns: with
        // three lists, one of them lacking DisplayName, the count is 3 but only 2 records are
        // filled.
        if (!pRecords || iMax <= 0)
            i++;
        else if (i < iMax && ReadRecord(strPath, pRecords[i]))
            i++;
    }
    return i;
}

std::string LibraryPath(const AsioDriverRecord &record)
{
    // strnlen bounds the read to the field, even when a record fills it without a terminator.
    std::string strPath(record.InstallationFolder,
        strnlen(record.InstallationFolder, sizeof(record.InstallationFolder)));
    if (!strPath.empty() && strPath.back() != '/')
        strPath += '/';
    strPath.append(record.Name, strnlen(record.Name, sizeof(record.Name)));
    return strPath;
}

bool LoadLib(const AsioDriverRecord &record, std::string *pstrWhy)
{
    const auto fnRefuse = [pstrWhy](const std::string &strWhy) {
        if (pstrWhy)
            *pstrWhy = strWhy;
        return false;
    };
    const std::string strPath = LibraryPath(record);
    LibState &state = State();
    // The library in force, if any: that one again, or a refusal.
    const auto fnLoaded = [&](bool &bDone) {
        bDone = state.LibHandle != nullptr;
        if (!bDone)
            return true;
        if (strcasecmp(state.LibPath, strPath.c_str()) != 0)
            return fnRefuse(std::string("another driver's library is loaded (") + state.LibPath + ")");
        state.iRefs++;
        return true;
    };
    {
        std::lock_guard<std::mutex> lock(state.mtx);
        // Checked before loading, so the copy into LibPath further down is never cut; a cut path
        // would not match when the same record is loaded again.
        if (strPath.size() >= sizeof(state.LibPath))
            return fnRefuse(strPath + ": the path is too long");
        bool bDone;
        const bool bResult = fnLoaded(bDone);
        // Goes on to dlopen only when no library is loaded.
        if (bDone || !bResult)
            return bResult;
    }
    // The driver's own start-up code runs inside dlopen: without the lock,
    // so that nobody who asks of the loaded library waits on it.
    void *pHandle = dlopen(strPath.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!pHandle)
    {
        const char *cpError = dlerror();
        return fnRefuse(cpError ? cpError : strPath + ": cannot be opened");
    }
    auto fn = reinterpret_cast<AsioCreateInstanceFn>(dlsym(pHandle, "CreateInstance"));
    if (!fn)
    {
        dlclose(pHandle);
        return fnRefuse(strPath + ": the library has no CreateInstance, it is no ASIO driver");
    }
    std::unique_lock<std::mutex> lock(state.mtx);
    bool bDone;
    // The lock was free during dlopen, so the state has to be checked again before it is written.
    const bool bResult = fnLoaded(bDone);
    if (bDone)
    {
        // Loaded by another meanwhile: its reference stands for this one.
        lock.unlock();
        // Closes only this call's own dlopen reference. If the other thread loaded the same
        // library, its handle keeps it in memory.
        dlclose(pHandle);
        return bResult;
    }
    state.LibHandle = pHandle;
    state.CreateInstanceFn = fn;
    std::snprintf(state.LibPath, sizeof(state.LibPath), "%s", strPath.c_str());
    state.iRefs = 1;
    return true;
}

int CreateInstance(int iNumber, void **ppDriver)
{
    AsioCreateInstanceFn fn = nullptr;
    {
        LibState &state = State();
        std::lock_guard<std::mutex> lock(state.mtx);
        // Only the pointer is copied under the lock, so the caller must keep its LoadLib reference
        // until the factory returns.
        fn = state.CreateInstanceFn;
    }
    if (!fn)
        return 1;
    return fn(iNumber, ppDriver);
}

void UnloadLib()
{
    LibState &state = State();
    void *pHandle;
    {
        std::lock_guard<std::mutex> lock(state.mtx);
        if (!state.LibHandle)
            return;
        // With two references the first call leaves 1 and returns; the second reaches 0 and
        // unloads.
        if (--state.iRefs > 0)
            return;
        pHandle = state.LibHandle;
        // State is cleared before dlclose, so a LoadLib arriving meanwhile sees no library and
        // opens its own.
        state.LibHandle = nullptr;
        state.CreateInstanceFn = nullptr;
        state.LibPath[0] = '\0';
        state.iRefs = 0;
    }
    // The driver's own clean-up runs inside dlclose, without the lock.
    dlclose(pHandle);
}

bool IsLoaded()
{
    LibState &state = State();
    std::lock_guard<std::mutex> lock(state.mtx);
    return state.LibHandle != nullptr;
}

int LoadCount()
{
    LibState &state = State();
    std::lock_guard<std::mutex> lock(state.mtx);
    return state.iRefs;
}

bool FormatRecord(const AsioDriverRecord &record, char *cpText, size_t sizeText, char cSeparator)
{
    if (!cpText || cSeparator == '\0')
        return false;
    // A first pass only measures. The precisions equal the field sizes, so an unterminated field
    // is not read past its end.
    const int iLen = std::snprintf(nullptr, 0, "%.64s%c%d%c%.64s%c%.64s%c%.256s%c%.32s", record.Name, cSeparator,
        record.Number, cSeparator, record.DisplayName, cSeparator, record.Company, cSeparator,
        record.InstallationFolder, cSeparator, record.Architectures);
    // iLen leaves out the terminator: an empty record gives five separators and "0", 6 characters,
    // and needs 7 bytes. When it does not fit, cpText is not written.
    if (iLen < 0 || static_cast<size_t>(iLen) + 1 > sizeText)
        return false;
    std::snprintf(cpText, sizeText, "%.64s%c%d%c%.64s%c%.64s%c%.256s%c%.32s", record.Name, cSeparator,
        record.Number, cSeparator, record.DisplayName, cSeparator, record.Company, cSeparator,
        record.InstallationFolder, cSeparator, record.Architectures);
    return true;
}

// Reverses FormatRecord. Nothing is escaped, so the separator must not occur inside a text field.
// Fields missing at the end stay zero, and text after a sixth separator is ignored.
void ParseRecord(AsioDriverRecord &record, const char *cpText, char cSeparator)
{
    std::memset(&record, 0, sizeof(record));
    if (!cpText || cSeparator == '\0')
        return;
    // The null entry marks the place of Number, which is converted instead of copied.
    char *apFields[] = {record.Name, nullptr, record.DisplayName, record.Company, record.InstallationFolder,
        record.Architectures};
    const size_t aSizes[] = {sizeof(record.Name), 0, sizeof(record.DisplayName), sizeof(record.Company),
        sizeof(record.InstallationFolder), sizeof(record.Architectures)};
    const char *cp = cpText;
    for (size_t uField = 0; uField < 6; uField++)
    {
        const char *cpSep = std::strchr(cp, cSeparator);
        const size_t uLen = cpSep ? static_cast<size_t>(cpSep - cp) : std::strlen(cp);
        if (apFields[uField])
        {
            // Longer pieces are cut to leave room for the terminator: 70 characters for Name
            // become 63.
            const size_t uCopy = std::min(uLen, aSizes[uField] - 1);
            std::memcpy(apFields[uField], cp, uCopy);
            apFields[uField][uCopy] = '\0';
        }
        else if (uLen > 0 && uLen <= 11)
        {
            // A piece longer than eleven characters is no 32-bit number.
            char acNumber[12] = {};
            std::memcpy(acNumber, cp, uLen);
            int iNumber = 0;
            if (std::sscanf(acNumber, "%d", &iNumber) == 1)
                record.Number = iNumber;
        }
        if (!cpSep)
            return;
        cp = cpSep + 1;
    }
}

}   // namespace AsioLibWrapper
