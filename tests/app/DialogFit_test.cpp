// Every dialog of the player as a person first sees it: at its default size,
// at the smallest size it allows and larger, with the default font and with
// a larger one, each label, button, check box, combo entry, spin box value,
// group title and column header is shown in full, and no two widgets of the
// form overlap or stick out of the widget that holds them.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QtMath>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "app/DialogASIOmapping.h"
#include "app/DialogAbout.h"
#include "app/DialogConvolution.h"
#include "app/DialogDSDsettings.h"
#include "app/DialogMatrix.h"
#include "app/DialogNetworkNaming.h"
#include "app/DialogPaths.h"
#include "app/DialogProgress.h"
#include "app/DialogSettings.h"
#include "app/DialogSpeakerSetup.h"

using namespace dlgtest;

namespace
{
// An unnamed widget is described through its parents: a nameless QLineEdit inside spinGain comes
// out as "QLineEdit in spinGain". The recursion stops at the first ancestor with an object name,
// so there must be one somewhere up the chain.
std::string Name(const QWidget *pWidget)
{
    QString strName = pWidget->objectName();
    if (strName.isEmpty())
        strName = QString(pWidget->metaObject()->className()) + " in " + Name(pWidget->parentWidget()).c_str();
    return strName.toStdString();
}

std::string Quoted(const QString &strText)
{
    return "\"" + strText.toStdString() + "\"";
}

// A widget of the form, as against the parts a composite widget builds
// for itself (spin box editors, scroll bars, viewports) and the buttons a
// button box makes.
bool IsFormWidget(const QWidget *pWidget)
{
    // Qt names some of its internal children itself, such as qt_spinbox_lineedit, so testing for
    // an empty name alone would let those parts through to the overlap check.
    return !pWidget->objectName().isEmpty() && !pWidget->objectName().startsWith("qt_");
}

// What a person cannot read or reach in pDialog as it is shown now.
std::vector<std::string> Faults(QWidget *pDialog)
{
    // Faults are collected rather than asserted one by one, so a single run reports everything
    // wrong at one size. An empty result means the dialog passes.
    std::vector<std::string> vecFaults;
    auto fault = [&vecFaults](const QWidget *pWidget, const std::string &strWhat) {
        vecFaults.push_back(Name(pWidget) + ": " + strWhat);
    };
    // An exact fit passes: a need of 80 px in 80 px is fine, 81 px in 80 px is reported.
    auto tooNarrow = [&fault](const QWidget *pWidget, const QString &strText, int iNeed, int iHave) {
        if (iNeed > iHave)
            fault(pWidget, Quoted(strText) + " needs " + std::to_string(iNeed) + " px, has " + std::to_string(iHave));
    };
    auto tooLow = [&fault](const QWidget *pWidget, const QString &strText, int iNeed, int iHave) {
        if (iNeed > iHave)
            fault(pWidget, Quoted(strText) + " needs " + std::to_string(iNeed) + " px high, has " +
                               std::to_string(iHave));
    };

    // The search is recursive, so it also reaches the inner parts of composite widgets. Their text
    // is checked like any other; only the geometry checks at the end of the loop are limited to
    // form widgets.
    for (QWidget *pWidget : pDialog->findChildren<QWidget *>())
    {
        // isVisible() is false for a widget whose parent is hidden, so pages not in front are
        // passed over. The window() test leaves out child dialogs and popups, which are windows of
        // their own.
        if (!pWidget->isVisible() || pWidget->window() != pDialog)
            continue;
        QStyle *pStyle = pWidget->style();
        // The widget's own metrics are used, not the application's, since a widget can have a font
        // of its own.
        const QFontMetrics fm = pWidget->fontMetrics();

        // The first branch that matches a widget decides how its text is measured. A widget that
        // matches none, such as an empty label, still goes on to the geometry checks below.
        if (auto *pLabel = qobject_cast<QLabel *>(pWidget); pLabel && !pLabel->text().isEmpty())
        {
            const QRect rect = pLabel->contentsRect().adjusted(pLabel->margin(), pLabel->margin(),
                                                                -pLabel->margin(), -pLabel->margin());
            // Under AutoText a QLabel picks its format with mightBeRichText(), so the same call is
            // made here to measure the text the way the label draws it.
            const bool bRich = pLabel->textFormat() == Qt::RichText ||
                               (pLabel->textFormat() == Qt::AutoText && Qt::mightBeRichText(pLabel->text()));
            // A wrapped label fits any width by breaking lines, so only its height can fall short.
            // heightForWidth() already includes the margins, which is why it is compared with the
            // full height and not with rect.
            if (pLabel->wordWrap())
                tooLow(pLabel, pLabel->text(), pLabel->heightForWidth(pLabel->width()), pLabel->height());
            else if (bRich)
            {
                // Plain font metrics would count the markup as text, so rich text is laid out in a
                // document. No text width is set, so lines break only where the markup breaks
                // them.
                QTextDocument doc;
                doc.setDefaultFont(pLabel->font());
                // A QTextDocument has a margin of its own by default. Left in, it would be added
                // to every need and report labels that do fit.
                doc.setDocumentMargin(0);
                doc.setHtml(pLabel->text());
                tooNarrow(pLabel, pLabel->text(), qCeil(doc.idealWidth()), rect.width());
                tooLow(pLabel, pLabel->text(), qCeil(doc.size().height()), rect.height());
            }
            else
            {
                // With TextShowMnemonic the ampersand of a shortcut takes no room, so "&Add" is
                // measured as "Add". Line breaks in the text count towards the height.
                const QSize size = fm.size(Qt::TextShowMnemonic, pLabel->text());
                tooNarrow(pLabel, pLabel->text(), size.width(), rect.width());
                tooLow(pLabel, pLabel->text(), size.height(), rect.height());
            }
        }
        else if (auto *pButton = qobject_cast<QAbstractButton *>(pWidget); pButton && !pButton->text().isEmpty())
        {
            QSize sizeText = fm.size(Qt::TextShowMnemonic, pButton->text());
            QStyleOptionButton opt;
            opt.initFrom(pButton);
            opt.text = pButton->text();
            // Some platforms put icons on the standard buttons.
            if (!pButton->icon().isNull())
            {
                opt.icon = pButton->icon();
                opt.iconSize = pButton->iconSize();
                // The icon is counted into the text's width together with a 4 px gap: a 16 px icon
                // adds 20 px.
                sizeText.rwidth() += pButton->iconSize().width() + 4;
            }
            if (qobject_cast<QCheckBox *>(pButton) || qobject_cast<QRadioButton *>(pButton))
            {
                const bool bRadio = qobject_cast<QRadioButton *>(pButton) != nullptr;
                // The style adds the indicator and its spacing to the text, so the need covers the
                // whole widget and is compared with the full width. The height check below uses
                // the text alone, because need.height() may also hold room that is not text.
                const QSize need = pStyle->sizeFromContents(bRadio ? QStyle::CT_RadioButton : QStyle::CT_CheckBox,
                                                            &opt, sizeText, pButton);
                tooNarrow(pButton, pButton->text(), need.width(), pButton->width());
                tooLow(pButton, pButton->text(), sizeText.height(), pButton->height());
            }
            else
            {
                // The frame is counted once for either side, the button margin once in all. With a
                // margin of 6 and a frame of 2, a 60 px text needs 60 + 6 + 4 = 70 px.
                const int iMargins = pStyle->pixelMetric(QStyle::PM_ButtonMargin, &opt, pButton) +
                                     2 * pStyle->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, pButton);
                tooNarrow(pButton, pButton->text(), sizeText.width() + iMargins, pButton->width());
                tooLow(pButton, pButton->text(), sizeText.height(), pButton->height());
            }
        }
        else if (auto *pCombo = qobject_cast<QComboBox *>(pWidget))
        {
            // The closed box draws the chosen entry in its edit field,
            // clipped, a pixel in from either side.
            QStyleOptionComboBox opt;
            // initFrom() copies the combo's present rectangle and state into the option, so the
            // edit field the style returns is the one for the current size and not for the size
            // hint.
            opt.initFrom(pCombo);
            opt.editable = pCombo->isEditable();
            opt.frame = pCombo->hasFrame();
            const QRect rectEdit = pStyle->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField,
                                                          pCombo);
            // All entries are measured, not just the current one, because a person may choose any
            // of them and the closed box then has to show it.
            for (int i = 0; i < pCombo->count(); i++)
            {
                const QString strItem = pCombo->itemText(i);
                const int iIcon = pCombo->itemIcon(i).isNull() ? 0 : pCombo->iconSize().width() + 4;
                tooNarrow(pCombo, strItem, fm.horizontalAdvance(strItem) + iIcon + 2, rectEdit.width());
            }
            // An empty combo box has no first entry to name in a fault. One entry is enough for
            // the height, since the line height is the same for each.
            if (pCombo->count() > 0)
                tooLow(pCombo, pCombo->itemText(0), fm.height(), rectEdit.height());
        }
        else if (auto *pSpin = qobject_cast<QAbstractSpinBox *>(pWidget))
        {
            // The editor keeps two pixels either side and one for the cursor.
            auto *pEdit = pSpin->findChild<QLineEdit *>();
            if (pEdit == nullptr)
                continue;
            // The two ends of the range stand in for the widest values. A range of -60 to 0 with
            // the suffix " dB" gives "-60 dB" and "0 dB", then the current value. A spin box of
            // another kind adds no texts and has only its height checked.
            QStringList listTexts;
            if (auto *pDouble = qobject_cast<QDoubleSpinBox *>(pSpin))
                for (double d : {pDouble->minimum(), pDouble->maximum(), pDouble->value()})
                    listTexts << pDouble->prefix() + pDouble->textFromValue(d) + pDouble->suffix();
            else if (auto *pInt = qobject_cast<QSpinBox *>(pSpin))
                for (int i : {pInt->minimum(), pInt->maximum(), pInt->value()})
                    listTexts << pInt->prefix() + pInt->locale().toString(i) + pInt->suffix();
            for (const QString &strText : listTexts)
                tooNarrow(pSpin, strText, fm.horizontalAdvance(strText) + 5, pEdit->contentsRect().width());
            // The need is one line of text, and the room is that of the inner editor, because the
            // spin box itself also holds the frame.
            tooLow(pSpin, pSpin->text(), fm.height(), pEdit->contentsRect().height());
        }
        else if (auto *pEdit = qobject_cast<QLineEdit *>(pWidget); pEdit && pEdit->isReadOnly())
        {
            // A field the program fills is read, not scrolled through.
            const QMargins margins = pEdit->textMargins();
            // The text margins are taken off the width because the line edit keeps them free of
            // text; 5 px are added for the editor's side spacing and cursor, as for spin boxes.
            tooNarrow(pEdit, pEdit->text(), fm.horizontalAdvance(pEdit->text()) + 5,
                      pEdit->contentsRect().width() - margins.left() - margins.right());
        }
        else if (auto *pGroup = qobject_cast<QGroupBox *>(pWidget); pGroup && !pGroup->title().isEmpty())
        {
            // The style places the title; a box narrower than that cuts it.
            QStyleOptionGroupBox opt;
            // The style reads the title, its alignment and the box's rectangle from this option to
            // place the label, so the option has to be complete before subControlRect() is called.
            opt.initFrom(pGroup);
            opt.text = pGroup->title();
            opt.lineWidth = 1;
            opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            opt.textAlignment = pGroup->alignment();
            const QRect rectTitle = pStyle->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, pGroup);
            // QRect::right() is the last column inside the rectangle, one less than left plus
            // width. A title at 8 with a width of 100 has right() at 107, so the box must be 108
            // px wide.
            tooNarrow(pGroup, pGroup->title(), rectTitle.right() + 1, pGroup->width());
        }
        else if (auto *pHeader = qobject_cast<QHeaderView *>(pWidget))
        {
            for (int i = 0; i < pHeader->count(); i++)
            {
                // A hidden section has size 0 and would be reported as too narrow although nobody
                // sees it.
                if (pHeader->isSectionHidden(i))
                    continue;
                const QString strTitle =
                    pHeader->model()->headerData(i, pHeader->orientation(), Qt::DisplayRole).toString();
                // Section sizes run along the header's orientation: they are widths in a
                // horizontal header but row heights in a vertical one, where a width check would
                // mean nothing.
                if (pHeader->orientation() == Qt::Horizontal)
                    tooNarrow(pHeader, strTitle, pHeader->sectionSizeHint(i), pHeader->sectionSize(i));
            }
        }
        else if (auto *pBar = qobject_cast<QProgressBar *>(pWidget); pBar && pBar->isTextVisible())
        {
            tooNarrow(pBar, pBar->text(), fm.horizontalAdvance(pBar->text()) + 4, pBar->width());
            tooLow(pBar, pBar->text(), fm.height(), pBar->height());
        }

        // The form's widgets: within the widget that holds them, clear of
        // each other.
        if (!IsFormWidget(pWidget) || pWidget == pDialog)
            continue;
        // The parent is never null here, since each widget in the loop was found below pDialog.
        QWidget *pParent = pWidget->parentWidget();
        // geometry() is in the parent's coordinates, where the parent's own rect() starts at 0, 0.
        // In a parent 300 px wide, a widget at x 250 with a width of 60 ends at 309 and is
        // reported.
        if (!pParent->rect().contains(pWidget->geometry()))
            fault(pWidget, "sticks out of " + Name(pParent));
        for (QObject *pObject : pParent->children())
        {
            auto *pSibling = qobject_cast<QWidget *>(pObject);
            // std::less gives pointers a total order, so each pair is compared once and no widget
            // with itself. Child windows are left out because their geometry is in screen
            // coordinates.
            if (pSibling == nullptr || !std::less<QWidget *>()(pWidget, pSibling) || !pSibling->isVisible() || !IsFormWidget(pSibling) ||
                pSibling->isWindow())
                continue;
            // Widgets that merely touch do not intersect: one at x 0 with a width of 50 and a
            // neighbour starting at x 50 are clear of each other.
            if (pSibling->geometry().intersects(pWidget->geometry()))
                fault(pWidget, "overlaps " + Name(pSibling));
        }
    }
    return vecFaults;
}

