/*
 * Checks the configuration tree against a table of rules, and on request puts defaults where a
 * rule is broken. BadValues walks the table, finds each rule's element and attribute and lets Why
 * judge the text; a reason that is not empty becomes a clBadValue holding a pointer into the tree.
 * PutDefaults writes through that pointer, so the elements must still exist when it runs. The
 * volume floor and ceiling are compared apart from the table, because a rule sees one value at a
 * time.
 */
#include "app/ConfigCheck.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "base/XmlElement.h"

namespace cfgcheck
{

namespace
{

// Picks the branch in Why, and with it the fields of clRule that count: Integer reads vecValues or
// else the range, Number the range, Word the word list, and Whole none of them.
enum class eKind
{
    Integer,   // a whole number in a range, or one of a list
    Number,    // a decimal number in a range
    Whole,     // any whole number (a switch: 0 off)
    Word       // one of a list of words
};

// What the start does with a value the rule refuses.
enum class eAtStart
{
    Default,   // the default takes its place in the tree
    Left       // read where it is used, which tells its own failure
};

// One attribute and what it may hold. Rules() fills it by position, so a new field belongs at the
// end with a default value; put in the middle, it would shift the entries of the table.
struct clRule
{
    std::string strElement;   // below the root, '/' between levels
    const char *cpAttribute;
    eKind eType;
    const char *cpWhat;
    // Both ends are allowed values. One pair of doubles serves Integer and Number alike.
    double dLowest = 0;
    double dHighest = 0;
    // When this is not empty it replaces the range: dac_bits has the range 0 to 0 and still takes
    // 24.
    std::vector<long> vecValues;
    std::vector<const char *> vecWords;
    // PutDefaults writes this text without checking it, so it has to keep the rule itself.
    const char *cpDefault = "0";
    eAtStart eStart = eAtStart::Default;
};

// The output elements that keep a device's settings.
const char *const acpBackends[] = {"coreaudio", "asio", "network", "alsa", "wasapi"};

std::vector<clRule> Rules()
{
    std::vector<clRule> vecRules = {
        {"engine", "type", eKind::Word, "an output type", 0, 0, {},
         {"coreaudio", "asio", "network", "alsa", "oss", "wasapi", "null"}, "coreaudio"},
        // The engine plays at most 32 channels.
        {"engine", "channels", eKind::Integer, "a channel count", 1, 32, {}, {}, "2"},
        {"engine", "volume_min", eKind::Number, "a volume in dB", kVolumeMinLowest, kVolumeMinHighest, {}, {}, "-60"},
        {"engine", "volume_limit", eKind::Number, "a volume in dB", kVolumeLimitLowest, kVolumeLimitHighest, {}, {},
         "0"},
        {"engine", "pipeline_sdm", eKind::Whole, "a switch (0 off, 1 on)", 0, 0, {}, {}, "0"},
        {"engine", "cuda", eKind::Whole, "a switch (0 off, 1 on)", 0, 0, {}, {}, "0"},
        {"engine", "auto_family", eKind::Whole, "a switch (0 off, 1 on)", 0, 0, {}, {}, "0"},
        {"engine", "direct_sdm", eKind::Whole, "a switch (0 off, 1 on)", 0, 0, {}, {}, "1"},
        // A filter, dither, oversampling or modulator no list offers is no
        // fault: the engine plays its own default in its place, and the
        // dialog shows none chosen and keeps it. One that is no number is.
        {"engine/defaults", "filter", eKind::Whole, "a filter number", 0, 0, {}, {}, "6"},
        {"engine/defaults", "dither", eKind::Whole, "a dither number", 0, 0, {}, {}, "5"},
        {"engine/defaults", "oversampling", eKind::Whole, "an oversampling filter number", 0, 0, {}, {}, "6"},
        {"engine/defaults", "modulator", eKind::Whole, "a modulator number", 0, 0, {}, {}, "6"},
        // 0 allows no automatic rate: only a rate chosen plays.
        {"engine/defaults", "samplerate", eKind::Integer, "a rate in Hz", 0, 1536000, {}, {}, "96000"},
        {"engine/defaults", "bitrate", eKind::Integer, "a rate in Hz", 0, 49152000, {}, {}, "2822400"},
        // A log switch that is no number ends the start before this check.
        {"log", "enabled", eKind::Whole, "a switch (0 off, 1 on)", 0, 0, {}, {}, "0", eAtStart::Left},
        {"interface", "full_screen", eKind::Whole, "a switch (0 off, 1 on)", 0, 0, {}, {}, "0", eAtStart::Left},
    };
    // These rules are added for each element in the list, whichever output type is chosen;
    // BadValues passes over the elements a tree does not have.
    for (const char *cpBackend : acpBackends)
    {
        const std::string strPath = std::string("engine/") + cpBackend;
        // The rule keeps the bare pointer, which outlives this loop because it points to a string
        // literal and not into the temporary list.
        for (const char *cpBuffer : {"buffer_time", "period_time"})
            vecRules.push_back({strPath, cpBuffer, eKind::Integer, "a buffer time in ms", 0, 250, {}, {}, "0"});
        vecRules.push_back(
            {strPath, "dac_bits", eKind::Integer, "a DAC width in bits", 0, 0, {0, 16, 18, 20, 22, 24, 32}, {}, "0"});
        vecRules.push_back({strPath, "pack_sdm", eKind::Integer, "a DSD packing", 0, 0, {0, 1}, {}, "0"});
        // The highest offset is an int put into a double inside braces, which compiles only
        // because it is a constant expression; a variable there would be a narrowing error.
        vecRules.push_back(
            {strPath, "channel_offset", eKind::Integer, "a channel offset", 0, kChannelOffsetHighest, {}, {}, "0"});
        vecRules.push_back({strPath, "dualwire", eKind::Whole, "a switch (0 off, 1 on)", 0, 0, {}, {}, "0"});
    }
    return vecRules;
}

// Goes down one level for each name and gives null at the first one missing. For "engine/defaults"
// the first '/' is at 6, so "engine" is looked up and sizeAt becomes 7; no further '/' is found,
// std::min takes the length 15, "defaults" is looked up, and sizeAt 16 ends the loop.
clXmlElement *ElementAt(clXmlElement *pRoot, const std::string &strPath)
{
    clXmlElement *pElement = pRoot;
    size_t sizeAt = 0;
    while (pElement != nullptr && sizeAt <= strPath.size())
    {
        const size_t sizeEnd = std::min(strPath.find('/', sizeAt), strPath.size());
        clXmlElement *pChild = nullptr;
        if (!pElement->GetElement(&pChild, strPath.substr(sizeAt, sizeEnd - sizeAt).c_str()))
            return nullptr;
        pElement = pChild;
        sizeAt = sizeEnd + 1;
    }
    return pElement;
}

// Whole values are written without decimals, so -160.0 reads "-160". The limit of 1e15 keeps the
// cast within long long and sends infinity to FromFloat.
std::string Number(double dValue)
{
    if (dValue == std::floor(dValue) && std::fabs(dValue) < 1e15)
        return std::to_string(static_cast<long long>(dValue));
    return clString::FromFloat(dValue).c_str();
}

// Joins with commas and a last "or": 0, 16, 18 becomes "0, 16 or 18". A single item stands alone
// and an empty list gives an empty text.
std::string OneOf(const std::vector<std::string> &vecItems)
{
    std::string str;
    for (size_t i = 0; i < vecItems.size(); i++)
        str += (i == 0 ? "" : (i + 1 == vecItems.size() ? " or " : ", ")) + vecItems[i];
    return str;
}

// Why the value breaks the rule; empty when it keeps it.
std::string Why(const clRule &rule, const clString &strValue)
{
    const std::string strWhat = std::string("is not ") + rule.cpWhat;
    switch (rule.eType)
    {
        case eKind::Word:
        {
            std::vector<std::string> vecWords;
            for (const char *cpWord : rule.vecWords)
            {
                if (strValue == cpWord)
                    return std::string();
                vecWords.push_back(cpWord);
            }
            return strWhat + ": " + OneOf(vecWords);
        }
        case eKind::Whole:
            try
            {
                // Only whether the conversion throws matters. The number is dropped, so a switch
                // set to 7 passes.
                strValue.ToInt();
                return std::string();
            }
            catch (...)
            {
                return strWhat;
            }
        case eKind::Number:
        {
            const std::string strRange = strWhat + " from " + Number(rule.dLowest) + " to " + Number(rule.dHighest);
            try
            {
                const double dValue = strValue.ToDouble();
                // NaN makes both comparisons false and is therefore refused like a value out of
                // range.
                return dValue >= rule.dLowest && dValue <= rule.dHighest ? std::string() : strRange;
            }
            catch (...)
            {
                return strRange;
            }
        }
        case eKind::Integer:
        {
            // Built before the conversion because a number that is not allowed and a text that is
            // no number are told in the same words.
            std::string strAllowed;
            if (rule.vecValues.empty())
                strAllowed = " from " + Number(rule.dLowest) + " to " + Number(rule.dHighest);
            else
            {
                std::vector<std::string> vecValues;
                for (long lValue : rule.vecValues)
                    vecValues.push_back(std::to_string(lValue));
                strAllowed = ": " + OneOf(vecValues);
            }
            try
            {
                const long lValue = strValue.ToInt();
                if (rule.vecValues.empty())
                    return lValue >= rule.dLowest && lValue <= rule.dHighest ? std::string() : strWhat + strAllowed;
                for (long lAllowed : rule.vecValues)
                    if (lValue == lAllowed)
                        return std::string();
            }
            catch (...)
            {
            }
            // Reached by a number missing from the list and, since the catch above swallows the
            // exception, by text that does not convert.
            return strWhat + strAllowed;
        }
    }
    // Each kind returns inside the switch; a value outside the enum would end here and count as
    // keeping the rule.
    return std::string();
}

}   // namespace

std::vector<clBadValue> BadValues(clXmlElement *pRoot)
{
    std::vector<clBadValue> vecBad;
    if (pRoot == nullptr)
        return vecBad;
    // The loop keeps the returned table alive until it ends, so the reference to each rule stays
    // good.
    for (const clRule &rule : Rules())
    {
        clXmlElement *pElement = ElementAt(pRoot, rule.strElement);
        clString *pValue = nullptr;
        if (pElement == nullptr || !pElement->GetAttribute(&pValue, rule.cpAttribute))
            continue;
        const std::string strWhy = Why(rule, *pValue);
        if (strWhy.empty())
            continue;
        clBadValue bad;
        bad.strKey = rule.strElement + "@" + rule.cpAttribute;
        bad.strValue = clXmlElement::PlainValue(*pValue).c_str();
        bad.strWhy = strWhy;
        bad.strDefault = rule.cpDefault;
        bad.pElement = pElement;
        bad.strAttribute = rule.cpAttribute;
        // False for log@enabled and interface@full_screen, the rules marked Left; they are still
        // reported, but PutDefaults passes them over.
        bad.bAtStart = rule.eStart != eAtStart::Left;
        vecBad.push_back(bad);
    }
    return vecBad;
}

std::string Words(const clBadValue &bad)
{
    return bad.strKey + "=\"" + bad.strValue + "\" " + bad.strWhy;
}

std::vector<std::string> PutDefaults(const std::vector<clBadValue> &vecBad)
{
    std::vector<std::string> vecWords;
    for (const clBadValue &bad : vecBad)
    {
        if (!bad.bAtStart)
            continue;
        bad.pElement->SetAttribute(bad.strAttribute.c_str(), bad.strDefault.c_str());
        // The words still quote the refused text, because bad holds its own copy. With channels at
        // 64 they read: engine@channels="64" is not a channel count from 1 to 32; 2 is used.
        vecWords.push_back(Words(bad) + "; " + bad.strDefault + " is used");
    }
    return vecWords;
}

// NaN on either side gives false, so it does not count as a refused range here.
bool VolumeRangeRefused(double dMin, double dLimit)
{
    return dMin > dLimit;
}

// Needed besides the table: a floor of -60 and a ceiling of -80 each lie within their own range,
// yet are refused together.
std::string VolumeRangeWords(clXmlElement *pRoot)
{
    clXmlElement *pEngine = pRoot ? ElementAt(pRoot, "engine") : nullptr;
    clString *pMin = nullptr;
    clString *pLimit = nullptr;
    if (pEngine == nullptr || !pEngine->GetAttribute(&pMin, "volume_min") ||
        !pEngine->GetAttribute(&pLimit, "volume_limit"))
        return std::string();
    try
    {
        if (!VolumeRangeRefused(pMin->ToDouble(), pLimit->ToDouble()))
            return std::string();
    }
    catch (...)
    {
        // A value that is no number leaves nothing to compare; BadValues is what reports it.
        return std::string();
    }
    return std::string("engine@volume_min=\"") + pMin->c_str() + "\" is above engine@volume_limit=\"" +
           pLimit->c_str() + "\": the minimum volume must not exceed the maximum";
}

}   // namespace cfgcheck
