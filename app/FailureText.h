// What the person reads of a failure. The log keeps the whole chain
// ("clMainWindow::settingsTriggered(): clMainWindow::reinitEngine(): ...
// DeviceLookup(): lDrvs < 0"); the status bar, the touch view, the error
// stream and the remote reply show its innermost detail, put in words where
// that detail is the program's own shorthand ("No ASIO driver found in ...").
// Every layer words its details for a person; the table in FailureText.cpp
// holds the output's and the engine's older ones that are not, FailureWords
// (transports/) those of the sources and any shorthand left.
#pragma once

#include <QString>

QString PersonText(const QString &strChain);