std::string Listed(const std::vector<std::string> &vecFaults)
{
    std::string strOut;
    for (const std::string &s : vecFaults)
        strOut += "\n  " + s;
    return strOut;
}

// Goes into the failure messages, because the pixel needs depend on the font the machine supplies,
// and the same dialog may fit with one family and not with another.
std::string FontText()
{
    const QFont font = QApplication::font();
    return font.family().toStdString() + " " + std::to_string(font.pointSize()) + " pt (" +
           std::to_string(QFontMetrics(font).height()) + " px a line)";
}

// The whole configuration the dialogs edit, as a listener's might be.
const char *CONFIG = R"(<xml>
  <engine channels="6" type="coreaudio" volume_limit="0" volume_min="-60">
    <asio device="Fake" use_map="1">
      <channel dst="0" src="0"/>
      <channel dst="1" src="1"/>
    </asio>
    <convolution enabled="1" engine="1" expand_hf="0" gain_comp="-6">
      <impulse channel="0" wav="/home/listener/Impulses/Room correction 2024/left 96k.wav"/>
      <impulse channel="1" wav="/home/listener/Impulses/Room correction 2024/right 96k.wav"/>
    </convolution>
    <coreaudio buffer_time="100" dac_bits="24" dev_name="Vorlenta Simulated Output" pack_sdm="1"/>
    <defaults bitrate="22579200" dither="6" filter="17" modulator="4" oversampling="9" samplerate="1411200"/>
    <matrix enabled="1">
      <pipeline channel="0" gain="-3.5" mixdown="0" process="" source="0"/>
    </matrix>
    <speakers enabled="1">
      <speaker channel="0" distance="250" level="-20"/>
      <speaker channel="1" distance="1000" level="-12.5"/>
    </speakers>
    <transport dsd_6db="1" pdm_conv="5" pdm_filt="5">
      <directory album="A Love Supreme" artist="John Coltrane" path="/music/John Coltrane/A Love Supreme"/>
      <directory album="Kind of Blue" artist="Miles Davis" path="/music/Miles Davis/Kind of Blue"/>
    </transport>
  </engine>
  <interface full_screen="0"/>
  <log enabled="0"/>
