// While Speaker setup's test tone sounds no track of the list plays: the
// remote's Status says track 0 (still playing: sound plays), the track table
// marks no row as playing and the window names the tone. Once the dialog
// closes the music, and what shows of it, come back.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QHostAddress>
#include <QStatusBar>
#include <QTcpSocket>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "SimDeviceWindow.h"
#include "app/DialogSpeakerSetup.h"
#include "app/Engine.h"
#include "base/LogFile.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/MediaFiles.h"
#include "support/QtTestSupport.h"

#if defined(VLT_HAVE_ENGINE) && defined(VLT_HAVE_CONTROL)
#include VLT_CONTROL_H

namespace
{
constexpr int TRACKS = 3;
// The simulated device the player's output plays into.
constexpr AudioObjectID DEVICE = 2;

class TestToneShown : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pWindow = StartSimDeviceWindow();
        ASSERT_NE(gpEngine, nullptr);
        for (int i = 1; i <= TRACKS; i++)
        {
            const std::string strFile = dir.File("track" + std::to_string(i) + ".flac");
            vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strFile) + " synth 30 sine " +
                              std::to_string(300 * i) + " vol 0.3");
            pWindow->playlistAdd(QString::fromStdString(strFile));
        }
        ASSERT_NE(pWindow->pControlServer, nullptr);
        QObject::connect(&Client, &QTcpSocket::readyRead, [this] { baReplies += Client.readAll(); });
        Client.connectToHost(QHostAddress::LocalHost, pWindow->pControlServer->port());
        ASSERT_TRUE(vlt_test::RunUntil([this] { return pWindow->pControlServer->hasClient(); }));
    }
    void TearDown() override
    {
        Client.abort();
        pWindow->stopTriggered(false);
        pWindow->uninitialize();
        pWindow.reset();
        gLogFile.Close();
    }
    // The Status reply as the remote reads it.
    QByteArray Status() { return Ask("<Status/>"); }
    // The reply to a request element.
    QByteArray Ask(const char *cpRequest)
    {
        baReplies.clear();
        Client.write(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + cpRequest + "\n");
        EXPECT_TRUE(vlt_test::RunUntil([this] { return baReplies.endsWith('\n'); }, 10000));
        return baReplies;
    }
    static QByteArray Attribute(const QByteArray &baReply, const char *cpName)
    {
        const QByteArray baKey = QByteArray(" ") + cpName + "=\"";
        const int iAt = baReply.indexOf(baKey);
        if (iAt < 0)
            return QByteArray();
        const int iFrom = iAt + baKey.size();
        return baReply.mid(iFrom, baReply.indexOf('"', iFrom) - iFrom);
    }
    // Lets the window's events run (its position refresh among them).
    static void PlayOn(int iMs)
    {
        vlt_test::RunUntil([] { return false; }, iMs);
    }
    // Seconds of sound (frames not all zero) in the device's capture.
    static double SoundedSeconds(const std::vector<unsigned char> &vecBytes)
    {
        const AudioStreamBasicDescription f = clSimAudio::CaptureFormat(DEVICE);
        if (f.mBytesPerFrame == 0 || f.mSampleRate <= 0)
            return 0.0;
        size_t sizeFrames = 0;
        for (size_t i = 0; i + f.mBytesPerFrame <= vecBytes.size(); i += f.mBytesPerFrame)
            if (std::any_of(vecBytes.begin() + i, vecBytes.begin() + i + f.mBytesPerFrame,
                            [](unsigned char c) { return c != 0; }))
                sizeFrames++;
        return static_cast<double>(sizeFrames) / f.mSampleRate;
    }
    // Lets the window's events run until the device's capture shows what
    // fnSeen looks for: looked at every 20 ms, as each look copies it whole.
    static bool RunUntilCaptured(const std::function<bool(const std::vector<unsigned char> &)> &fnSeen, int iMs)
    {
        return vlt_test::RunUntil(
            [&] {
                PlayOn(20);
                return fnSeen(clSimAudio::Capture(DEVICE));
            },
            iMs);
    }
    QList<int> MarkedRows() const
    {
        QList<int> listRows;
        for (const QTableWidgetItem *pItem : pWindow->ui.tableTracks->selectedItems())
            if (!listRows.contains(pItem->row()))
                listRows << pItem->row();
        if (pWindow->ui.tableTracks->currentRow() >= 0 && !listRows.contains(pWindow->ui.tableTracks->currentRow()))
            listRows << pWindow->ui.tableTracks->currentRow();
        return listRows;
    }
    // The list's last track is told as playing, to the remote and in the table.
    bool LastTrackShown()
    {
        return Attribute(Status(), "track") == QByteArray::number(TRACKS) && MarkedRows() == QList<int>{TRACKS - 1};
    }

    vlt_test::clTempDir dir;
    std::unique_ptr<clMainWindow> pWindow;
    QTcpSocket Client;
    QByteArray baReplies;
};
}   // namespace

