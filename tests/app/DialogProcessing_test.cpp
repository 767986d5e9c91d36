// The convolution, speaker and matrix dialogs on real configuration files.
#include <cstdint>
#include <cstdlib>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTableWidget>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "app/DialogConvolution.h"
#include "app/DialogMatrix.h"
#include "app/DialogSpeakerSetup.h"
#include "support/LogCapture.h"

using namespace dlgtest;

namespace
{
// The convolution dialog with its file picker answered by the test.
class clConvolutionUnderTest : public clDialogConvolution
{
public:
    using clDialogConvolution::clDialogConvolution;
    // Ignores its argument and returns strPick, so a test sets strPick before it clicks a
    // channel's button and no file dialog has to be answered.
    QString getImpulseFile(const QString &) override { return strPick; }
    QString strPick;
};

// A mono 32-bit float WAV whose samples are given.
void WriteMonoWav(const std::string &strPath, const std::vector<float> &vecSamples)
{
    std::ofstream out(strPath, std::ios::binary);
    // Both writers copy the value's bytes in host order, while RIFF fields are little-endian, so
    // the file comes out right on a little-endian host.
    auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    const uint32_t uData = static_cast<uint32_t>(vecSamples.size() * 4);
    out.write("RIFF", 4);
    // The RIFF size counts what follows this field: 4 bytes of WAVE, 24 of the fmt chunk and 8 of
    // the data header make 36. Four samples add 16, giving 52.
    u32(36 + uData);
    out.write("WAVEfmt ", 8);
    u32(16);
    // Format tag 3 is IEEE float. The fields after it must agree with each other: 1 channel of 32
    // bits makes a 4-byte frame, and 48000 frames a second make 192000 bytes.
    u16(3);
    u16(1);
    u32(48000);
    u32(192000);
    u16(4);
    u16(32);
    out.write("data", 4);
    u32(uData);
    out.write(reinterpret_cast<const char *>(vecSamples.data()), uData);
}
}

TEST(DialogConvolution, ShowsWhatItCanChecksFilesAndKeepsOtherChannels)
{
    // Capturing starts before the dialog exists, because the message checked below is logged while
    // realize() runs.
    vlt_test::clLogCapture log;
    clConfigFile config(R"(<xml>
  <engine>
    <convolution enabled="1" engine="2" gain_comp="-100">
      <impulse channel="0" wav="/ir/left.wav"/>
      <impulse channel="1"/>
      <impulse channel="2" wav="/ir/center.wav"/>
      <impulse channel="8" wav="/ir/ch9.wav"/>
      <note text="kept"/>
    </convolution>
  </engine>
</xml>
)");
    // The dialog works on an element inside config.Root, so what it stores on OK shows up in
    // config.Saved(). The configuration is declared first and therefore outlives the dialog.
    clConvolutionUnderTest dlg(nullptr, config.Root.GetElement("engine")->GetElement("convolution"));
    dlg.realize();
    Screenshot(&dlg, "dialogConvolution");
    EXPECT_TRUE(dlg.checkBoxEnabled->isChecked());
    // The stored engine 2 selects no entry, yet the saved file below still has engine="2": a blank
    // box must not overwrite the key.
    EXPECT_EQ(dlg.comboBoxEngine->currentIndex(), -1);
    // The stored -100 is limited to -60 for display, and OK then saves the limited value.
    EXPECT_EQ(dlg.doubleSpinBoxGainComp->value(), -60.0);
    EXPECT_EQ(dlg.lineEditLeft->text().toStdString(), "/ir/left.wav");
    // The broken child before it does not stop the centre from showing.
    EXPECT_EQ(dlg.lineEditCenter->text().toStdString(), "/ir/center.wav");
    EXPECT_TRUE(log.Contains("! clDialogConvolution::realize(): impulse@wav: clXmlElement::GetAttribute(): not found"));

    const std::string strMono = config.dir.File("half.wav");
    // The samples add up to 0.5, and 20*log10(0.5) is -6.0206 dB. The peak of 0.25 would give
    // about -12.04 dB, so the expected text tells the two measures apart.
    WriteMonoWav(strMono, {0.25f, 0.125f, 0.0f, 0.125f});
    dlg.strPick = QString::fromStdString(strMono);
    QTest::mouseClick(dlg.pushButtonRight, Qt::LeftButton);
    EXPECT_EQ(dlg.lineEditIRgain->text().toStdString(), "-6.0206 dB");
    EXPECT_EQ(dlg.lineEditRight->text().toStdString(), strMono);
    EXPECT_EQ(QSettings().value("ConvolutionDialog/ImpulseDir").toString().toStdString(), config.dir.Path());

    const std::string strStereo = config.dir.File("stereo.wav");
    // Needs the sox tool. It makes a silent two-channel file, and without it the steps below would
    // prove nothing, hence ASSERT.
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + strStereo + " trim 0 0.01").c_str()), 0);
    {
        // Must exist before the click: its timer presses the button of a message box while that
        // box is still holding up the click.
        clBoxAnswerer answer;
        dlg.strPick = QString::fromStdString(strStereo);
        QTest::mouseClick(dlg.pushButtonLFE, Qt::LeftButton);
        EXPECT_EQ(answer.listTexts, QStringList {"Not a mono file!"});
    }
    // The stereo file gives no new gain, so the text of the previous pick stays, but its path is
    // still entered in the field and saved for channel 3.
    EXPECT_EQ(dlg.lineEditIRgain->text().toStdString(), "-6.0206 dB");
    EXPECT_EQ(dlg.lineEditLFE->text().toStdString(), strStereo);
    Type(dlg.lineEditSideRight, "/ir/side right.wav");
    Click(dlg.buttonBox, QDialogButtonBox::Ok);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    // Channels 0 to 7 are written anew after the kept channel 8, with an empty wav where the field
    // is blank. The missing expand_hf is added as 0.
    EXPECT_EQ(config.Saved(), clConfigFile::Expect(R"(<xml>
  <engine>
    <convolution enabled="1" engine="2" expand_hf="0" gain_comp="-60">
      <impulse channel="8" wav="/ir/ch9.wav"/>
      <impulse channel="0" wav="/ir/left.wav"/>
      <impulse channel="1" wav=")" + strMono + R"("/>
      <impulse channel="2" wav="/ir/center.wav"/>
      <impulse channel="3" wav=")" + strStereo + R"("/>
      <impulse channel="4" wav=""/>
      <impulse channel="5" wav=""/>
      <impulse channel="6" wav=""/>
      <impulse channel="7" wav="/ir/side right.wav"/>
      <note text="kept"/>
    </convolution>
  </engine>
</xml>
)"));
}

