// The library dialog on a real configuration and a real folder tree made of
// FLAC files: shown, edited, scanned (within its bounds, with a link cycle),
// cancelled and accepted.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <set>

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "app/DialogPaths.h"
#include "app/DialogProgress.h"
#include "support/LogCapture.h"

using namespace dlgtest;

namespace
{
// The paths dialog with its folder picker answered by the test.
class clPathsUnderTest : public clDialogPaths
{
public:
    using clDialogPaths::clDialogPaths;
    // Each call takes the next pick off the front of the queue. With none left it returns a null
    // string, as Qt's own folder picker does when the person cancels.
    QString getDirectory(const QString &) override
    {
        if (queuePicks.empty())
            return QString();
        const QString strPick = queuePicks.front();
        queuePicks.pop_front();
        return strPick;
    }
    // Filled before the click that asks for a folder. One entry is used up per request, so two
    // clicks need two entries, in click order.
    std::deque<QString> queuePicks;
};

// Flattens columns 0 to 3 of each row into one string joined by "|", so an empty last cell leaves
// a trailing bar, as in "/m/b|Miles|Blue|". Rows come in the order shown, so the comparisons check
// the sorting too. Every cell must hold an item, because text() is called on it directly.
std::vector<std::string> Rows(QTableWidget *pTable)
{
    std::vector<std::string> vecRows;
    for (int r = 0; r < pTable->rowCount(); r++)
    {
        std::string strRow;
        for (int c = 0; c < 4; c++)
            strRow += (c ? "|" : "") + pTable->item(r, c)->text().toStdString();
        vecRows.push_back(strRow);
    }
    return vecRows;
}

// Finds a row by the exact text of its path column, or gives -1. The tests look the row up anew
// before each edit, so they do not depend on where an earlier edit left it.
int RowOf(QTableWidget *pTable, const QString &strPath)
{
    for (int r = 0; r < pTable->rowCount(); r++)
        if (pTable->item(r, 0)->text() == strPath)
            return r;
    return -1;
}

// Makes 441 frames of silence (0.01 s at 44100 Hz), encodes them and removes the WAV, so only the
// FLAC is left in the folder to be scanned. strTags goes to the shell unquoted because it may
// carry several -T options; the paths sit in single quotes and so must not contain one.
void Flac(const std::string &strPath, const std::string &strTags)
{
    const std::string strWav = strPath + ".wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + strWav + "' trim 0 0.01 && flac -s -f " + strTags +
                           " -o '" + strPath + "' '" + strWav + "' && rm '" + strWav + "'")
                              .c_str()),
              0);
}
}