</xml>
)";

// The paths dialog with its folder picker answered by the test.
class clPathsPicked : public clDialogPaths
{
public:
    using clDialogPaths::clDialogPaths;
    // Answers at once with strPick, so a click on the button that adds a tree does not wait for a
    // person. strPick must be set before that click.
    QString getDirectory(const QString &) override { return strPick; }
    QString strPick;
};

using CheckFn = std::function<void(QDialog *)>;

// Without cpChild the engine element itself is returned. The lookups are not checked, so the names
// passed must be elements of CONFIG. The dialogs work on these pointers, so config has to outlive
// them.
clXmlElement *Engine(clConfigFile &config, const char *cpChild = nullptr)
{
    clXmlElement *pEngine = config.Root.GetElement("engine");
    return cpChild ? pEngine->GetElement(cpChild) : pEngine;
}

// One dialog opened as the window opens it; fnCheck runs while it is shown
// at its default size.
struct sDialogCase
{
    // Becomes part of the test name and of the screenshot name, so it must be unique and made of
    // letters, digits and underscores, as GoogleTest asks of parameter names.
    const char *cpName;
    std::function<void(clConfigFile &, const CheckFn &)> fnOpen;
};

// Uses show() and not exec(), which would block until someone closed the dialog. Handling the
// pending events lets the layouts settle, so that the check sees final geometry.
template <class D>
void ShowAndCheck(D &dlg, const CheckFn &fnCheck)
{
    dlg.show();
    QApplication::processEvents();
    fnCheck(&dlg);
}