TEST(DialogSpeakerSetup, StoresWhatItPlays)
{
    const char *cpBody = R"(<xml>
  <engine>
    <speakers enabled="1">
      <speaker channel="0" distance="250" level="5"/>
      <speaker channel="1" distance="30" level="-25"/>
      <speaker channel="2" distance="100" level="abc"/>
      <speaker channel="8" distance="1" level="-1"/>
      <speaker channel="3" level="-2"/>
    </speakers>
  </engine>
</xml>
)";
    clConfigFile config(cpBody);
    clDialogSpeakerSetup dlg(nullptr, config.Root.GetElement("engine")->GetElement("speakers"));
    dlg.realize();
    Screenshot(&dlg, "dialogSpeakerSetup");
    // Expected values for channels 0 to 3. Levels are limited to -20 to 0 dB and the slider stands
    // at minus twice the level, so -25 becomes -20 with the slider at 40. The unreadable level
    // "abc" gives 0 but leaves its distance of 100 alone, and the missing distance gives 0.
    struct
    {
        double dLevel;
        int iSlider;
        double dDistance;
    } aShown[4] = {{0.0, 0, 250.0}, {-20.0, 40, 30.0}, {0.0, 0, 100.0}, {-2.0, 4, 0.0}};
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(dlg.apLevels[i]->value(), aShown[i].dLevel) << i;
        EXPECT_EQ(dlg.apSliders[i]->value(), aShown[i].iSlider) << i;
        EXPECT_EQ(dlg.apDistances[i]->value(), aShown[i].dDistance) << i;
        // A stored +5 dB is not played while 0 dB is shown.
        EXPECT_EQ(dlg.adLevels[i], aShown[i].dLevel) << i;
    }

    // A typed -3.3 dB stays -3.3 dB: shown, played and stored.
    Type(dlg.doubleSpinBoxLevelCenter, "-3.3");
    EXPECT_DOUBLE_EQ(dlg.doubleSpinBoxLevelCenter->value(), -3.3);
    // -3.3 dB would be position 6.6, and the slider takes 6. That position alone means -3.0 dB, so
    // moving the slider to follow the box must not write back into the box.
    EXPECT_EQ(dlg.horizontalSliderLevelCenter->value(), 6);
    EXPECT_DOUBLE_EQ(dlg.adLevels[2], -3.3);
    // One step of the slider is half a decibel.
    dlg.horizontalSliderLevelLFE->setFocus();
    // The slider goes from 4 to 5, which is -2.5 dB.
    QTest::keyClick(dlg.horizontalSliderLevelLFE, Qt::Key_Up);
    EXPECT_EQ(dlg.doubleSpinBoxLevelLFE->value(), -2.5);
    EXPECT_EQ(dlg.adLevels[3], -2.5);
    Click(dlg.buttonBox, QDialogButtonBox::Ok);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The limited levels 0 and -20 replace the stored 5 and -25. Channels 4 to 7, absent before,
    // are added with zeros, while channel 8 lies outside the dialog's range and is kept.
    EXPECT_EQ(config.Saved(), clConfigFile::Expect(R"(<xml>
  <engine>
    <speakers enabled="1">
      <speaker channel="8" distance="1" level="-1"/>
      <speaker channel="0" distance="250" level="0"/>
      <speaker channel="1" distance="30" level="-20"/>
      <speaker channel="2" distance="100" level="-3.3"/>
      <speaker channel="3" distance="0" level="-2.5"/>
      <speaker channel="4" distance="0" level="0"/>
      <speaker channel="5" distance="0" level="0"/>
      <speaker channel="6" distance="0" level="0"/>
      <speaker channel="7" distance="0" level="0"/>
    </speakers>
  </engine>
</xml>
)"));

    clConfigFile untouched(cpBody);
    clDialogSpeakerSetup dlgCancel(nullptr, untouched.Root.GetElement("engine")->GetElement("speakers"));
    dlgCancel.realize();
    Type(dlgCancel.doubleSpinBoxDistanceLeft, "12");
    Click(dlgCancel.buttonBox, QDialogButtonBox::Cancel);
    // Even the out-of-range and unreadable levels must survive, so the limits applied for display
    // have not reached the tree.
    EXPECT_EQ(untouched.Saved(), clConfigFile::Expect(cpBody));
}

