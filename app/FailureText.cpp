/*
 * Turns the text of a failure chain into one sentence for a person. PersonText() lets XDetail()
 * split off the innermost detail and its origin, looks the pair up in a table, then asks
 * FailureWords(), and at last shows the bare detail. The table holds functions rather than
 * finished texts, so translation and the driver folder are looked up when a failure is told, not
 * at program start.
 */
#include "app/FailureText.h"

#include <QCoreApplication>

#include <string>

#include "base/Exception.h"
#include "platform/asio/AsioLibWrapper.h"
#include "transports/FailureWords.h"

namespace
{
QString DriverFolder()
{
    return QString::fromStdString(AsioLibWrapper::DriverFolder());
}

// A detail that only the program's own developers read, and what it means to
// the person; cpFrom, when given, is the innermost "Class::Method" it must
// come from (the same shorthand means different things in different places).
struct clWording
{
    const char *cpFrom;
    // Compared as a whole, so a detail with anything added to it does not match.
    const char *cpDetail;
    QString (*pfnWords)();
};

// The first matching entry wins. An entry bound to an origin must therefore stand before one with
// a null origin and the same detail, or it would never be reached.
const clWording aWordings[] = {
    {"clASIOMiniEngine::DeviceLookup", "lDrvs < 0",
     [] {
         return QCoreApplication::translate("FailureText", "No ASIO driver found in %1: the folder cannot be read")
             .arg(DriverFolder());
     }},
    {"clASIOMiniEngine::InitAudioBase", "device not found",
     [] {
         return QCoreApplication::translate("FailureText",
                                            "The ASIO driver chosen in the settings is not among those in %1")
             .arg(DriverFolder());
     }},
    {"clASIOMiniEngine::InitAudioBase", "AsioLibWrapper::CreateInstance()",
     [] { return QCoreApplication::translate("FailureText", "The ASIO driver could not be started"); }},
    {"clASIOMiniEngine::InitAudioBase", "ASIOInit()",
     [] { return QCoreApplication::translate("FailureText", "The ASIO driver refused to start its device"); }},
    {"clASIOMiniEngine::DiscoverRates", "ASIOGetChannels()",
     [] { return QCoreApplication::translate("FailureText", "The ASIO driver does not tell its channels"); }},
    {"clNetMiniEngine::Initialize", "adapter not found",
     [] {
         return QCoreApplication::translate("FailureText",
                                            "No Kavrimo endpoint of the name chosen in the settings answered");
     }},
    {nullptr, "Transport == NULL",
     [] {
         return QCoreApplication::translate("FailureText",
                                            "Nothing to play: choose a file, a folder or a playlist first");
     }},
    {nullptr, "AEngine == NULL",
     [] {
         return QCoreApplication::translate("FailureText",
                                            "No audio output is open: check the output in the settings");
     }},
    {nullptr, "vecRandom.empty()",
     [] { return QCoreApplication::translate("FailureText", "Nothing to play: the list is empty"); }},
    // The network endpoint's connection, from its control requests and its stream.
    {nullptr, "clSocket::WaitWrite()",
     [] { return QCoreApplication::translate("FailureText", "The network endpoint did not take data in time"); }},
    {nullptr, "clSocket::WaitRead()",
     [] { return QCoreApplication::translate("FailureText", "The network endpoint did not answer in time"); }},
    {nullptr, "clSocket::SendLine()",
     [] { return QCoreApplication::translate("FailureText", "The connection to the network endpoint broke"); }},
    {nullptr, "clSocket::RecvLine()",
     [] {
         return QCoreApplication::translate("FailureText",
                                            "The network endpoint closed the connection or did not answer in time");
     }},
    {nullptr, "unknown exception",
     [] { return QCoreApplication::translate("FailureText", "An unexpected failure (unknown exception)"); }},
};

}   // namespace

QString PersonText(const QString &strChain)
{
    std::string strFrom;
    const std::string strDetail = XDetail(strChain.toStdString(), &strFrom);
    // "device not found" is worded here only when it comes from clASIOMiniEngine::InitAudioBase;
    // the same detail from another origin runs through the whole table and goes on to
    // FailureWords().
    for (const clWording &Wording : aWordings)
        if (strDetail == Wording.cpDetail && (Wording.cpFrom == nullptr || strFrom == Wording.cpFrom))
            return Wording.pfnWords();
    const std::string strWords = FailureWords(strFrom, strDetail);
    if (!strWords.empty())
    {
        QString strText = QString::fromStdString(strWords);
        // The words may begin in lower case, but here they stand as a sentence of their own. The
        // test for empty above is what makes index 0 valid.
        strText[0] = strText[0].toUpper();
        return strText;
    }
    // No wording is known: the detail itself is shown, without the chain of methods before it.
    return QString::fromStdString(strDetail);
}
