// The processing-object factories and the GPU offload switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/Exception.h"
#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/rate/Factories.h"
#include "dsp/filter/Filter.h"
#include "dsp/rate/Polyphase.h"
#include "dsp/rate/PolyphaseDesign.h"

namespace
{

// Sets DSP_USE_CUDA for one test and restores the old state.
class clCudaEnv
{
public:
    explicit clCudaEnv(const char *pszValue)
    {
        const char *pszOld = std::getenv("DSP_USE_CUDA");
        bHad = pszOld != nullptr;
        if (bHad)
            strOld = pszOld;
        if (pszValue)
            setenv("DSP_USE_CUDA", pszValue, 1);
        else
            unsetenv("DSP_USE_CUDA");
    }
    ~clCudaEnv()
    {
        if (bHad)
            setenv("DSP_USE_CUDA", strOld.c_str(), 1);
        else
            unsetenv("DSP_USE_CUDA");
    }

private:
    bool bHad;
    std::string strOld;
};

}  // namespace

TEST(Factories, SwitchValues)
{
    struct stCase
    {
        const char *pszValue;
        bool bRequested;
    };
    const stCase aCases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"0x1", true}, {"-1", true},
        {"010", true}};
    for (const stCase &Case : aCases)
    {
        clCudaEnv Env(Case.pszValue);
        EXPECT_EQ(dsp_gpu_requested(), Case.bRequested) << (Case.pszValue ? Case.pszValue : "(unset)");
    }
}

// Without GPU classes every request yields a working processor object.
TEST(Factories, PolyphaseOnTheProcessor)
{
    for (const char *pszValue : {static_cast<const char *>(nullptr), "0", "1"})
    {
        clCudaEnv Env(pszValue);
        std::unique_ptr<clPolyphase> pPoly = polyphase_new();
        ASSERT_TRUE(pPoly);
        EXPECT_FALSE(pPoly->IsOffload());
        clPolyphaseDesign Design;
        Design.Initialize(44100, 88200, true, false);
        pPoly->Initialize(Design);
        double adX[4] = {1, 0, 0, 0}, adY[8] = {};
        EXPECT_EQ(pPoly->Process(adY, 8, adX, 4), 7);
    }
}

TEST(Factories, FilterOnTheProcessor)
{
    for (const char *pszValue : {static_cast<const char *>(nullptr), "0", "1"})
    {
        clCudaEnv Env(pszValue);
        std::unique_ptr<clFilter> pFilter = filter_new();
        ASSERT_TRUE(pFilter);
        EXPECT_FALSE(pFilter->IsOffload());
        EXPECT_EQ(pFilter->GetConvolution(), clFilter::CONVOLUTION_OVERLAP_ADD);
    }
}

TEST(Factories, ClosedInterpolatorOnTheProcessor)
{
    for (const char *pszValue : {static_cast<const char *>(nullptr), "0", "1"})
    {
        clCudaEnv Env(pszValue);
        std::unique_ptr<clClosedInterpolator> pClosed = closed_interpolator_new();
        ASSERT_TRUE(pClosed);
        EXPECT_FALSE(pClosed->IsOffload());
        pClosed->Initialize(2, 16, false);
        EXPECT_EQ(pClosed->GetDelay(), 16);
        double adX[8] = {1, 0, 0, 0, 0, 0, 0, 0}, adY[16] = {};
        EXPECT_TRUE(pClosed->Process(adY, 16, adX, 8));
    }
}

TEST(Factories, NonIntegerSwitchThrows)
{
    clCudaEnv Env("yes");
    for (int iFactory = 0; iFactory < 3; iFactory++)
    {
        try
        {
            if (iFactory == 0)
                polyphase_new();
            else if (iFactory == 1)
                filter_new();
            else
                closed_interpolator_new();
            ADD_FAILURE() << "no error from factory " << iFactory;
        }
        catch (const clXString &e)
        {
            EXPECT_STREQ(e.what(), "clString::ToInt(): not an integer");
        }
    }
}
