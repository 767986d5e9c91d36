/*
 * Checks header values against the player's limits and throws clXPlayable, worded for a person,
 * when one is out of range. The range checks share CheckRange, which hands the failing bound to
 * Refuse, while RefusalOf later picks those words back out of a caught exception by the class name
 * the checks throw under.
 */
#include "formats/Playable.h"

namespace
{

const char *const cpClass = "clPlayable";

// "<value and field>, more than the player plays (at most N)", or the
// lower bound's words below it.
void Refuse(const char *cpMethod, const std::string &strWhat, bool bAbove, const char *cpMore,
            const char *cpLess, uint64_t uBound, const char *cpUnit)
{
    XThrow<clXPlayable>(cpClass, cpMethod,
                        strWhat + ", " + (bAbove ? cpMore : cpLess) + " than the player plays (" +
                            (bAbove ? "at most " : "at least ") + std::to_string(uBound) + cpUnit + ")");
}

void CheckRange(const char *cpMethod, uint64_t uValue, uint64_t uMin, uint64_t uMax, const std::string &strWhat,
                const char *cpMore, const char *cpLess, const char *cpUnit)
{
    // Both bounds are allowed values: 32 channels pass, 33 reach the upper wording. Zero fails the
    // lower test wherever the minimum is 1, so it is refused as "fewer" or "shorter".
    if (uValue > uMax)
        Refuse(cpMethod, strWhat, true, cpMore, cpLess, uMax, cpUnit);
    if (uValue < uMin)
        Refuse(cpMethod, strWhat, false, cpMore, cpLess, uMin, cpUnit);
}

}  // namespace

void clPlayable::CheckChannels(uint64_t uChannels)
{
    CheckRange("CheckChannels", uChannels, 1, kMaxChannels, std::to_string(uChannels) + " channels", "more",
               "fewer", "");
}

void clPlayable::CheckRate(uint64_t uRate, bool bSDM)
{
    const std::string strWhat = std::string(bSDM ? "a DSD rate of " : "a sample rate of ") + std::to_string(uRate) + " Hz";
    CheckRange("CheckRate", uRate, bSDM ? kMinRateDSD : kMinRatePCM, bSDM ? kMaxRateDSD : kMaxRatePCM, strWhat,
               "higher", "lower", " Hz");
}

void clPlayable::CheckBits(uint64_t uBits, bool bFloat)
{
    CheckRange("CheckBits", uBits, 1, bFloat ? kMaxBitsFloat : kMaxBitsInteger,
               std::to_string(uBits) + (bFloat ? " bits a floating-point sample" : " bits a sample"), "more",
               "fewer", "");
}

void clPlayable::CheckBlockDSD(uint64_t uBytes)
{
    CheckRange("CheckBlockDSD", uBytes, 1, kMaxBlockDSD, "blocks of " + std::to_string(uBytes) + " bytes a channel",
               "longer", "shorter", "");
}

void clPlayable::CheckMusic(uint64_t uFrames)
{
    if (uFrames == 0)
        XThrow<clXPlayable>(cpClass, "CheckMusic", "it holds no music");
}

std::string clPlayable::RefusalOf(const std::exception &x)
{
    std::string strFrom;
    const std::string strDetail = XDetail(x.what(), &strFrom);
    // XDetail has to run first because it fills strFrom. Searching back from position 0 can match
    // only at the very start, so this is a prefix test. An exception thrown under another class
    // name yields an empty string, which callers read as "not a refusal".
    return strFrom.rfind(std::string(cpClass) + "::", 0) == 0 ? strDetail : std::string();
}
