// The network test endpoint "Salon" run as a program of its own beside the
// started player. For test programs built with VLT_TEST_ENDPOINT.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <string>

#include <QProcess>
#include <QStringList>

#include "PlayerProcess.h"

namespace
{
// Where "Salon" answers: its multicast group and port, a pair of its own
// for each test program, which may run beside the others.
struct stSalonAt
{
    const char *cpGroup;
    const char *cpPort;
};

// "Salon" with the arguments given, and the player's configuration playing
// to it (its log on with bLog); its port, or "" when it did not start.
inline std::string StartSalon(vlt_test::clPlayerProcess &Player, QProcess &Endpoint, const stSalonAt &At,
                              const QStringList &listArgs, bool bLog)
{
    Endpoint.start(VLT_TEST_ENDPOINT, QStringList{"--audio", QString::fromStdString(Player.Home() + "/audio.raw"),
                                                  "--name", "Salon", "--group", At.cpGroup, "--port", At.cpPort,
                                                  "--if", "127.0.0.1", "--format", "44100/24/2/pcm", "--paced",
                                                  "1"} +
                                          listArgs);
    if (!Endpoint.waitForReadyRead(5000))
        return std::string();
    ::mkdir((Player.Home() + "/.vorlenta").c_str(), 0755);
    vlt_test::WriteFile(Player.DataFile("Vorlenta.xml"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                        "\t<engine channels=\"2\" type=\"network\">\n"
                        "\t\t<defaults dither=\"0\" filter=\"0\" samplerate=\"44100\"/>\n"
                        "\t\t<network address=\"Salon\" mcast_group=\"" + std::string(At.cpGroup) +
                            "\" mcast_if=\"127.0.0.1\" port=\"" + At.cpPort + "\"/>\n"
                            "\t</engine>\n\t<log enabled=\"" + (bLog ? "1" : "0") + "\"/>\n</xml>\n");
    return Endpoint.readLine().trimmed().toStdString();
}

// Ends the endpoint, stopped or not, as the test leaves.
struct stEndpointEnd
{
    QProcess &Process;
    ~stEndpointEnd()
    {
        if (Process.processId() > 0)
            ::kill(static_cast<pid_t>(Process.processId()), SIGCONT);
        Process.terminate();
        Process.waitForFinished(5000);
    }
};

// How often strWhat stands in strText (lines the player printed).
inline size_t Count(const std::string &strText, const std::string &strWhat)
{
    size_t sizeCount = 0;
    for (size_t i = strText.find(strWhat); i != std::string::npos; i = strText.find(strWhat, i + 1))
        sizeCount++;
    return sizeCount;
}
}  // namespace
