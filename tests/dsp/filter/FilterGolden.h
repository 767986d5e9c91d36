// Reference tables of tests/data/dsp/filter_golden.txt (made once with
// numpy/scipy by make_filter_golden.py beside it): windows, FIR designs and
// filter outputs from an implementation independent of ours.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace vlt_test
{

// Loads the file on the first call and keeps it until the program ends, so references handed out
// stay valid. If the file cannot be opened the map is empty and Golden throws for whatever name is
// asked.
inline const std::map<std::string, std::vector<double>> &GoldenTables()
{
    static const std::map<std::string, std::vector<double>> mapTables = [] {
        std::map<std::string, std::vector<double>> mapLoaded;
        std::ifstream File(DataPath("dsp/filter_golden.txt"));
        std::string strLine;
        while (std::getline(File, strLine))
        {
            if (strLine.rfind("table ", 0) != 0)
                continue;
            // A header line is "table", a name and a count, followed by that many lines with one
            // number each. Lines outside a table are skipped.
            std::istringstream Head(strLine.substr(6));
            std::string strName;
            size_t sizeCount = 0;
            Head >> strName >> sizeCount;
            std::vector<double> &vValues = mapLoaded[strName];
            vValues.resize(sizeCount);
            for (auto &dValue : vValues)
            {
                std::getline(File, strLine);
                dValue = std::stod(strLine);
            }
        }
        return mapLoaded;
    }();
    return mapTables;
}

// Throws on an unknown name, because an empty table would make Near succeed without comparing
// anything.
inline const std::vector<double> &Golden(const std::string &strName)
{
    const auto &mapTables = GoldenTables();
    auto It = mapTables.find(strName);
    if (It == mapTables.end())
        throw std::runtime_error("golden table missing: " + strName);
    return It->second;
}

// |a[i] - b[i]| <= dAbs + dRel |b[i]| for every i.
template <typename TA>
::testing::AssertionResult Near(const TA *pA, const std::vector<double> &vRef, double dAbs, double dRel = 0.0)
{
    // The length comes from vRef, so pA must point to at least that many elements.
    for (size_t i = 0; i < vRef.size(); i++)
    {
        const double dDiff = std::abs(static_cast<double>(pA[i]) - vRef[i]);
        // Negated so that a NaN difference counts as a failure.
        if (!(dDiff <= dAbs + dRel * std::abs(vRef[i])))
            return ::testing::AssertionFailure()
                << "element " << i << ": " << static_cast<double>(pA[i]) << " vs " << vRef[i] << " (diff "
                << dDiff << ")";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vlt_test
