/*
 * Checks the delay line's sample timing, its fill value, the state it keeps between calls and its
 * argument errors. SetSize sets the length and the silence that comes out first; Process then
 * shifts samples through, singly or in blocks. Each test builds fresh lines, so no state passes
 * between tests.
 */
#include "engine/DelayLine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

TEST(DelayLine, LengthNDelaysByNMinusOne)
{
    struct Case
    {
        long lLength;
        std::vector<double> vecOut;
    };
    const std::vector<double> vecIn = {1, 2, 3, 4};
    // Lengths 0 and 1 both pass input straight through; length 3 puts two zeros first, and length
    // 5 holds back all four samples.
    const Case aCases[] = {
        {0, {1, 2, 3, 4}},
        {1, {1, 2, 3, 4}},
        {3, {0, 0, 1, 2}},
        {5, {0, 0, 0, 0}},
    };
    for (const Case &c : aCases)
    {
        clDelayLine<double> Line;
        Line.SetSize(c.lLength, 0.0);
        std::vector<double> vecOne(vecIn.size()), vecBlock(vecIn.size()), vecInPlace(vecIn);
        // One line per call form, since each keeps its past samples and sharing would leak them
        // into the next result.
        clDelayLine<double> Line2, Line3;
        Line2.SetSize(c.lLength, 0.0);
        Line3.SetSize(c.lLength, 0.0);
        for (size_t i = 0; i < vecIn.size(); i++)
            Line.Process(&vecOne[i], vecIn[i]);
        Line2.Process(vecBlock.data(), vecIn.data(), static_cast<long>(vecIn.size()));
        Line3.Process(vecInPlace.data(), static_cast<long>(vecInPlace.size()));
        EXPECT_EQ(vecOne, c.vecOut) << "length " << c.lLength;
        EXPECT_EQ(vecBlock, c.vecOut) << "length " << c.lLength;
        EXPECT_EQ(vecInPlace, c.vecOut) << "length " << c.lLength;
    }
}

TEST(DelayLine, ByteLineFillsWithItsSilence)
{
    clDelayLine<unsigned char> Line;
    Line.SetSize(clDelayLine<unsigned char>::LengthForDelay(3), 0xAA);
    std::vector<unsigned char> vecData = {1, 2, 3, 4, 5};
    Line.Process(vecData.data(), static_cast<long>(vecData.size()));
    EXPECT_EQ(vecData, (std::vector<unsigned char>{0xAA, 0xAA, 0xAA, 1, 2}));
    // Reset clears what the line carried across blocks.
    Line.Reset(0x69);
    unsigned char uc = 9;
    Line.Process(uc);
    EXPECT_EQ(uc, 0x69);
}

TEST(DelayLine, DelayOfDCarriesAcrossBlocks)
{
    clDelayLine<double> Line;
    // Longer than two blocks of 3 and no multiple of it, so the first real sample emerges
    // mid-block, at index 7.
    const long lDelay = 7;
    Line.SetSize(clDelayLine<double>::LengthForDelay(lDelay), 0.0);
    std::vector<double> vecOut;
    for (int iBlock = 0; iBlock < 5; iBlock++)
    {
        std::vector<double> vecBlock(3);
        for (int i = 0; i < 3; i++)
            vecBlock[i] = iBlock * 3 + i + 1;
        // The long argument selects the in-place block form; a double there means one input
        // sample.
        Line.Process(vecBlock.data(), 3L);
        vecOut.insert(vecOut.end(), vecBlock.begin(), vecBlock.end());
    }
    for (size_t i = 0; i < vecOut.size(); i++)
        EXPECT_EQ(vecOut[i], i < lDelay ? 0.0 : static_cast<double>(i - lDelay + 1)) << i;
}

TEST(DelayLine, RejectsBadSizesAndCounts)
{
    clDelayLine<double> Line;
    Line.SetSize(2, 5.0);
    try
    {
        Line.SetSize(-1, 0.0);
        FAIL();
    }
    catch (const std::runtime_error &x)
    {
        EXPECT_STREQ(x.what(), "clDelayLine::SetSize(): lNewSize < 0");
    }
    EXPECT_EQ(Line.GetSize(), 2);   // unchanged
    double d = 1.0;
    try
    {
        Line.Process(&d, 0L);
        FAIL();
    }
    catch (const std::range_error &x)
    {
        EXPECT_STREQ(x.what(), "clDelayLine::Process(): lCount <= 0");
    }
    EXPECT_THROW(Line.Process(&d, &d, -3L), std::range_error);
}
