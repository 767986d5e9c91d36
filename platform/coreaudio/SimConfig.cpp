// The configuration of the simulated audio devices: a small ini text.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "platform/coreaudio/SimAudio.h"
#include "platform/coreaudio/SimDevice.h"

namespace
{

// Turns the ini text into the records that shape the simulated devices, throwing clXSimAudio at
// the first entry it cannot accept. SimParseConfig walks the lines and SetDeviceKey stores each
// value in the current device, except those that depend on the rates: they wait in vLater until
// FinishDevice runs at the next header or at the end. SimParseFormats turns format notation into
// one record per rate, for those keys and for ParseFormat alike. Streams are numbered last, across
// all devices, from the constant below, which is also the bound that keeps device ids apart from
// stream ids.
constexpr AudioObjectID kFirstStreamId = 1000;

std::string Trim(const std::string &str)
{
    const auto b = str.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    const auto e = str.find_last_not_of(" \t\r\n");
    return str.substr(b, e - b + 1);
}

// Splits at cSep, trims each piece and drops the empty ones, so "44100,, 48000," yields two items
// and a blank text yields none.
std::vector<std::string> SplitTrimmed(const std::string &str, char cSep)
{
    std::vector<std::string> v;
    std::string strItem;
    std::istringstream in(str);
    while (std::getline(in, strItem, cSep))
    {
        strItem = Trim(strItem);
        if (!strItem.empty())
            v.push_back(strItem);
    }
    return v;
}

[[noreturn]] void Fail(const std::string &strWhat)
{
    throw clXSimAudio(strWhat);
}

// Base 0 lets the text choose its notation: 0x10 is 16 and 010 is 8. The end pointer catches
// trailing characters and errno a value out of range; a leading minus is refused because strtoul
// would wrap it to a large positive number instead of failing.
unsigned long ToNumber(const std::string &str, const char *cpWhat)
{
    char *cpEnd = nullptr;
    errno = 0;
    const unsigned long ul = std::strtoul(str.c_str(), &cpEnd, 0);
    if (str.empty() || *cpEnd != '\0' || errno != 0 || str[0] == '-')
        Fail(std::string(cpWhat) + " is not a number: \"" + str + "\"");
    return ul;
}

double ToRate(const std::string &str)
{
    char *cpEnd = nullptr;
    const double d = std::strtod(str.c_str(), &cpEnd);
    // The test is written as !(d > 0.0) so that NaN, for which the comparison is false, is refused
    // along with zero and negative rates.
    if (str.empty() || *cpEnd != '\0' || !(d > 0.0) || !std::isfinite(d))
        Fail("bad rate \"" + str + "\"");
    return d;
}

// "s24", "s24in32", "f32be", "dsd" into a description without rate or
// channels.
AudioStreamBasicDescription ParseEncoding(const std::string &strEnc)
{
    AudioStreamBasicDescription f{};
    f.mFramesPerPacket = 1;
    if (strEnc == "dsd")
    {
        f.mFormatID = kAudioFormatDirectStreamDigital;
        f.mBitsPerChannel = 1;
        f.mBytesPerFrame = 1;   // per channel, scaled below
        return f;
    }
    // [sf]<bits>[in<container>][be], read in one pass.
    const auto Digits = [&](size_t &pos) {
        const size_t posStart = pos;
        while (pos < strEnc.size() && strEnc[pos] >= '0' && strEnc[pos] <= '9')
            pos++;
        return strEnc.substr(posStart, pos - posStart);
    };
    if (strEnc.empty() || (strEnc[0] != 's' && strEnc[0] != 'f'))
        Fail("unknown encoding \"" + strEnc + "\"");
    size_t pos = 1;
    const std::string strBits = Digits(pos);
    std::string strContainer;
    if (strEnc.compare(pos, 2, "in") == 0)
    {
        pos += 2;
        strContainer = Digits(pos);
        // npos marks an "in" without a number, as in "s24in"; it keeps the compare below from
        // being called with a position past the end, which would throw std::out_of_range, and
        // makes the check after it refuse the text.
        if (strContainer.empty())
            pos = std::string::npos;
    }
    const bool bBigEndian = pos != std::string::npos && strEnc.compare(pos, std::string::npos, "be") == 0;
    if (strBits.empty() || pos == std::string::npos || (pos != strEnc.size() && !bBigEndian))
        Fail("unknown encoding \"" + strEnc + "\"");
    const bool bFloat = strEnc[0] == 'f';
    const unsigned long ulBits = ToNumber(strBits, "bits");
    // Without an "in" part the container is the bits rounded up to whole bytes: s24 gives 8 * ((24
    // + 7) / 8) = 24, while s20 gives 8 * (27 / 8) = 24 and so is not marked packed below.
    const unsigned long ulContainer =
        !strContainer.empty() ? ToNumber(strContainer, "container bits") : 8 * ((ulBits + 7) / 8);
    if (ulBits == 0 || ulBits > 64 || ulContainer % 8 != 0 || ulContainer < ulBits || ulContainer > 64)
        Fail("bad sample size in \"" + strEnc + "\"");
    if (bFloat && !(ulBits == 32 || ulBits == 64) )
        Fail("floating point is f32 or f64: \"" + strEnc + "\"");
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = bFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger;
    if (ulBits == ulContainer)
        f.mFormatFlags |= kAudioFormatFlagIsPacked;
    if (bBigEndian)
        f.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    f.mBitsPerChannel = static_cast<UInt32>(ulBits);
    f.mBytesPerFrame = static_cast<UInt32>(ulContainer / 8);   // per channel, scaled below
    return f;
}

// A range contributes both ends and a single rate one: 48000, 88200-96000 becomes 48000, 88200,
// 96000. The order is kept, since FinishDevice can take the first as the current rate.
std::vector<double> RangeEnds(const std::vector<AudioValueRange> &vRanges)
{
    std::vector<double> v;
    for (const auto &r : vRanges)
    {
        v.push_back(r.mMinimum);
        if (r.mMaximum != r.mMinimum)
            v.push_back(r.mMaximum);
    }
    return v;
}

AudioObjectID ParseDeviceHeader(const std::string &strSection)
{
    // "device", blanks, the id.
    const std::string strWord = "device";
    // The search starts right after the word: for "device 7" it finds position 7, for "device7"
    // position 6, which means no blank and is refused, and for a bare "device" npos.
    const size_t posId = strSection.find_first_not_of(" \t", strWord.size());
    if (strSection.compare(0, strWord.size(), strWord) != 0 || posId == strWord.size() ||
        posId == std::string::npos || strSection.find_first_not_of("0123456789", posId) != std::string::npos)
        Fail("unknown section [" + strSection + "]");
    const std::string strId = strSection.substr(posId);
    const unsigned long ulId = ToNumber(strId, "device id");
    if (ulId < 2 || ulId >= kFirstStreamId)
        Fail("device ids run from 2 to 999: " + strId);
    return static_cast<AudioObjectID>(ulId);
}

void SetDeviceKey(stSimDeviceConfig &dev, const std::string &strKey, const std::string &strValue,
    std::vector<stSimFailure> &vFailures, std::vector<std::pair<std::string, std::string>> &vLater)
{
    if (strKey == "name")
        dev.strName = strValue;
    else if (strKey == "output_name")
    {
        dev.bOutputName = true;
        dev.strOutputName = strValue;
    }
    else if (strKey == "manufacturer")
        dev.strManufacturer = strValue;
    else if (strKey == "model")
        dev.strModel = strValue;
    else if (strKey == "rates")
    {
        // A second line with the same key replaces the list instead of adding to it.
        dev.vRates.clear();
        for (const auto &strRange : SplitTrimmed(strValue, ','))
        {
            const auto sizeDash = strRange.find('-');
            AudioValueRange r;
            r.mMinimum = ToRate(Trim(strRange.substr(0, sizeDash)));
            r.mMaximum = (sizeDash == std::string::npos) ? r.mMinimum : ToRate(Trim(strRange.substr(sizeDash + 1)));
            if (r.mMaximum < r.mMinimum)
                Fail("rate range runs backwards: " + strRange);
            dev.vRates.push_back(r);
        }
    }
    else if (strKey == "streams")
    {
        dev.vStreams.clear();
        for (const auto &strStream : SplitTrimmed(strValue, ','))
        {
            // "out" or "in", blanks, the channels.
            const size_t posBlank = strStream.find_first_of(" \t");
            const std::string strDirection = strStream.substr(0, posBlank);
            const size_t posCount =
                posBlank == std::string::npos ? std::string::npos : strStream.find_first_not_of(" \t", posBlank);
            if ((strDirection != "out" && strDirection != "in") || posCount == std::string::npos ||
                strStream.find_first_not_of("0123456789", posCount) != std::string::npos)
                Fail("bad stream \"" + strStream + "\" (out N or in N)");
            // The id stays 0 until SimParseConfig has read the whole text and numbers the streams.
            dev.vStreams.push_back(
                {0, strDirection == "out", static_cast<unsigned int>(ToNumber(strStream.substr(posCount), "channels"))});
        }
    }
    else if (strKey == "virtual" || strKey == "physical" || strKey == "format" || strKey == "physical_format" ||
        strKey == "rate")
        vLater.emplace_back(strKey, strValue);   // they need the rates, which may come later
    else if (strKey == "period")
    {
        // Zero is refused in the text; SimDefaultConfig, which wants it, sets the field after
        // parsing.
        dev.uPeriod = static_cast<unsigned int>(ToNumber(strValue, "period"));
        if (dev.uPeriod == 0 || dev.uPeriod > 1u << 20)
            Fail("period out of range: " + strValue);
    }
    else if (strKey == "ring")
    {
        dev.uRing = static_cast<unsigned int>(ToNumber(strValue, "ring"));
        if (dev.uRing > 1u << 22)
            Fail("ring out of range: " + strValue);
    }
    else if (strKey == "pace")
        SimParsePace(strValue, dev.ePace, dev.dSpeed);
    else if (strKey == "capture")
        dev.strCapture = strValue;
    else if (strKey == "drop_silence")
        dev.bDropSilence = ToNumber(strValue, "drop_silence") != 0;
    else if (strKey == "fill")
        dev.ucFill = static_cast<unsigned char>(ToNumber(strValue, "fill"));
    else if (strKey == "fail")
    {
        for (const auto &strCall : SplitTrimmed(strValue, ','))
        {
            const auto sizeColon = strCall.find(':');
            // Selector 0 stands for any property and -1 for failing without end; the record
            // carries the device's id because the failures of all devices share one list.
            stSimFailure fail{dev.uId, Trim(strCall.substr(0, sizeColon)), 0, -1};
            if (sizeColon != std::string::npos)
            {
                const std::string strSel = Trim(strCall.substr(sizeColon + 1));
                if (strSel.size() != 4)
                    Fail("a property is named by its four characters: \"" + strSel + "\"");
                // The first character goes into the highest byte, the way four-character codes are
                // written: vfmt becomes 0x76666D74. The step through uint8_t keeps a character
                // above 0x7F from spreading its sign into the other bytes.
                fail.uSelector = (uint32_t(uint8_t(strSel[0])) << 24) | (uint32_t(uint8_t(strSel[1])) << 16) |
                    (uint32_t(uint8_t(strSel[2])) << 8) | uint32_t(uint8_t(strSel[3]));
            }
            vFailures.push_back(fail);
        }
    }
    else
        Fail("unknown key \"" + strKey + "\"");
}

// The keys that depend on the rates, then the current state's defaults.
void FinishDevice(stSimDeviceConfig &dev, const std::vector<std::pair<std::string, std::string>> &vLater)
{
    // By now the whole section has been read, so "*" expands against the final rates wherever the
    // rates line stood in it.
    const std::vector<double> vEnds = RangeEnds(dev.vRates);
    bool bRate = false, bFormat = false, bPhysical = false;
    for (const auto &[strKey, strValue] : vLater)
    {
        if (strKey == "virtual")
            dev.vVirtual = SimParseFormats(strValue, vEnds);
        else if (strKey == "physical")
            dev.vPhysical = SimParseFormats(strValue, vEnds);
    }
    for (const auto &[strKey, strValue] : vLater)
    {
        if (strKey == "rate")
        {
            dev.dRate = ToRate(strValue);
            bRate = true;
        }
        else if (strKey == "format" || strKey == "physical_format")
        {
            const auto v = SimParseFormats(strValue, vEnds);
            // 44100|48000:s24:2 expands to two records and is refused, as is "*" unless the rates
            // have a single end.
            if (v.size() != 1)
                Fail(strKey + " names one format: " + strValue);
            (strKey == "format" ? dev.Virtual : dev.Physical) = v[0].mFormat;
            (strKey == "format" ? bFormat : bPhysical) = true;
        }
    }
    // A format that was not given falls back to the first entry of its list; with an empty list
    // the description stays as it was constructed.
    if (!bFormat && !dev.vVirtual.empty())
        dev.Virtual = dev.vVirtual[0].mFormat;
    if (!bPhysical && !dev.vPhysical.empty())
        dev.Physical = dev.vPhysical[0].mFormat;
    // The rate is settled last because it can come from the format: with format = 48000:s24:2 and
    // no rate line the device starts at 48000, even if the rates begin with 44100. A rate line
    // wins over both.
    if (!bRate)
        dev.dRate = bFormat ? dev.Virtual.mSampleRate : (vEnds.empty() ? 0.0 : vEnds[0]);
}

}   // namespace