TEST(DialogPaths, KeepsUnreadEntriesAndRenamesWithoutHiddenDuplicates)
{
    vlt_test::clLogCapture log;
    clConfigFile config(R"(<xml>
  <engine>
    <transport pdm_conv="5">
      <directory album="Blue" artist="Miles" path="/m/b"/>
      <directory path="/m/a"/>
      <directory album="x"/>
      <directory artist="Old" path="/m/c"/>
      <directory artist="New" cover="file:///m/c/cover.jpg" path="/m/c"/>
      <note/>
    </transport>
  </engine>
</xml>
)");
    clPathsUnderTest dlg(nullptr, config.Root.GetElement("engine")->GetElement("transport"));
    dlg.realize();
    Screenshot(&dlg, "dialogPaths");
    QTableWidget *pTable = dlg.tableWidgetPaths;
    // Five directory elements give three rows: the one without a path is left out and logged, and
    // of the two for /m/c the later one, "New", is shown.
    EXPECT_EQ(Rows(pTable), (std::vector<std::string> {"/m/a|||", "/m/b|Miles|Blue|", "/m/c|New||"}));
    EXPECT_TRUE(log.Contains("! clDialogPaths::realize(): clXmlElement::GetAttribute(): not found"));

    TypeCell(pTable, RowOf(pTable, "/m/a"), 1, "Ann");
    TypeCell(pTable, RowOf(pTable, "/m/b"), 0, "/m/bb");
    // A path another row shows, or no path at all, goes back.
    TypeCell(pTable, RowOf(pTable, "/m/c"), 0, "/m/a");
    TypeCell(pTable, RowOf(pTable, "/m/c"), 0, "");
    EXPECT_EQ(Rows(pTable), (std::vector<std::string> {"/m/a|Ann||", "/m/bb|Miles|Blue|", "/m/c|New||"}));
    // The old key /m/b must be gone: a rename moves the entry and does not leave a second one
    // behind the table. The two refused edits leave /m/c under its own key.
    EXPECT_EQ(dlg.mapPaths.keys(), (QStringList {"/m/a", "/m/bb", "/m/c"}));

    Click(dlg.buttonBox, QDialogButtonBox::Ok);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The pathless directory and the note element were never shown, yet they survive the save. The
    // hidden "Old" duplicate of /m/c does not, and the cover, which has no column, is kept.
    EXPECT_EQ(config.Saved(), clConfigFile::Expect(R"(<xml>
  <engine>
    <transport pdm_conv="5">
      <directory album="x"/>
      <directory album="" artist="Ann" path="/m/a" performer=""/>
      <directory album="Blue" artist="Miles" path="/m/bb" performer=""/>
      <directory album="" artist="New" cover="file:///m/c/cover.jpg" path="/m/c"/>
      <note/>
    </transport>
  </engine>
</xml>
)"));
}

// Builds a folder tree anew for each test under a temporary directory, with one case per branch: a
// tagged album with pictures, an untagged album, a playlist, a chain of nested folders and a link
// that forms a cycle.
class DialogPathsScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        strRoot = tree.Path() + "/R";
        const std::string strAlbum = strRoot + "/ArtistA/AlbumB";
        ASSERT_EQ(std::system(("mkdir -p '" + strAlbum + "' '" + strRoot + "/ArtistA/NoTags' '" + strRoot +
                               "/Lists' '" + strRoot + "/d1/d2/d3/d4'")
                                  .c_str()),
                  0);
        // The album tag carries double quotes on purpose: the table is expected to show it as Say
        // 'Hi', with single quotes.
        Flac(strAlbum + "/01.flac", "-T 'ARTIST=Tag Artist' -T 'ALBUM=Say \"Hi\"' -T PERFORMER=Perf");
        // Two candidate pictures in one folder, so that the scan has to choose; the test expects
        // Front Cover.png to win over folder.jpg.
        std::ofstream(strAlbum + "/Front Cover.png") << "png";
        std::ofstream(strAlbum + "/folder.jpg") << "jpg";
        // With no tags to read, artist and album have to come from the folder names, here ArtistA
        // and NoTags.
        Flac(strRoot + "/ArtistA/NoTags/01.flac", "");
        // The only music in the d1 chain lies four levels below the root, so a limit of three must
        // miss it.
        Flac(strRoot + "/d1/d2/d3/d4/01.flac", "");
        std::ofstream(strRoot + "/Lists/mix.m3u8") << "#EXTM3U\n";
        // A link back to the root: the walk must not go round it.
        ASSERT_EQ(symlink(strRoot.c_str(), (strRoot + "/ArtistA/loop").c_str()), 0);
    }

    vlt_test::clTempDir tree;
    std::string strRoot;
};

