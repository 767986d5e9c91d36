// The values the configuration may hold for what the Settings dialog edits
// (output type and its element, channels, volume range, switches, PCM and
// SDM defaults, log and full screen): one table, used by the dialog for its
// ranges, by the import to refuse a file, and at start to put the default
// in place of a value the player cannot use.
#pragma once

#include <string>
#include <vector>

class clXmlElement;

namespace cfgcheck
{

// A value the player cannot use: the key as the file names it
// ("engine/defaults@filter"), the value, why, and the default that may take
// its place.
struct clBadValue
{
    std::string strKey;
    std::string strValue;
    std::string strWhy;
    std::string strDefault;
    // Where the value is stored.
    clXmlElement *pElement = nullptr;
    std::string strAttribute;
    // At start the default takes its place in the tree; false: the reader
    // tells its own failure where the value is used.
    bool bAtStart = true;
};

// Every value of the tree that no rule allows, in the order of the table;
// keys that are absent are not checked.
std::vector<clBadValue> BadValues(clXmlElement *pRoot);
// The words of one bad value: engine@channels="999999" is not a channel
// count from 1 to 32.
std::string Words(const clBadValue &bad);
// At start: the bad values the player cannot read where it uses them,
// each replaced by its default in the tree (the file is left as it is);
// the words of each told, with the default used.
std::vector<std::string> PutDefaults(const std::vector<clBadValue> &vecBad);
// A volume floor above its ceiling, which the Settings dialog refuses
// (equal values switch the volume control off).
bool VolumeRangeRefused(double dMin, double dLimit);
// The same in the tree (empty: none, or the values are not numbers).
std::string VolumeRangeWords(clXmlElement *pRoot);

// Ranges the dialog's fields take.
constexpr double kVolumeMinLowest = -160.0;
constexpr double kVolumeMinHighest = 0.0;
constexpr double kVolumeLimitLowest = -160.0;
constexpr double kVolumeLimitHighest = 20.0;
constexpr int kChannelOffsetHighest = 126;

}   // namespace cfgcheck