// A test refers to its case by index in this array, and the suite takes its range from the array's
// size, so a new entry is run without further changes. Each entry must call fnCheck exactly once,
// while its dialog is still alive.
const sDialogCase DIALOGS[] = {
    {"Settings",
     [](clConfigFile &config, const CheckFn &fnCheck) {
         clDialogSettings dlg(nullptr, &config.Root);
         dlg.realize();
         ShowAndCheck(dlg, fnCheck);
     }},
    {"DSDsettings",
     [](clConfigFile &config, const CheckFn &fnCheck) {
         clDialogDSDsettings dlg(nullptr, &config.Root);
         dlg.realize();
         ShowAndCheck(dlg, fnCheck);
     }},
    {"ASIOmapping",
     [](clConfigFile &config, const CheckFn &fnCheck) {
         clDialogASIOmapping dlg(nullptr, Engine(config, "asio"));
         // Six names, matching channels="6" in CONFIG. They are set before realize() so that they
         // are in place when it runs.
         dlg.vecChannelNames = {"Analog Out 1", "Analog Out 2", "Analog Out 3", "Analog Out 4",
                                "S/PDIF Out L", "S/PDIF Out R"};
         dlg.realize();
         ShowAndCheck(dlg, fnCheck);
     }},
    {"Paths",
     [](clConfigFile &config, const CheckFn &fnCheck) {
         clDialogPaths dlg(nullptr, Engine(config, "transport"));
         dlg.realize();
         ShowAndCheck(dlg, fnCheck);
     }},
    {"PathsScan",
     [](clConfigFile &config, const CheckFn &fnCheck) {
         // A tree whose scan takes long enough to be looked at.
         vlt_test::clTempDir tree;
         // Makes 80 directories, an artist and an album in each round; the quotes keep the space
         // in "Artist 0" within one path. A failed ASSERT_EQ leaves only this lambda, and the test
         // then also fails because its check never ran.
         for (int i = 0; i < 40; i++)
             ASSERT_EQ(std::system(("mkdir -p '" + tree.Path() + "/Artist " + std::to_string(i) + "/Album'").c_str()),
                       0);
         clPathsPicked dlg(nullptr, Engine(config, "transport"));
         dlg.realize();
         dlg.strPick = QString::fromStdString(tree.Path());
         bool bChecked = false;
         // The click below returns only after the scan, so the progress box has to be looked at
         // from inside it. A timer that fires while the scan handles events gives that chance.
         QTimer look;
         QObject::connect(&look, &QTimer::timeout, [&] {
             // Looked up afresh at each tick, because the box may not exist yet at the first ones.
             // The check waits until the box is visible and names a folder, so that a filled label
             // is measured.
             auto *pProgress = dlg.findChild<clDialogProgress *>();
             auto *pFolder = dlg.findChild<QLabel *>("labelScanFolder");
             if (bChecked || pProgress == nullptr || !pProgress->isVisible() || pFolder == nullptr ||
                 pFolder->text().isEmpty())
                 return;
             // Set before the check, not after: fnCheck handles events itself, which can fire this
             // timer again, and a second check would otherwise start inside the first.
             bChecked = true;
             fnCheck(pProgress);
             // One look is enough, so the rest of the tree need not be scanned.
             dlg.cancelScan();
         });
         look.start(0);
         QTest::mouseClick(dlg.pushButtonAddTree, Qt::LeftButton);
         look.stop();
         EXPECT_TRUE(bChecked) << "the scan ended before its progress box was seen";
     }},
    {"Progress",
     [](clConfigFile &, const CheckFn &fnCheck) {
         clDialogProgress dlg(nullptr);
         // This dialog is opened with start() instead of realize() and show(), so it does not go
         // through ShowAndCheck and the events are handled here.
         dlg.start();
         QApplication::processEvents();
         fnCheck(&dlg);
     }},
    {"About",
     [](clConfigFile &, const CheckFn &fnCheck) {
         clDialogAbout dlg(nullptr);
         dlg.realize();
         // Set after realize() and before the dialog is shown, so the check measures the full
         // title with name and version.
         dlg.labelTitle->setText(QCoreApplication::applicationName() + " version " +
                                 QCoreApplication::applicationVersion());
         ShowAndCheck(dlg, fnCheck);
     }},
    {"Convolution",
     [](clConfigFile &config, const CheckFn &fnCheck) {
         clDialogConvolution dlg(nullptr, Engine(config, "convolution"));
         dlg.realize();
         // The longest gain the dialog writes: six digits and an exponent.
         dlg.lineEditIRgain->setText(QString::number(-1.23456789e-5, 'g', 6) + " dB");
         ShowAndCheck(dlg, fnCheck);
     }},
    {"SpeakerSetup",
     [](clConfigFile &config, const CheckFn &fnCheck) {
         clDialogSpeakerSetup dlg(nullptr, Engine(config, "speakers"));
         dlg.realize();
         ShowAndCheck(dlg, fnCheck);
     }},
    {"Matrix",
     [](clConfigFile &config, const CheckFn &fnCheck) {
         clDialogMatrix dlg(nullptr, Engine(config, "matrix"), Engine(config, "convolution"));
         dlg.realize();
         ShowAndCheck(dlg, fnCheck);
     }},
    {"NetworkNaming",
     [](clConfigFile &, const CheckFn &fnCheck) {
         // No output: no discovery, the list as a finished one leaves it.
         clDialogNetworkNaming dlg(nullptr, nullptr);
         dlg.realize();
         // Both entries have 15 characters, the most a dotted IPv4 address can have, so the list
         // and the field are tested at their widest.
         dlg.listWidgetAdapters->addItems({"192.168.100.201", "192.168.100.202"});
         dlg.lineEditAddress->setText("192.168.100.201");
         dlg.lineEditName->setText("Kitchen DAC");
         ShowAndCheck(dlg, fnCheck);
     }},
};

