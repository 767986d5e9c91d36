// The settings, DSD and ASIO mapping dialogs on real configuration files:
// shown, edited through their widgets, accepted, cancelled and refused.
#include <map>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "app/DialogASIOmapping.h"
#include "app/DialogDSDsettings.h"
#include "app/DialogSettings.h"
#include "support/LogCapture.h"

using namespace dlgtest;

namespace
{
// A configuration broken in several places at once: each broken key falls
// back on its own and every other key is still shown and kept.
const char *SETTINGS_BROKEN = R"(<xml>
  <engine channels="6" cuda="1" type="coreaudio" volume_limit="30" volume_min="abc">
    <coreaudio buffer_time="20" dac_bits="24" dev_name="Vorlenta Simulated Output" device="99"/>
    <defaults dither="x" filter="25" modulator="2" oversampling="5" samplerate="96000"/>
    <transport/>
    <widget foo="1"/>
  </engine>
  <interface full_screen="1"/>
  <log enabled="0"/>
</xml>
)";

// Types a value into a spin box without Return, which would also press
// the dialog's default button.
void TypeValue(QWidget *pSpin, const QString &strText)
{
    pSpin->setFocus();
    QTest::keyClick(pSpin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pSpin, Qt::Key_Delete);
    QTest::keyClicks(pSpin, strText);
}

std::string Text(QComboBox *pCombo)
{
    return pCombo->currentIndex() < 0 ? "<blank>" : pCombo->currentText().toStdString();
}
}

TEST(DialogSettings, BrokenKeysFallBackOneByOneAndEditsAreSaved)
{
    vlt_test::clLogCapture log;
    clConfigFile config(SETTINGS_BROKEN);
    clDialogSettings dlg(nullptr, &config.Root);
    dlg.realize();

    // The missing bit rate no longer hides the backend and its device.
    EXPECT_EQ(Text(dlg.comboBoxBackend), "ALSA (local sound devices)");
    EXPECT_EQ(Text(dlg.comboBoxDevice), "Vorlenta Simulated Output");
    EXPECT_EQ(Text(dlg.comboBoxChannels), "5.1");
    EXPECT_EQ(Text(dlg.comboBoxBufferTime), "20 ms");
    EXPECT_FALSE(dlg.comboBoxBufferTime->isEnabled());
    EXPECT_EQ(Text(dlg.comboBoxDacBits), "24");
    EXPECT_EQ(dlg.doubleSpinBoxVolMin->value(), -60.0);
    EXPECT_EQ(dlg.doubleSpinBoxVolMax->value(), 20.0);
    EXPECT_TRUE(dlg.checkBoxCUDA->isChecked());
    EXPECT_TRUE(dlg.checkBoxFullScreen->isChecked());
    EXPECT_EQ(Text(dlg.comboBoxFilter), "<blank>");
    EXPECT_EQ(Text(dlg.comboBoxDither), "TPDF");
    EXPECT_EQ(Text(dlg.comboBoxModulator), "DSD7");
    EXPECT_EQ(Text(dlg.comboBoxOversampling), "poly-sinc-hb");
    EXPECT_EQ(Text(dlg.comboBoxSampleRate), "96000");
    EXPECT_EQ(Text(dlg.comboBoxBitRate), "2822400");
    EXPECT_TRUE(log.Contains("! clDialogSettings::realize(): volume_min: clString::ToDouble(): not a double"));
    EXPECT_TRUE(log.Contains("! clDialogSettings::realize(): dither: clString::ToInt(): not an integer"));

    {
        // DoP warns; Cancel goes back to "none".
        clBoxAnswerer answer(QMessageBox::Cancel);
        dlg.comboBoxPackSDM->setFocus();
        QTest::keyClick(dlg.comboBoxPackSDM, Qt::Key_Down);
        EXPECT_EQ(answer.listTexts, QStringList {"Do not enable this unless your DAC supports DSD in specified mode!"});
        EXPECT_EQ(Text(dlg.comboBoxPackSDM), "none");
    }
    Tick(dlg.checkBoxLogFile);
    dlg.comboBoxChannels->setFocus();
    QTest::keyClick(dlg.comboBoxChannels, Qt::Key_Down);
    Type(dlg.doubleSpinBoxVolMin, "-70");
    Click(dlg.buttonBox, QDialogButtonBox::Ok);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    EXPECT_EQ(config.Saved(), clConfigFile::Expect(R"(<xml>
  <engine auto_family="0" channels="8" cuda="1" pipeline_sdm="0" type="coreaudio" volume_limit="20" volume_min="-70">
    <coreaudio buffer_time="20" channel_offset="0" dac_bits="24" dev_name="Vorlenta Simulated Output" device="2" dualwire="0" pack_sdm="0"/>
    <defaults bitrate="2822400" dither="5" filter="25" modulator="2" oversampling="5" samplerate="96000"/>
    <transport/>
    <widget foo="1"/>
  </engine>
  <interface full_screen="1"/>
  <log enabled="1"/>
</xml>
)"));
}

TEST(DialogSettings, CancelKeepsTheTree)
{
    clConfigFile config(SETTINGS_BROKEN);
    clDialogSettings dlg(nullptr, &config.Root);
    dlg.realize();
    Tick(dlg.checkBoxPipeline);
    Click(dlg.buttonBox, QDialogButtonBox::Cancel);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(config.Saved(), clConfigFile::Expect(SETTINGS_BROKEN));
}

TEST(DialogSettings, UnusableDeviceKeyIsRefusedAndNothingIsWritten)
{
    vlt_test::clLogCapture log;
    // Discovery stays on loopback: nobody answers there.
    const char *cpBody = R"(<xml>
  <engine type="network">
    <defaults bitrate="5644800" dither="5" filter="6" modulator="6" oversampling="6" samplerate="96000"/>
    <network mcast_group="127.0.0.1" mcast_if="127.0.0.1" port="9"/>
  </engine>
</xml>
)";
    clConfigFile config(cpBody);
    clDialogSettings dlg(nullptr, &config.Root);
    dlg.realize();
    EXPECT_EQ(Text(dlg.comboBoxBackend), "Kavrimo");
    EXPECT_EQ(Text(dlg.comboBoxBitRate), "5644800");
    // An endpoint key without its device part.
    dlg.comboBoxDevice->addItem("Salon", QByteArray("Salon"));
    dlg.comboBoxDevice->setCurrentIndex(dlg.comboBoxDevice->count() - 1);
    dlg.show();
    clBoxAnswerer answer;
    Click(dlg.buttonBox, QDialogButtonBox::Ok);
    EXPECT_EQ(answer.listTexts, QStringList {"invalid device encoding: Salon"});
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(log.Contains("! clDialogSettings::accepted(): invalid device encoding: Salon"));
    EXPECT_EQ(config.Saved(), clConfigFile::Expect(cpBody));
}