// A speed factor is real time with a divisor: "8" sets RealTime and 8.0, and the device then waits
// an eighth of each period. The named paces get 1.0, so a factor from an earlier call does not
// linger.
void SimParsePace(const std::string &strPace, eSimPace &ePace, double &dSpeed)
{
    dSpeed = 1.0;
    if (strPace == "realtime")
        ePace = eSimPace::RealTime;
    else if (strPace == "fast")
        ePace = eSimPace::Fast;
    else if (strPace == "manual")
        ePace = eSimPace::Manual;
    else
    {
        char *cpEnd = nullptr;
        const double d = std::strtod(strPace.c_str(), &cpEnd);
        if (strPace.empty() || *cpEnd != '\0' || !(d > 0.0) || !(d < 1e6))
            Fail("pace is realtime, fast, manual or a speed factor: \"" + strPace + "\"");
        ePace = eSimPace::RealTime;
        dSpeed = d;
    }
}

// Each comma-separated item is rates:encoding:channels with optional + flags, and multiplies out
// by its rates: 44100|48000:s24:2+ni gives two records, alike except for the rate. The order of
// the text is kept, since FinishDevice takes the first record as the default.
std::vector<AudioStreamRangedDescription> SimParseFormats(const std::string &strSpec,
    const std::vector<double> &vRangeEnds)
{
    std::vector<AudioStreamRangedDescription> vOut;
    for (const auto &strOne : SplitTrimmed(strSpec, ','))
    {
        auto vFlags = SplitTrimmed(strOne, '+');
        if (vFlags.empty())
            Fail("empty format");
        const auto vParts = SplitTrimmed(vFlags[0], ':');
        if (vParts.size() != 3)
            Fail("a format is rates:encoding:channels: \"" + strOne + "\"");
        AudioStreamBasicDescription f = ParseEncoding(vParts[1]);
        const unsigned long ulChannels = ToNumber(vParts[2], "channels");
        if (ulChannels == 0 || ulChannels > 256)
            Fail("channels out of range: " + vParts[2]);
        f.mChannelsPerFrame = static_cast<UInt32>(ulChannels);
        // From the size of one sample to that of a frame: s24 with two channels goes from 3 to 6.
        // The product covers all channels under +ni too, and the device code divides by the
        // channel count to get the width back.
        f.mBytesPerFrame *= f.mChannelsPerFrame;
        f.mBytesPerPacket = f.mBytesPerFrame;
        for (size_t i = 1; i < vFlags.size(); i++)
        {
            if (vFlags[i] == "ni")
                f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
            else if (vFlags[i] == "nm")
                f.mFormatFlags |= kAudioFormatFlagIsNonMixable;
            else if (vFlags[i] == "high")
                f.mFormatFlags |= kAudioFormatFlagIsAlignedHigh;
            else
                Fail("unknown format flag \"+" + vFlags[i] + "\"");
        }
        std::vector<double> vRates;
        if (vParts[0] == "*")
        {
            // ParseFormat passes no rate list, so "*" is refused there.
            vRates = vRangeEnds;
            if (vRates.empty())
                Fail("\"*\" needs the rates first");
        }
        else
            for (const auto &strRate : SplitTrimmed(vParts[0], '|'))
                vRates.push_back(ToRate(strRate));
        for (double dRate : vRates)
        {
            AudioStreamRangedDescription r{};
            r.mFormat = f;
            r.mFormat.mSampleRate = dRate;
            // Each record covers one exact rate, even where "*" came from the ends of a range.
            r.mSampleRateRange = {dRate, dRate};
            vOut.push_back(r);
        }
    }
    return vOut;
}