// The font a person reading at a distance sets for the whole desktop: a
// quarter larger than the platform's (12 pt offscreen here, 9 or 10 pt on
// most desktops).
constexpr double LARGE_FACTOR = 1.25;

// The parameter is the index into DIALOGS and whether the larger font is used.
class DialogFit : public ::testing::TestWithParam<std::tuple<int, bool>>
{
protected:
    void SetUp() override
    {
        // Saved in either case, because TearDown restores it without asking which case ran.
        fontDefault = QApplication::font();
        if (std::get<1>(GetParam()))
        {
            QFont font = fontDefault;
            // The fractional setter keeps sizes that are not whole: 12 pt becomes 15 pt, 10 pt
            // becomes 12.5 pt. It is set before the test body opens a dialog, so the dialog is
            // laid out with it from the start.
            font.setPointSizeF(fontDefault.pointSizeF() * LARGE_FACTOR);
            QApplication::setFont(font);
        }
    }
    // The application font is shared by the whole process, so a larger one left in place would
    // carry over into the next test.
    void TearDown() override { QApplication::setFont(fontDefault); }

    QFont fontDefault;
};

// Gives readable test names such as Settings_Large or Paths_Default instead of bare numbers.
std::string CaseName(const ::testing::TestParamInfo<DialogFit::ParamType> &info)
{
    return std::string(DIALOGS[std::get<0>(info.param)].cpName) + (std::get<1>(info.param) ? "_Large" : "_Default");
}
}