// For an output type the dialog cannot list, the channels and the keys of
// the type's own element are shown and written back as they were; only
// the device list is empty (and the stored device stays).
TEST(DialogSettings, OtherOutputTypesKeepChannelsAndTheirKeys)
{
    const struct
    {
        const char *cpType;
        const char *cpElement;   // the type's own element, or none
    } aCases[] = {
        {"alsa", R"(<alsa channel_offset="2" dac_bits="24" device="hw:1" dualwire="1" pack_sdm="1" period_time="20"/>)"},
        {"wasapi", R"(<wasapi dac_bits="24" dualwire="1" endpoint="{0.0.1}" pack_sdm="1" period_time="20"/>)"},
        {"oss", ""},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.cpType);
        // Children in the order the file keeps them: by name.
        std::map<std::string, std::string> mapChildren = {
            {"defaults",
             R"(<defaults bitrate="2822400" dither="5" filter="6" modulator="6" oversampling="6" samplerate="96000"/>)"}};
        if (*c.cpElement)
            mapChildren[c.cpType] = c.cpElement;
        std::string strChildren;
        for (const auto &child : mapChildren)
            strChildren += "    " + child.second + "\n";
        const std::string strBody = std::string(R"(<xml>
  <engine auto_family="0" channels="6" cuda="0" pipeline_sdm="0" type=")") +
                                    c.cpType + R"(" volume_limit="0" volume_min="-60">
)" + strChildren + R"(  </engine>
  <interface full_screen="0"/>
  <log enabled="0"/>
</xml>
)";
        clConfigFile config(strBody);
        clDialogSettings dlg(nullptr, &config.Root);
        dlg.realize();
        if (std::string(c.cpType) == "alsa")
            Screenshot(&dlg, "dialogSettingsAlsa");
        EXPECT_EQ(Text(dlg.comboBoxBackend), "<blank>");
        EXPECT_EQ(dlg.comboBoxDevice->count(), 0);
        EXPECT_EQ(Text(dlg.comboBoxChannels), "5.1");
        if (*c.cpElement)
        {
            EXPECT_EQ(Text(dlg.comboBoxBufferTime), "20 ms");
            EXPECT_EQ(Text(dlg.comboBoxDacBits), "24");
            EXPECT_EQ(Text(dlg.comboBoxPackSDM), "DoP");
            EXPECT_TRUE(dlg.checkBoxDualWire->isChecked());
        }
        {
            // A loaded packing raises no warning, and OK needs no answer.
            clBoxAnswerer answer;
            Click(dlg.buttonBox, QDialogButtonBox::Ok);
            EXPECT_TRUE(answer.listTexts.isEmpty());
        }
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(config.Saved(), clConfigFile::Expect(strBody));
    }
}