TEST_F(TestToneShown, WhileTheToneSoundsNoListTrackIsToldAsPlaying)
{
    // The last track plays: the tone's own first signal would otherwise
    // pass for the list's first track.
    pWindow->trackActivated(TRACKS - 1);
    ASSERT_TRUE(vlt_test::RunUntil([this] { return LastTrackShown(); }, 20000))
        << baReplies.constData();
    const QByteArray baPlaying = Attribute(Status(), "state");

    struct stSeen
    {
        QByteArray baStatus;
        QList<int> listMarked;
        QString strTrackPane;
        QString strAlbumPane;
    };
    std::vector<stSeen> vecSeen;
    dlgtest::clDialogAnswer<clDialogSpeakerSetup> answer([&](clDialogSpeakerSetup *p) {
        // Both signals of the tone: all channels, then one at a time.
        for (int i = 0; i < 2; i++)
        {
            dlgtest::Tick(p->checkBoxTestTone);
            vlt_test::RunUntil([this] { return Attribute(Status(), "track") == "0"; }, 5000);
            PlayOn(1200);
            vecSeen.push_back({Status(), MarkedRows(), pWindow->ui.labelTrack->text(), pWindow->ui.labelAlbum->text()});
        }
        dlgtest::Click(p->buttonBox, QDialogButtonBox::Cancel);
    });
    pWindow->ui.actionSpeakerSetup->trigger();
    ASSERT_TRUE(answer.bDone);
    ASSERT_EQ(vecSeen.size(), 2u);
    for (const stSeen &s : vecSeen)
    {
        EXPECT_EQ(Attribute(s.baStatus, "track"), "0") << s.baStatus.constData();
        EXPECT_EQ(Attribute(s.baStatus, "state"), baPlaying) << s.baStatus.constData();
        EXPECT_EQ(s.listMarked, QList<int>()) << "a row is marked as playing while the tone sounds";
        EXPECT_TRUE(s.strTrackPane.contains("Test tone")) << s.strTrackPane.toStdString();
        // No track of the list plays, and the list still holds its tracks.
        EXPECT_TRUE(s.strAlbumPane.contains("/ " + QString::number(TRACKS))) << s.strAlbumPane.toStdString();
        EXPECT_FALSE(s.strAlbumPane.contains("0 / 0")) << s.strAlbumPane.toStdString();
    }

    // The music is back, and so is its track.
    EXPECT_TRUE(vlt_test::RunUntil([this] { return LastTrackShown(); }, 10000))
        << baReplies.constData();
    EXPECT_FALSE(pWindow->ui.labelTrack->text().contains("Test tone"));
}

// The tone turned off inside the dialog leaves the window showing that
// nothing sounds; the notice that the music waits for the dialog goes once
// the music plays again.
TEST_F(TestToneShown, TheWindowShowsTheToneOffAndTheNoticeGoesWithTheMusicBack)
{
    pWindow->trackActivated(TRACKS - 1);
    ASSERT_TRUE(vlt_test::RunUntil([this] { return LastTrackShown(); }, 20000)) << baReplies.constData();
    QString strNotice, strTrackPane;
    bool bPlayShown = true;
    dlgtest::clDialogAnswer<clDialogSpeakerSetup> answer([&](clDialogSpeakerSetup *p) {
        dlgtest::Tick(p->checkBoxTestTone);
        vlt_test::RunUntil([this] { return Attribute(Status(), "track") == "0"; }, 5000);
        PlayOn(1200);
        strNotice = pWindow->statusBar()->currentMessage();
        // Its choices cycled round to off.
        dlgtest::Tick(p->checkBoxTestTone);
        dlgtest::Tick(p->checkBoxTestTone);
        PlayOn(1200);
        strTrackPane = pWindow->ui.labelTrack->text();
        bPlayShown = pWindow->pActionPlay->isChecked();
        dlgtest::Click(p->buttonBox, QDialogButtonBox::Cancel);
    });
    pWindow->ui.actionSpeakerSetup->trigger();
    ASSERT_TRUE(answer.bDone);
    EXPECT_TRUE(strNotice.contains("test tone")) << strNotice.toStdString();
    EXPECT_FALSE(strTrackPane.contains("Test tone")) << strTrackPane.toStdString();
    EXPECT_FALSE(bPlayShown) << "Play shown down while nothing sounds";
    EXPECT_TRUE(vlt_test::RunUntil([this] { return LastTrackShown(); }, 10000)) << baReplies.constData();
    PlayOn(1500);
    EXPECT_FALSE(pWindow->statusBar()->currentMessage().contains("test tone"))
        << pWindow->statusBar()->currentMessage().toStdString();
}

