// AsioLibWrapper: the ASIO driver registry. Each installed driver has an XML
// property list in the driver folder; its library exports "CreateInstance".
// One driver library is loaded at a time for the whole program, shared by
// reference count: every successful LoadLib is matched by one UnloadLib, and
// the library goes away with the last reference. No operation throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AsioDriverRecord
{
    char Name[64];
    int32_t Number;
    char DisplayName[64];
    char Company[64];
    char InstallationFolder[256];
    char Architectures[32];
};

// The driver folder when VLT_ASIO_DRIVERS is not set: where locally
// installed libraries and their descriptions go on this system (macOS keeps
// its drivers in "/Library/Application Support/ASIO").
constexpr const char *ASIO_DRIVER_FOLDER = "/usr/local/lib/asio";
// The environment variable that names the driver folder.
constexpr const char *ASIO_DRIVER_FOLDER_ENV = "VLT_ASIO_DRIVERS";

namespace AsioLibWrapper
{

// The entries of one folder, in name order (the order readdir gives differs
// from file system to file system, and the first driver is the default).
class clFolderEnum
{
public:
    enum Result_e
    {
        ENUM_OK,
        ENUM_ERROR,
        ENUM_END
    };
    explicit clFolderEnum(std::vector<std::string> &&vPathsP) : vPaths(std::move(vPathsP)) {}
    // The next entry's full path.
    Result_e Next(std::string &strPath);

private:
    std::vector<std::string> vPaths;
    size_t uNext = 0;
};

// The folder that VLT_ASIO_DRIVERS names, or ASIO_DRIVER_FOLDER.
std::string DriverFolder();

std::unique_ptr<clFolderEnum> OpenFolder(const char *cpPath);
// The last extension of the file name equals cpExtension, in any case.
bool HasExtension(const std::string &strPath, const char *cpExtension);
// Reads one property list; true when it names a driver (Name and DisplayName).
bool ReadRecord(const std::string &strPath, AsioDriverRecord &record);

// Without records or with iMax 0: the number of property lists; otherwise up
// to iMax driver records. -1 when the folder cannot be opened.
int GetDriverList(AsioDriverRecord *pRecords, int iMax);

// The library path of a record: InstallationFolder/Name, or Name alone.
std::string LibraryPath(const AsioDriverRecord &record);
// Loads the record's library (or takes one more reference on it when it is
// the loaded one). False, with nothing changed, for a library that cannot be
// loaded, lacks its factory, or while another library is loaded; pstrWhy,
// when given, then receives why (the loader's own text where it has one).
bool LoadLib(const AsioDriverRecord &record, std::string *pstrWhy = nullptr);
// 1 when no library is loaded, else the factory's result.
int CreateInstance(int iNumber, void **ppDriver);
// Drops one reference; the last one unloads the library.
void UnloadLib();
bool IsLoaded();
// References held on the loaded library (0 when none is loaded).
int LoadCount();

bool FormatRecord(const AsioDriverRecord &record, char *cpText, size_t sizeText, char cSeparator);
void ParseRecord(AsioDriverRecord &record, const char *cpText, char cSeparator);

}   // namespace AsioLibWrapper