stSimConfig SimParseConfig(const std::string &strText)
{
    stSimConfig cfg;
    std::istringstream in(strText);
    std::string strLine;
    int iLine = 0;
    stSimDeviceConfig *pDevice = nullptr;
    std::vector<std::pair<std::string, std::string>> vLater;
    bool bDefault = false;
    // Completes the device read so far; before the first header pDevice is null and there is
    // nothing to complete. Clearing the list keeps one device's waiting keys from reaching the
    // next.
    auto fnFinish = [&] {
        if (pDevice)
            FinishDevice(*pDevice, vLater);
        vLater.clear();
    };
    try
    {
        while (std::getline(in, strLine))
        {
            iLine++;
            // The cut happens before key and value are looked at, so no value can contain # or ;.
            const auto sizeComment = strLine.find_first_of("#;");
            strLine = Trim(strLine.substr(0, sizeComment));
            if (strLine.empty())
                continue;
            if (strLine.front() == '[')
            {
                if (strLine.back() != ']')
                    Fail("section header without \"]\"");
                // This must precede emplace_back, which may move the devices and leave pDevice
                // dangling; the pointer is set afresh right after it.
                fnFinish();
                const AudioObjectID uId = ParseDeviceHeader(Trim(strLine.substr(1, strLine.size() - 2)));
                for (const auto &d : cfg.vDevices)
                    if (d.uId == uId)
                        Fail("device " + std::to_string(uId) + " twice");
                cfg.vDevices.emplace_back();
                pDevice = &cfg.vDevices.back();
                pDevice->uId = uId;
                continue;
            }
            const auto sizeEq = strLine.find('=');
            if (sizeEq == std::string::npos)
                Fail("expected key = value");
            const std::string strKey = Trim(strLine.substr(0, sizeEq));
            const std::string strValue = Trim(strLine.substr(sizeEq + 1));
            if (!pDevice)
            {
                if (strKey != "default")
                    Fail("only \"default\" stands before the first device");
                cfg.uDefault = static_cast<AudioObjectID>(ToNumber(strValue, "default"));
                bDefault = true;
                continue;
            }
            SetDeviceKey(*pDevice, strKey, strValue, cfg.vFailures, vLater);
        }
        fnFinish();
    }
    catch (const clXSimAudio &x)
    {
        // Gives errors from the lines their position; the check on the default device below
        // concerns the whole text and throws without one.
        throw clXSimAudio("line " + std::to_string(iLine) + ": " + x.what());
    }
    // With "out 2, in 2" on the first device and "out 2" on the second the ids are 1000, 1001 and
    // 1002.
    AudioObjectID uStream = kFirstStreamId;
    for (auto &d : cfg.vDevices)
        for (auto &s : d.vStreams)
            s.uId = uStream++;
    if (bDefault && std::none_of(cfg.vDevices.begin(), cfg.vDevices.end(),
                        [&](const stSimDeviceConfig &d) { return d.uId == cfg.uDefault; }))
        throw clXSimAudio("default device " + std::to_string(cfg.uDefault) + " is not configured");
    if (!bDefault)
        for (const auto &d : cfg.vDevices)
            if (std::any_of(d.vStreams.begin(), d.vStreams.end(), [](const stSimStream &s) { return s.bOutput; }))
            {
                cfg.uDefault = d.uId;
                break;
            }
    return cfg;
}