TEST_F(DialogPathsScan, TreeWithinItsBoundsAndSingleAdd)
{
    clConfigFile config("<xml>\n  <engine>\n    <transport/>\n  </engine>\n</xml>\n");
    clPathsUnderTest dlg(nullptr, config.Root.GetElement("engine")->GetElement("transport"));
    dlg.realize();
    // Set before the click, since the scan runs inside it. The root counts as level 0, which makes
    // d3 the deepest folder read and leaves d4 out.
    dlg.uMaxDepth = 3;
    const QString qsRoot = QString::fromStdString(strRoot);
    dlg.queuePicks = {qsRoot};
    {
        // Has to exist before the click: the scan and its message box both run to their end before
        // mouseClick returns.
        clBoxAnswerer answer;
        QTest::mouseClick(dlg.pushButtonAddTree, Qt::LeftButton);
        ASSERT_EQ(answer.listTexts.size(), 1);
        EXPECT_TRUE(answer.listTexts[0].startsWith("The scan stopped at its limits (3 folder levels"));
    }
    EXPECT_TRUE(dlg.bScanLimited);
    // The eight are R, ArtistA, AlbumB, NoTags, Lists, d1, d2 and d3. The link named loop adds
    // nothing to the count.
    EXPECT_EQ(dlg.ulScanFolders, 8u);
    // The playlist gets a row of its own, with its file name as the album and no artist. Nothing
    // from the d1 chain appears.
    EXPECT_EQ(Rows(dlg.tableWidgetPaths),
              (std::vector<std::string> {qsRoot.toStdString() + "/ArtistA/AlbumB|Tag Artist|Say 'Hi'|Perf",
                                         qsRoot.toStdString() + "/ArtistA/NoTags|ArtistA|NoTags|",
                                         qsRoot.toStdString() + "/Lists/mix.m3u8||mix.m3u8|"}));
    // The table has no cover column, so the chosen picture is checked in the map behind it, where
    // it is held as a file URL.
    EXPECT_EQ(dlg.mapPaths[qsRoot + "/ArtistA/AlbumB"]["cover"],
              QUrl::fromLocalFile(qsRoot + "/ArtistA/AlbumB/Front Cover.png").toString());
    EXPECT_TRUE(dlg.tableWidgetPaths->isSortingEnabled());
    // The progress box is a child of the dialog and must be gone once the scan ends, not merely
    // hidden.
    EXPECT_EQ(dlg.findChild<clDialogProgress *>(), nullptr);

    // Structure only: the names decide, the readers are not asked.
    clConfigFile other("<xml>\n  <engine>\n    <transport/>\n  </engine>\n</xml>\n");
    clPathsUnderTest dlgAdd(nullptr, other.Root.GetElement("engine")->GetElement("transport"));
    dlgAdd.realize();
    Tick(dlgAdd.checkBoxStructure);
    dlgAdd.queuePicks = {qsRoot + "/ArtistA/AlbumB"};
    QTest::mouseClick(dlgAdd.pushButtonAdd, Qt::LeftButton);
    // The same folder gave "Tag Artist" and "Say 'Hi'" when its tags were read; now both values
    // come from the folder names and the performer stays empty.
    EXPECT_EQ(Rows(dlgAdd.tableWidgetPaths),
              (std::vector<std::string> {qsRoot.toStdString() + "/ArtistA/AlbumB|ArtistA|AlbumB|"}));
    Click(dlgAdd.buttonBox, QDialogButtonBox::Ok);
    EXPECT_EQ(other.Saved(), clConfigFile::Expect("<xml>\n  <engine>\n    <transport>\n      <directory album=\"AlbumB\" "
                                                  "artist=\"ArtistA\" path=\"" +
                                                  strRoot + "/ArtistA/AlbumB\"/>\n    </transport>\n  </engine>\n</xml>\n"));
}

TEST_F(DialogPathsScan, CancelStopsPromptlyAndAnUnreadableRootIsReported)
{
    vlt_test::clLogCapture log;
    clConfigFile config("<xml>\n  <engine>\n    <transport/>\n  </engine>\n</xml>\n");
    clPathsUnderTest dlg(nullptr, config.Root.GetElement("engine")->GetElement("transport"));
    dlg.realize();
    // The first click scans the real tree and is cancelled; the second gets a root that does not
    // exist.
    dlg.queuePicks = {QString::fromStdString(strRoot), "/nonexistent/root"};
    // The person presses Cancel on the progress box once two folders are done.
    QTimer press;
    // The click below blocks until the scan ends, so this handler runs only when the scan lets
    // events through. That is also what makes a press on Cancel possible.
    QObject::connect(&press, &QTimer::timeout, [&dlg] {
        auto *pCancel = dlg.findChild<QPushButton *>("pushButtonCancel");
        // The button does not exist until the progress box is up, and bScanCancelled keeps a later
        // tick from pressing again while the scan winds down.
        if (pCancel && dlg.ulScanFolders >= 2 && !dlg.bScanCancelled)
        {
            Screenshot(dlg.findChild<clDialogProgress *>(), "dialogPathsScan");
            QTest::mouseClick(pCancel, Qt::LeftButton);
        }
    });
    press.start(0);
    QTest::mouseClick(dlg.pushButtonAddTree, Qt::LeftButton);
    press.stop();
    EXPECT_TRUE(dlg.bScanCancelled);
    EXPECT_GE(dlg.ulScanFolders, 2u);
    // Allows one more folder after the second to be counted before the cancel takes effect, far
    // short of the nine in the tree.
    EXPECT_LE(dlg.ulScanFolders, 3u);
    EXPECT_TRUE(dlg.tableWidgetPaths->isSortingEnabled());

    QTest::mouseClick(dlg.pushButtonAddTree, Qt::LeftButton);
    EXPECT_TRUE(log.Contains(std::string("! clDialogPaths::clickedAddTree(): clDirEntry::ReadDir(): opendir(): ") +
                             std::strerror(ENOENT)));
    EXPECT_EQ(dlg.findChild<clDialogProgress *>(), nullptr);
    Click(dlg.buttonBox, QDialogButtonBox::Cancel);
    // The first scan had already read folders, but leaving with Cancel must write none of it to
    // the configuration.
    EXPECT_EQ(config.Saved(), clConfigFile::Expect("<xml>\n  <engine>\n    <transport/>\n  </engine>\n</xml>\n"));
}