// A pipeline with one broken key shows and keeps all its other keys; only
// the broken one falls back to its row's default.
TEST(DialogMatrix, RefusesABadGainThenWritesRowsAndImpulses)
{
    vlt_test::clLogCapture log;
    const char *cpBody = R"(<xml>
  <engine>
    <convolution>
      <impulse channel="2" wav="/ir/c.wav"/>
      <impulse channel="40" wav="/ir/x.wav"/>
    </convolution>
    <matrix enabled="1">
      <pipeline channel="0" gain="-3.5" mixdown="0" process="" source="1"/>
      <pipeline channel="1" gain="2" mixdown="1" source="1"/>
      <pipeline channel="4" gain="oops" mixdown="4" process="/p4" source="4"/>
      <pipeline channel="5" gain="1" mixdown="33" process="" source="5"/>
      <pipeline channel="6" gain="-1" mixdown="2" process="/p6.wav" source="7"/>
      <pipeline channel="7" gain="-1" mixdown="0" process="/p7" source="x"/>
      <pipeline channel="40" gain="0" mixdown="0" process="" source="0"/>
    </matrix>
  </engine>
</xml>
)";
    clConfigFile config(cpBody);
    clXmlElement *pEngine = config.Root.GetElement("engine");
    // The dialog gets both elements because the process column also shows, and on OK updates, the
    // impulse files of the convolution.
    clDialogMatrix dlg(nullptr, pEngine->GetElement("matrix"), pEngine->GetElement("convolution"));
    dlg.realize();
    Screenshot(&dlg, "dialogMatrix");
    QTableWidget *pTable = dlg.tableWidgetMatrix;
    // Columns 0 and 2 hold combo boxes as cell widgets, whereas columns 1 and 3 are plain items.
    // For those two the cast would yield null.
    auto combo = [pTable](int iRow, int iColumn) {
        return qobject_cast<QComboBox *>(pTable->cellWidget(iRow, iColumn));
    };
    EXPECT_TRUE(dlg.checkBoxEnable->isChecked());
    // Row by row as the person reads it: source, gain, mix, process.
    auto row = [&](int iRow) {
        return combo(iRow, 0)->currentText().toStdString() + "|" + pTable->item(iRow, 1)->text().toStdString() +
               "|" + combo(iRow, 2)->currentText().toStdString() + "|" + pTable->item(iRow, 3)->text().toStdString();
    };
    // Channels are shown counting from 1 but stored from 0: source="1" reads as 2 and mixdown="0"
    // as 1.
    EXPECT_EQ(row(0), "2|-3.50|1|");
    EXPECT_EQ(row(1), "2|2.00|2|");          // no process
    // Channel 2 has no pipeline, so source and mix default to the row's own channel and the gain
    // is blank. The file comes from the convolution's impulse.
    EXPECT_EQ(row(2), "3||3|/ir/c.wav");
    EXPECT_EQ(row(4), "5||5|/p4");           // gain no number
    EXPECT_EQ(row(5), "6|1.00|6|");          // mix channel 34
    EXPECT_EQ(row(6), "8|-1.00|3|/p6.wav");
    // The unreadable source falls back to the row's own channel, 7, shown as 8, while the valid
    // mixdown 0 is kept.
    EXPECT_EQ(row(7), "8|-1.00|1|/p7");      // source no number
    EXPECT_TRUE(log.Contains("! clDialogMatrix::realize(): source: clString::ToInt(): not an integer"));
    EXPECT_TRUE(log.Contains("! clDialogMatrix::realize(): gain: clString::ToDouble(): not a double"));
    EXPECT_TRUE(log.Contains("! clDialogMatrix::realize(): mixdown: no channel from 0 to 31: 33"));

    // What the engine could not apply is refused, and nothing is written.
    const std::pair<const char *, const char *> aRefused[] = {
        {"abc", "The gain of channel 4 is not a number: abc"},
        {"1e9", "The gain of channel 4 is out of range (-144 to 144 dB): 1e9"},
        {"-144.5", "The gain of channel 4 is out of range (-144 to 144 dB): -144.5"},
    };
    // Row 3 is channel 4 in the messages. Each round types over the text refused before, and
    // -144.5 lies just past the lower limit.
    for (const auto &[cpTyped, cpTold] : aRefused)
    {
        TypeCell(pTable, 3, 1, cpTyped);
        clBoxAnswerer answer;
        Click(dlg.buttonBoxOkCancel, QDialogButtonBox::Ok);
        EXPECT_EQ(answer.listTexts, QStringList {cpTold});
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        // Comparing with the whole original body also shows that the broken keys were not replaced
        // by their defaults during a refused OK.
        EXPECT_EQ(config.Saved(), clConfigFile::Expect(cpBody));
    }

    TypeCell(pTable, 3, 1, "-1.5");
    TypeCell(pTable, 2, 3, "/ir/new.wav");
    combo(0, 0)->setFocus();
    // One step down moves the source of row 0 from 2 to 3, which is stored as 2.
    QTest::keyClick(combo(0, 0), Qt::Key_Down);
    {
        // No box is expected here, but should one open, it is answered and its text reported
        // instead of holding up the test.
        clBoxAnswerer answer;
        Click(dlg.buttonBoxOkCancel, QDialogButtonBox::Ok);
        EXPECT_TRUE(answer.listTexts.isEmpty());
    }
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    std::string strRows;
    for (int i = 0; i < 32; i++)
    {
        // An untouched row is stored with gain 0, its own channel as source and mix, and no
        // process. The cases below list only what differs, so the blank gains of rows 2 and 4
        // become 0, and the mixdown 33 of row 5 becomes 5.
        std::string strGain = "0", strMix = std::to_string(i), strProcess, strSource = std::to_string(i);
        if (i == 0)
            strGain = "-3.5", strSource = "2";
        if (i == 1)
            strGain = "2", strSource = "1";
        if (i == 2)
            strProcess = "/ir/new.wav";
        if (i == 3)
            strGain = "-1.5";
        if (i == 4)
            strProcess = "/p4";
        if (i == 5)
            strGain = "1";
        if (i == 6)
            strGain = "-1", strMix = "2", strProcess = "/p6.wav", strSource = "7";
        if (i == 7)
            strGain = "-1", strMix = "0", strProcess = "/p7";
        strRows += "      <pipeline channel=\"" + std::to_string(i) + "\" gain=\"" + strGain + "\" mixdown=\"" +
                   strMix + "\" process=\"" + strProcess + "\" source=\"" + strSource + "\"/>\n";
    }
    // The new file of row 2 goes to both its pipeline and the existing impulse. The process texts
    // of rows 4, 6 and 7 add no impulse, and both entries for channel 40 stay, the pipeline one
    // ahead of the 32 rewritten rows.
    EXPECT_EQ(config.Saved(), clConfigFile::Expect(R"(<xml>
  <engine>
    <convolution>
      <impulse channel="2" wav="/ir/new.wav"/>
      <impulse channel="40" wav="/ir/x.wav"/>
    </convolution>
    <matrix enabled="1">
      <pipeline channel="40" gain="0" mixdown="0" process="" source="0"/>
)" + strRows + R"(    </matrix>
  </engine>
</xml>
)"));
}