// The case builds the dialog and hands it back through the callback, which runs Faults at up to
// three sizes. The checks are EXPECTs, so a fault at one size does not keep the others from being
// tried.
TEST_P(DialogFit, EveryTextShownInFullNothingOverlaps)
{
    const sDialogCase &c = DIALOGS[std::get<0>(GetParam())];
    // For example fitSettings, or fitSettingsLarge with the larger font; the picture of the
    // enlarged dialog adds Grown to that.
    const std::string strShot = std::string("fit") + c.cpName + (std::get<1>(GetParam()) ? "Large" : "");
    clConfigFile config(CONFIG);
    int iChecked = 0;
    c.fnOpen(config, [&](QDialog *pDialog) {
        iChecked++;
        Screenshot(pDialog, QString::fromStdString(strShot));
        // Kept before any resizing, since both later steps are measured against it.
        const QSize sizeDefault = pDialog->size();
        std::vector<std::string> vecFaults = Faults(pDialog);
        EXPECT_TRUE(vecFaults.empty()) << "at the default size " << sizeDefault.width() << " x "
                                       << sizeDefault.height() << ", with " << FontText() << ":" << Listed(vecFaults);
        // A dialog that can be resized keeps everything readable down to
        // the smallest size it allows, and uses more room when given it.
        if (pDialog->minimumSize() == pDialog->maximumSize())
            return;
        // Qt does not shrink a window below its minimum size, so asking for 1 x 1 gives the
        // smallest size the dialog allows. The events are then handled so the layouts follow
        // before the check.
        pDialog->resize(1, 1);
        QApplication::processEvents();
        vecFaults = Faults(pDialog);
        EXPECT_TRUE(vecFaults.empty()) << "at the smallest size " << pDialog->width() << " x " << pDialog->height()
                                       << ", with " << FontText() << ":" << Listed(vecFaults);
        // A smallest size above the default would mean that the dialog first opened smaller than
        // its own minimum.
        EXPECT_LE(pDialog->width(), sizeDefault.width());
        EXPECT_LE(pDialog->height(), sizeDefault.height());
        // Evaluated from the left, so the size is tripled and then halved: 640 x 480 becomes 960 x
        // 720. Writing the factor as (3 / 2) would be integer division and leave the size
        // unchanged.
        pDialog->resize(sizeDefault * 3 / 2);
        QApplication::processEvents();
        vecFaults = Faults(pDialog);
        EXPECT_TRUE(vecFaults.empty()) << "at " << pDialog->width() << " x " << pDialog->height() << ", with "
                                       << FontText() << ":" << Listed(vecFaults);
        Screenshot(pDialog, QString::fromStdString(strShot + "Grown"));
    });
    // Catches a case that never showed its dialog, which would otherwise pass with nothing
    // checked, and one that ran the check twice.
    EXPECT_EQ(iChecked, 1);
}

// Range leaves out its upper end, so the indices run from 0 to 10 for the 11 dialogs; with both
// values of Bool() that makes 22 tests. The cast gives both ends of the range the same type, int,
// which the test parameter also uses.
INSTANTIATE_TEST_SUITE_P(Dialogs, DialogFit,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(DIALOGS))),
                                            ::testing::Bool()),
                         CaseName);