// What the listener asks while the tone sounds: Stop and Pause hold when the
// dialog closes (and the tone ends at once); a move of the music is refused
// in words that say why, and nothing moves.
TEST_F(TestToneShown, WhatTheListenerAsksWhileTheToneSoundsIsTrue)
{
    struct stCase
    {
        const char *cpAsk;
        int iStateAfter;
    };
    const stCase aCases[] = {
        {"<Stop/>", clVorlentaEngine::ENGINE_STOPPED},
        {"<Pause/>", clVorlentaEngine::ENGINE_PAUSED},
        // Track 1 plays: Next and Previous, a seek and a track have somewhere
        // to go in the list.
        {"<Next/>", clVorlentaEngine::ENGINE_PLAYING},
        {"<Previous/>", clVorlentaEngine::ENGINE_PLAYING},
        {"<SelectTrack index=\"2\"/>", clVorlentaEngine::ENGINE_PLAYING},
        {"<Seek position=\"10\"/>", clVorlentaEngine::ENGINE_PLAYING},
        {"<Backward/>", clVorlentaEngine::ENGINE_PLAYING},
    };
    clSimAudio::CaptureToMemory(DEVICE, true);
    for (const stCase &c : aCases)
    {
        SCOPED_TRACE(c.cpAsk);
        const bool bMove = c.iStateAfter == clVorlentaEngine::ENGINE_PLAYING;
        pWindow->stopTriggered(false);
        pWindow->trackActivated(bMove ? 0 : TRACKS - 1);
        ASSERT_TRUE(vlt_test::RunUntil([&] { return Attribute(Status(), "track") == (bMove ? "1" : "3"); }, 20000));
        // The track is heard before the tone takes the output.
        clSimAudio::ClearCapture(DEVICE);
        ASSERT_TRUE(RunUntilCaptured([](const std::vector<unsigned char> &v) { return SoundedSeconds(v) >= 0.5; }, 20000));
        QByteArray baReply;
        double dSoundAfter = -1.0;
        dlgtest::clDialogAnswer<clDialogSpeakerSetup> answer([&](clDialogSpeakerSetup *p) {
            dlgtest::Tick(p->checkBoxTestTone);
            vlt_test::RunUntil([this] { return Attribute(Status(), "track") == "0"; }, 5000);
            // Asked while the tone sounds.
            clSimAudio::ClearCapture(DEVICE);
            EXPECT_TRUE(
                RunUntilCaptured([](const std::vector<unsigned char> &v) { return SoundedSeconds(v) >= 0.25; }, 10000))
                << "the tone was not heard";
            clSimAudio::ClearCapture(DEVICE);
            baReply = Ask(c.cpAsk);
            const size_t sizeAsked = clSimAudio::Capture(DEVICE).size();
            if (!bMove)
            {
                // Told as answered at once: the music the tone holds is
                // paused in its track, or stopped.
                const QByteArray baStatus = Status();
                const QByteArray baState = Ask("<State/>");
                const QByteArray baWanted = QByteArray::number(c.iStateAfter);
                EXPECT_EQ(Attribute(baStatus, "state"), baWanted) << baStatus.constData();
                EXPECT_EQ(Attribute(baState, "state"), baWanted) << baState.constData();
                EXPECT_EQ(Attribute(baStatus, "track"), c.iStateAfter == clVorlentaEngine::ENGINE_PAUSED
                                                            ? QByteArray::number(TRACKS)
                                                            : QByteArray("0"))
                    << baStatus.constData();
                // How long the device still sounded after the answer, read
                // from a second the device played after it (or two of the
                // clock where it plays nothing).
                const AudioStreamBasicDescription f = clSimAudio::CaptureFormat(DEVICE);
                const size_t sizeSecond = static_cast<size_t>(f.mBytesPerFrame * f.mSampleRate);
                RunUntilCaptured([&](const std::vector<unsigned char> &v) { return v.size() >= sizeAsked + sizeSecond; },
                                 2000);
                const std::vector<unsigned char> vecBytes = clSimAudio::Capture(DEVICE);
                size_t sizeLast = vecBytes.size();
                while (sizeLast > sizeAsked && vecBytes[sizeLast - 1] == 0)
                    sizeLast--;
                if (f.mBytesPerFrame > 0 && f.mSampleRate > 0)
                    dSoundAfter =
                        static_cast<double>(sizeLast - std::min(sizeLast, sizeAsked)) / f.mBytesPerFrame / f.mSampleRate;
            }
            dlgtest::Click(p->buttonBox, QDialogButtonBox::Cancel);
        });
        pWindow->ui.actionSpeakerSetup->trigger();
        ASSERT_TRUE(answer.bDone);
        RecordProperty(std::string(c.cpAsk).substr(1, 4) + "_reply", baReply.trimmed().toStdString());
        if (bMove)
        {
            EXPECT_EQ(Attribute(baReply, "result"), "Error") << baReply.constData();
            EXPECT_TRUE(baReply.contains("Speaker setup has the output")) << baReply.constData();
            // Nothing moved: once the music is back, the track that played
            // plays on.
            EXPECT_TRUE(vlt_test::RunUntil(
                [this] { return Attribute(Status(), "track") != "0" && gpEngine->GetState() == clVorlentaEngine::ENGINE_PLAYING; },
                10000));
            EXPECT_EQ(Attribute(Status(), "track"), "1");
        }
        else
        {
            // Stopped or paused, and it stays so once the dialog is closed.
            PlayOn(1500);
            EXPECT_EQ(Attribute(baReply, "result"), "OK") << baReply.constData();
            EXPECT_LT(dSoundAfter, 0.5) << "the tone sounded on after the answer";
        }
        EXPECT_EQ(gpEngine->GetState(), c.iStateAfter);
    }
    clSimAudio::CaptureToMemory(DEVICE, false);
}

#endif
