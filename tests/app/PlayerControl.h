// vlt-control run against a started player, and the free loopback port the
// players started next serve on. For test programs built with VLT_CONTROL_EXE.
#pragma once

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