// A minimum volume above the maximum is refused in words; the dialog stays
// open with the tree untouched until the range makes sense. Equal values
// (which switch the volume control off) are taken.
TEST(DialogSettings, VolumeFloorAboveTheCeilingIsRefused)
{
    vlt_test::clLogCapture log;
    clConfigFile config(SETTINGS_BROKEN);
    clDialogSettings dlg(nullptr, &config.Root);
    dlg.realize();
    dlg.show();
    TypeValue(dlg.doubleSpinBoxVolMin, "-10");
    TypeValue(dlg.doubleSpinBoxVolMax, "-20");
    EXPECT_EQ(dlg.doubleSpinBoxVolMin->value(), -10.0);
    EXPECT_EQ(dlg.doubleSpinBoxVolMax->value(), -20.0);
    {
        clBoxAnswerer answer;
        Click(dlg.buttonBox, QDialogButtonBox::Ok);
        EXPECT_EQ(answer.listTexts,
                  QStringList {"Vol Min (-10.0 dB) is above Vol Max (-20.0 dB): the minimum volume must not "
                               "exceed the maximum."});
    }
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(log.Contains("! clDialogSettings::accepted(): Vol Min (-10.0 dB) is above Vol Max (-20.0 dB): the "
                             "minimum volume must not exceed the maximum."));
    EXPECT_EQ(config.Saved(), clConfigFile::Expect(SETTINGS_BROKEN));

    TypeValue(dlg.doubleSpinBoxVolMin, "-20");
    {
        clBoxAnswerer answer;
        Click(dlg.buttonBox, QDialogButtonBox::Ok);
        EXPECT_TRUE(answer.listTexts.isEmpty());
    }
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const std::string strSaved = config.Saved();
    EXPECT_NE(strSaved.find(R"(volume_limit="-20" volume_min="-20")"), std::string::npos) << strSaved;
}