// While a tree is scanned the progress box names the folder being read, one
// after the other, as it draws them; a long path keeps both of its ends.
TEST_F(DialogPathsScan, ProgressNamesTheFolderBeingScanned)
{
    // Paths too long for the box, told apart only by their ends.
    std::vector<std::string> vecTails;
    for (int i = 1; i <= 12; i++)
    {
        // The number stands in both folder names, as in "name 1/Album 1", so a text that ends this
        // way identifies one folder out of the twelve.
        const std::string strTail = "name " + std::to_string(i) + "/Album " + std::to_string(i);
        ASSERT_EQ(std::system(("mkdir -p '" + strRoot + "/An artist with a rather long " + strTail + "'").c_str()), 0);
        vecTails.push_back(strTail);
    }
    clConfigFile config("<xml>\n  <engine>\n    <transport/>\n  </engine>\n</xml>\n");
    clPathsUnderTest dlg(nullptr, config.Root.GetElement("engine")->GetElement("transport"));
    dlg.realize();
    dlg.queuePicks = {QString::fromStdString(strRoot)};

    // What the box draws: the texts of its labels and its bar, at each paint.
    struct clPainted : QObject
    {
        // Sees the events of the whole application and keeps only paints of labels and bars whose
        // window is the progress box. It returns false on every path, so the widgets still draw
        // themselves.
        bool eventFilter(QObject *pObject, QEvent *pEvent) override
        {
            auto *pWidget = qobject_cast<QWidget *>(pObject);
            if (pEvent->type() != QEvent::Paint || !pWidget || !qobject_cast<clDialogProgress *>(pWidget->window()))
                return false;
            QString strText;
            if (auto *pLabel = qobject_cast<QLabel *>(pWidget))
                strText = pLabel->text();
            else if (auto *pBar = qobject_cast<QProgressBar *>(pWidget))
                strText = pBar->text();
            else
                return false;
            setTexts.insert(strText);
            // Measured in the widget's own font at the moment of painting, so a text that was not
            // shortened enough for its current width is recorded.
            if (pWidget->fontMetrics().horizontalAdvance(strText) > pWidget->width())
                listCut << strText;
            return false;
        }
        // A set, because the same text may be painted many times. It mixes label and bar texts, so
        // its size is not a count of folders.
        std::set<QString> setTexts;
        // Texts drawn wider than the widget that shows them.
        QStringList listCut;
    } painted;
    // Installed on the application because the progress box is created only during the click and
    // cannot be given a filter beforehand.
    qApp->installEventFilter(&painted);
    // One picture of the box halfway through, taken between two paints.
    QTimer shot;
    QObject::connect(&shot, &QTimer::timeout, [&] {
        if (painted.setTexts.size() < 8)
            return;
        if (auto *pProgress = dlg.findChild<clDialogProgress *>())
            Screenshot(pProgress, "dialogPathsScanFolder");
        // Stops at the first tick that finds eight texts, so that one picture at most is taken.
        shot.stop();
    });
    shot.start(0);
    QTest::mouseClick(dlg.pushButtonAddTree, Qt::LeftButton);
    shot.stop();
    qApp->removeEventFilter(&painted);

    const QString strStart = QString::fromStdString(strRoot).left(8);
    for (const std::string &strTail : vecTails)
    {
        // The middle of the path may be left out, so only both ends are compared: the first eight
        // characters of the root and the folder's own tail.
        const bool bShown = std::any_of(painted.setTexts.begin(), painted.setTexts.end(), [&](const QString &t) {
            return t.endsWith(QString::fromStdString(strTail)) && t.startsWith(strStart);
        });
        EXPECT_TRUE(bShown) << strTail;
    }
    EXPECT_TRUE(painted.listCut.isEmpty()) << painted.listCut.join("\n").toStdString();
}
