// vlt-control run against a started player, and the free loopback port the
// players started next serve on. For test programs built with VLT_CONTROL_EXE.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>

#include "PlayerProcess.h"

namespace
{

struct clReply
{
    int iExitCode = -1;
    std::string strErr;
};

// vlt-control's answer (it prints on stderr); a client still running after
// iLimitMs is killed and answers nothing.
inline clReply Control(quint16 uPort, const QStringList &listArgs, int iLimitMs = 20000)
{
    QProcess Process;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("VLT_CONTROL_TIMEOUT", "10");
    Process.setProcessEnvironment(Env);
    Process.start(VLT_CONTROL_EXE, QStringList{QStringLiteral("127.0.0.1:%1").arg(uPort)} + listArgs);
    clReply Reply;
    if (!Process.waitForFinished(iLimitMs))
    {
        Process.kill();
        Process.waitForFinished(5000);
        return Reply;
    }
    Reply.iExitCode = Process.exitCode();
    Reply.strErr = Process.readAllStandardError().toStdString();
    return Reply;
}

// Asks until the player answers the request without a failure, or the time
// is up; Reply then holds the last answer.
inline bool Answered(vlt_test::clPlayerProcess &Player, quint16 uPort, const QStringList &listArgs, clReply &Reply,
                     std::chrono::milliseconds msLimit)
{
    return Player.WaitFor(
        [&] {
            Reply = Control(uPort, listArgs);
            return Reply.iExitCode == 0;
        },
        msLimit);
}

// A request sent on a control connection opened beforehand, so that the
// moment it leaves is known (no client program to start first), and the
// player's answer.
struct stAsked
{
    // When it left, and when its answer had come whole.
    std::chrono::steady_clock::time_point tSent, tAnswered;
    std::string strReply;
    bool Refused() const { return strReply.empty() || strReply.find("result=\"Error\"") != std::string::npos; }
};

inline stAsked Ask(quint16 uPort, const std::string &strRequest)
{
    using Clock = std::chrono::steady_clock;
    stAsked Asked;
    const int iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uPort);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (connect(iFd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0)
    {
        close(iFd);
        return Asked;
    }
    const std::string strDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + strRequest;
    Asked.tSent = Clock::now();
    if (send(iFd, strDocument.data(), strDocument.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(strDocument.size()))
    {
        close(iFd);
        return Asked;
    }
    // Half closed: the player answers what it got, then closes.
    shutdown(iFd, SHUT_WR);
    const auto tEnd = Clock::now() + std::chrono::seconds(20);
    char acBuf[4096];
    while (Clock::now() < tEnd)
    {
        pollfd pfd {iFd, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        const ssize_t iGot = recv(iFd, acBuf, sizeof(acBuf), 0);
        if (iGot <= 0)
            break;
        Asked.strReply.append(acBuf, static_cast<size_t>(iGot));
        // An answer is one element: empty, or closed after its text.
        const size_t sizeResult = Asked.strReply.find("result=\"");
        if (Asked.tAnswered == Clock::time_point() && sizeResult != std::string::npos &&
            (Asked.strReply.find("/>", sizeResult) != std::string::npos ||
             Asked.strReply.find("</", sizeResult) != std::string::npos))
            Asked.tAnswered = Clock::now();
    }
    // No whole answer: it waited all this while.
    if (Asked.tAnswered == Clock::time_point())
        Asked.tAnswered = Clock::now();
    close(iFd);
    return Asked;
}

// A free loopback port, which the players started next serve on.
inline quint16 ControlPort()
{
    QTcpServer Probe;
    if (!Probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 uPort = Probe.serverPort();
    ::setenv("VLT_CONTROL_PORT", std::to_string(uPort).c_str(), 1);
    return uPort;
}

}  // namespace
