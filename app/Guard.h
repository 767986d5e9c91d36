// The catch-all of a slot or set-up step: whatever escapes is logged as
// "clMainWindow::<method>(): " and its text (or "unknown exception") at the
// given level, and the caller learns whether the step ran through.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "base/Exception.h"
#include "base/LogFile.h"

// Told of every failure a guarded step logs, with the logged text: the window
// lets the control server answer the remote request that caused it.
inline std::function<void(const std::string &)> &FailureObserver()
{
    static std::function<void(const std::string &)> fnObserver;
    return fnObserver;
}

inline void LogFailure(char cLevel, const char *cpClass, const char *cpMethod,
                       const char *cpText)
{
    const std::string strMessage = XMessage(cpClass, cpMethod, cpText);
    gLogFile.Add(cLevel, strMessage.c_str());
    if (FailureObserver())
        FailureObserver()(strMessage);
}

template <class F>
bool Guarded(char cLevel, const char *cpClass, const char *cpMethod, F &&fnStep)
{
    try
    {
        fnStep();
        return true;
    }
    catch (const std::exception &x)
    {
        LogFailure(cLevel, cpClass, cpMethod, x.what());
    }
    catch (...)
    {
        LogFailure(cLevel, cpClass, cpMethod, "unknown exception");
    }
    return false;
}

// The window's own form.
template <class F>
bool WindowGuarded(char cLevel, const char *cpMethod, F &&fnStep)
{
    return Guarded(cLevel, "clMainWindow", cpMethod, static_cast<F &&>(fnStep));
}