// The hidden CD drive row leaves no empty band: the device group starts at
// the top margin and the dialog opens at the height its rows need, nothing
// cut off at the bottom.
TEST(DialogSettings, NoEmptyBandAtTheTop)
{
    clConfigFile config(SETTINGS_BROKEN);
    clDialogSettings dlg(nullptr, &config.Root);
    dlg.realize();
    Screenshot(&dlg, "dialogSettings");
    int iTop = dlg.height(), iBottom = 0;
    for (QWidget *pChild : dlg.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (pChild->isVisible())
        {
            iTop = std::min(iTop, pChild->y());
            iBottom = std::max(iBottom, pChild->geometry().bottom());
        }
    EXPECT_EQ(iTop, 8);
    EXPECT_EQ(dlg.groupBoxDevice->y(), 8);
    EXPECT_LT(iBottom, dlg.height());
    EXPECT_GE(dlg.height() - iBottom, 8);
    EXPECT_EQ(dlg.height(), dlg.layout()->totalMinimumSize().height());
}

TEST(DialogDSDsettings, EachKeyOnItsOwn)
{
    const char *cpBody = R"(<xml>
  <engine direct_sdm="0" sdm_integrator="7">
    <transport pdm_conv="3" pdm_filt="bogus">
      <directory path="/music"/>
    </transport>
  </engine>
</xml>
)";
    clConfigFile config(cpBody);
    clDialogDSDsettings dlg(nullptr, &config.Root);
    dlg.realize();
    Screenshot(&dlg, "dialogDSDsettings");
    // The conversion is shown although the gain key is missing.
    EXPECT_EQ(Text(dlg.comboBoxConversionType), "poly-lin");
    EXPECT_EQ(Text(dlg.comboBoxNoiseFilter), "standard");
    EXPECT_EQ(Text(dlg.comboBoxIntegrator), "IIR");
    EXPECT_FALSE(dlg.checkBoxDirect->isChecked());
    EXPECT_FALSE(dlg.checkBoxGain->isChecked());

    Tick(dlg.checkBoxGain);
    dlg.comboBoxNoiseFilter->setFocus();
    QTest::keyClick(dlg.comboBoxNoiseFilter, Qt::Key_Down);
    Click(dlg.buttonBox, QDialogButtonBox::Ok);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(config.Saved(), clConfigFile::Expect(R"(<xml>
  <engine direct_sdm="0" sdm_integrator="0">
    <transport dsd_6db="1" pdm_conv="3" pdm_filt="1">
      <directory path="/music"/>
    </transport>
  </engine>
</xml>
)"));

    clConfigFile untouched(cpBody);
    clDialogDSDsettings dlgCancel(nullptr, &untouched.Root);
    dlgCancel.realize();
    Tick(dlgCancel.checkBoxDirect);
    Click(dlgCancel.buttonBox, QDialogButtonBox::Cancel);
    EXPECT_EQ(untouched.Saved(), clConfigFile::Expect(cpBody));
}

// OK writes exactly one child per source channel, 0 to 7, with what the
// person chose or -1 (no output) for a blank box; broken children go, other
// attributes and children stay. The "Enabled" box shows its whole label.
TEST(DialogASIOmapping, EightChildrenOfWhatWasChosenOthersKept)
{
    clConfigFile config(R"(<xml>
  <engine>
    <asio device="Fake" use_map="1">
      <channel dst="3" src="1"/>
      <channel dst="1" src="9"/>
      <channel dst="0" src="x"/>
      <channel dst="2" src="a"/>
      <channel dst="77" src="5"/>
      <other/>
    </asio>
  </engine>
</xml>
)");
    clDialogASIOmapping dlg(nullptr, config.Root.GetElement("engine")->GetElement("asio"));
    dlg.vecChannelNames = {"Out A", "Out B", "Out C", "Out D"};
    dlg.realize();
    Screenshot(&dlg, "dialogASIOmapping");
    EXPECT_GE(dlg.checkBoxEnabled->width(), dlg.checkBoxEnabled->sizeHint().width());
    EXPECT_EQ(dlg.checkBoxEnabled->text().toStdString(), "Enabled");
    const int aiShown[8] = {0, 3, 2, 3, -1, -1, -1, -1};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(dlg.apCombos[i]->currentIndex(), aiShown[i]) << i;
    EXPECT_EQ(dlg.comboBoxLeft->itemText(1).toStdString(), "2: Out B");
    EXPECT_TRUE(dlg.checkBoxEnabled->isChecked());

    dlg.comboBoxLeft->setFocus();
    QTest::keyClick(dlg.comboBoxLeft, Qt::Key_Down);
    // Left back to the fourth output; the other blank boxes stay blank.
    dlg.comboBoxBackLeft->setFocus();
    QTest::keyClick(dlg.comboBoxBackLeft, Qt::Key_End);
    Tick(dlg.checkBoxEnabled);
    Click(dlg.buttonBox, QDialogButtonBox::Ok);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(config.Saved(), clConfigFile::Expect(R"(<xml>
  <engine>
    <asio device="Fake" use_map="0">
      <channel dst="1" src="0"/>
      <channel dst="3" src="1"/>
      <channel dst="2" src="2"/>
      <channel dst="3" src="3"/>
      <channel dst="3" src="4"/>
      <channel dst="-1" src="5"/>
      <channel dst="-1" src="6"/>
      <channel dst="-1" src="7"/>
      <other/>
    </asio>
  </engine>
</xml>
)"));

    // Without the driver's channels there is nothing to choose from: the
    // stored mapping stays, broken children still go.
    clConfigFile unknown(R"(<xml>
  <engine>
    <asio use_map="1">
      <channel dst="5" src="2"/>
      <channel dst="1" src="b"/>
    </asio>
  </engine>
</xml>
)");
    clDialogASIOmapping dlgUnknown(nullptr, unknown.Root.GetElement("engine")->GetElement("asio"));
    dlgUnknown.realize();
    Click(dlgUnknown.buttonBox, QDialogButtonBox::Ok);
    EXPECT_EQ(unknown.Saved(), clConfigFile::Expect(R"(<xml>
  <engine>
    <asio use_map="1">
      <channel dst="-1" src="0"/>
      <channel dst="-1" src="1"/>
      <channel dst="5" src="2"/>
      <channel dst="-1" src="3"/>
      <channel dst="-1" src="4"/>
      <channel dst="-1" src="5"/>
      <channel dst="-1" src="6"/>
      <channel dst="-1" src="7"/>
    </asio>
  </engine>
</xml>
)"));
}
