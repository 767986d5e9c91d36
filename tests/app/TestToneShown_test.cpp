// While Speaker setup's test tone sounds no track of the list plays: the
// remote's Status says track 0 (still playing: sound plays), the track table
// marks no row as playing and the window names the tone. Once the dialog
// closes the music, and what shows of it, come back.
#include <sys/stat.h>

#include <fstream>

#include <QAction>
#include <QCheckBox>
#include <QHostAddress>
#include <QTcpSocket>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "app/DialogSpeakerSetup.h"
#include "app/Engine.h"
#include "base/LogFile.h"
#include "support/MediaFiles.h"
#include "support/QtTestSupport.h"

#if defined(VLT_HAVE_ENGINE) && defined(VLT_HAVE_CONTROL)
#include VLT_CONTROL_H

namespace
{
constexpr int TRACKS = 3;

class TestToneShown : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pWindow = MakeWindow({"--nostate"});
        ::mkdir(gstrDataPath.c_str(), 0755);
        std::ofstream(gstrConfigFile.c_str()) << dlgtest::clConfigFile::Expect(R"(<xml>
  <engine channels="2" type="coreaudio" volume_limit="0" volume_min="-60">
    <defaults dither="5" filter="6" modulator="6" oversampling="6" samplerate="96000"/>
    <transport/>
  </engine>
  <log enabled="1"/>
</xml>
)");
        pWindow->bHeadless = true;
        pWindow->initialize();
        pWindow->setup();
        pWindow->splashDone();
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
    QByteArray Status()
    {
        baReplies.clear();
        Client.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Status/>\n");
        EXPECT_TRUE(vlt_test::RunUntil([this] { return baReplies.endsWith('\n'); }));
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
    };
    std::vector<stSeen> vecSeen;
    dlgtest::clDialogAnswer<clDialogSpeakerSetup> answer([&](clDialogSpeakerSetup *p) {
        // Both signals of the tone: all channels, then one at a time.
        for (int i = 0; i < 2; i++)
        {
            dlgtest::Tick(p->checkBoxTestTone);
            vlt_test::RunUntil([this] { return Attribute(Status(), "track") == "0"; }, 5000);
            PlayOn(1200);
            vecSeen.push_back({Status(), MarkedRows(), pWindow->ui.labelTrack->text()});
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
    }

    // The music is back, and so is its track.
    EXPECT_TRUE(vlt_test::RunUntil([this] { return LastTrackShown(); }, 10000))
        << baReplies.constData();
    EXPECT_FALSE(pWindow->ui.labelTrack->text().contains("Test tone"));
}

#endif