// Neither format nor rate is given, so FinishDevice picks the first of each: 44100 Hz, s32 with
// two channels, and s24in32 with two channels on the physical side. Each "*" covers eight rates,
// which makes 32 virtual and 16 physical formats.
stSimConfig SimDefaultConfig()
{
    // Two channels first, so a stereo stream gets a stereo format; the eight
    // channel formats serve set-ups of up to eight channels.
    stSimConfig cfg = SimParseConfig("[device 2]\n"
                                     "name = Vorlenta Simulated Output\n"
                                     "manufacturer = Vorlenta\n"
                                     "model = Simulated DAC\n"
                                     "rates = 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000\n"
                                     "streams = out 8\n"
                                     "virtual = *:s32:2, *:f32:2, *:s32:8, *:f32:8\n"
                                     "physical = *:s24in32:2, *:s24in32:8\n");
    // The device that stands in for the ALSA default device periods as it
    // does: a player woken every few milliseconds costs more than the music.
    cfg.vDevices[0].uPeriod = 0;
    return cfg;
}

AudioStreamBasicDescription clSimAudio::ParseFormat(const std::string &strSpec)
{
    const auto v = SimParseFormats(strSpec, {});
    // An empty text gives no record and a list of rates several; both are refused.
    if (v.size() != 1)
        throw clXSimAudio("one format expected: " + strSpec);
    return v[0].mFormat;
}
