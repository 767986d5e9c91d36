/*
 * Edits level and distance of speaker channels 0 to 7 below one XML element. realize() loads the
 * tree into the widgets and only then connects them; from there a channel's slider and spin box
 * follow each other with signals blocked, and a changed level goes through adLevels to the running
 * engine at once. accept() writes the widgets back to the tree, while restoreLevels() sends the
 * engine the levels noted at opening. realize() has to run first, since the widget arrays are null
 * until then.
 */
#include "app/DialogSpeakerSetup.h"

#include <QSignalBlocker>
#include <QSignalMapper>

#include "app/DialogConfig.h"
#include "app/Engine.h"

using namespace dlgcfg;

namespace
{
constexpr const char *CLASS = "clDialogSpeakerSetup";

bool IsShownChannel(clXmlElement *pChild)
{
    // An entry with a missing or unreadable channel, or one outside 0 to 7, is refused, so an
    // accepted number can index the widget arrays directly.
    long lChannel = 0;
    return ChildInt(pChild, "channel", lChannel) && lChannel >= 0 && lChannel < 8;
}

// Slider position p stands for -0.5 p dB.
int SliderPosition(double dLevel)
{
    // The cast cuts toward zero: -3.3 dB gives 6.6 and so position 6, which stands for -3.0 dB.
    return static_cast<int>(-2.0 * dLevel);
}
}

clDialogSpeakerSetup::clDialogSpeakerSetup(QWidget *parent, clXmlElement *speakers)
    : QDialog(parent), adLevels {}, adLevelsSet {}, XESpeakers(speakers), apSliders {}, apLevels {}, apDistances {},
      pSliderMapper(nullptr), pLevelMapper(nullptr)
{
}

clDialogSpeakerSetup::~clDialogSpeakerSetup()
{
    // The mappers are also children of this dialog; deleting them here takes them off its child
    // list, so they are not deleted twice. Before realize() both are null.
    delete pSliderMapper;
    delete pLevelMapper;
}

void clDialogSpeakerSetup::realize()
{
    setupUi(this);
    QSlider *apS[8] = {horizontalSliderLevelLeft,     horizontalSliderLevelRight,
                       horizontalSliderLevelCenter,   horizontalSliderLevelLFE,
                       horizontalSliderLevelBackLeft, horizontalSliderLevelBackRight,
                       horizontalSliderLevelSideLeft, horizontalSliderLevelSideRight};
    QDoubleSpinBox *apL[8] = {doubleSpinBoxLevelLeft,     doubleSpinBoxLevelRight,
                              doubleSpinBoxLevelCenter,   doubleSpinBoxLevelLFE,
                              doubleSpinBoxLevelBackLeft, doubleSpinBoxLevelBackRight,
                              doubleSpinBoxLevelSideLeft, doubleSpinBoxLevelSideRight};
    QDoubleSpinBox *apD[8] = {doubleSpinBoxDistanceLeft,     doubleSpinBoxDistanceRight,
                              doubleSpinBoxDistanceCenter,   doubleSpinBoxDistanceLFE,
                              doubleSpinBoxDistanceBackLeft, doubleSpinBoxDistanceBackRight,
                              doubleSpinBoxDistanceSideLeft, doubleSpinBoxDistanceSideRight};
    std::copy(apS, apS + 8, apSliders);
    std::copy(apL, apL + 8, apLevels);
    std::copy(apD, apD + 8, apDistances);

    ReadKey(CLASS, "realize", XESpeakers, "enabled",
            [this](const clString &v) { checkBoxEnabled->setChecked(SwitchValue(v)); });
    if (XESpeakers)
    {
        auto range = XESpeakers->mapElements.equal_range(clString("speaker"));
        for (auto it = range.first; it != range.second; ++it)
        {
            if (!IsShownChannel(it->second))
                continue;
            long lChannel = 0;
            ChildInt(it->second, "channel", lChannel);
            const int i = static_cast<int>(lChannel);
            ReadKey(CLASS, "realize", it->second, "level", [this, i](const clString &v) {
                apLevels[i]->setValue(v.ToDouble());
                // Reads the spin box back instead of using the stored number, so that the slider
                // stands at the level after clamping.
                apSliders[i]->setValue(SliderPosition(apLevels[i]->value()));
            });
            ReadKey(CLASS, "realize", it->second, "distance",
                    [this, i](const clString &v) { apDistances[i]->setValue(v.ToDouble()); });
        }
    }
    // What is played is what is shown: a stored level outside the range
    // plays as the clamped value the spin box holds and will store.
    for (int i = 0; i < 8; i++)
        adLevelsSet[i] = adLevels[i] = apLevels[i]->value();

    // The mappers are connected after the levels are loaded, so that filling the widgets sends
    // nothing to the engine.
    pSliderMapper = new QSignalMapper(this);
    pLevelMapper = new QSignalMapper(this);
    for (int i = 0; i < 8; i++)
    {
        pSliderMapper->setMapping(apSliders[i], i);
        connect(apSliders[i], SIGNAL(valueChanged(int)), pSliderMapper, SLOT(map()));
        pLevelMapper->setMapping(apLevels[i], i);
        connect(apLevels[i], SIGNAL(valueChanged(double)), pLevelMapper, SLOT(map()));
    }
    connect(pSliderMapper, SIGNAL(mapped(int)), this, SLOT(sliderChanged(int)));
    connect(pLevelMapper, SIGNAL(mapped(int)), this, SLOT(valueChanged(int)));
    connect(checkBoxTestTone, SIGNAL(stateChanged(int)), this, SLOT(stateChanged(int)));
}

void clDialogSpeakerSetup::sendLevels()
{
#ifdef VLT_HAVE_ENGINE
    if (gpEngine)
        gpEngine->SetChannelLevels(adLevels, 8);
#endif
}

void clDialogSpeakerSetup::sliderChanged(int channel)
{
    if (channel < 0 || channel >= 8)
        return;
    const double dLevel = -0.5 * apSliders[channel]->value();
    {
        // The spin box follows without answering back.
        const QSignalBlocker block(apLevels[channel]);
        apLevels[channel]->setValue(dLevel);
    }
    // Taken from the spin box, which may have clamped or rounded what the slider asked for.
    adLevels[channel] = apLevels[channel]->value();
    sendLevels();
}

void clDialogSpeakerSetup::valueChanged(int channel)
{
    if (channel < 0 || channel >= 8)
        return;
    const double dLevel = apLevels[channel]->value();
    {
        // The slider only points at the level; it must not round the typed
        // value to its 0.5 dB steps.
        const QSignalBlocker block(apSliders[channel]);
        apSliders[channel]->setValue(SliderPosition(dLevel));
    }
    adLevels[channel] = dLevel;
    sendLevels();
}

void clDialogSpeakerSetup::stateChanged(int state)
{
#ifdef VLT_HAVE_ENGINE
    Guarded('!', CLASS, "stateChanged", [&] {
        if (!gpEngine)
            return;
        // Emitted before PlayNoise(), so that directly connected listeners have stopped their
        // playback when the tone begins. Both checked states start a tone; unchecking does not
        // announce one.
        if (state != Qt::Unchecked)
            emit toneStarting();
        if (state == Qt::Checked)
        {
            gpEngine->PlayNoise(1);
            gpEngine->SetChannelLevels(adLevels, 8);
        }
        else if (state == Qt::PartiallyChecked)
        {
            gpEngine->PlayNoise(2);
            gpEngine->SetChannelLevels(adLevels, 8);
        }
        else if (state == Qt::Unchecked)
            gpEngine->Stop();
    });
#else
    (void)state;
#endif
}

void clDialogSpeakerSetup::accept()
{
    // The tree edited is the window's copy, which no test tone reads: the
    // window ends a tone left on once the dialog is closed.
    if (accepted())
        QDialog::accept();
}

void clDialogSpeakerSetup::restoreLevels()
{
#ifdef VLT_HAVE_ENGINE
    Guarded('!', CLASS, "restoreLevels", [this] {
        if (gpEngine)
            gpEngine->SetChannelLevels(adLevelsSet, 8);
    });
#endif
}

bool clDialogSpeakerSetup::accepted()
{
    // Without an element there is nowhere to store the entries, and the dialog may still close.
    if (XESpeakers == nullptr)
        return true;
    return Guarded('!', CLASS, "accepted", [this] {
        ElementList listNew;
        for (int i = 0; i < 8; i++)
        {
            auto pSpeaker = std::make_unique<clXmlElement>("speaker");
            pSpeaker->SetAttribute("channel", IntText(i).c_str());
            pSpeaker->SetAttribute("level", clString::FromFloat(apLevels[i]->value()).c_str());
            pSpeaker->SetAttribute("distance", clString::FromFloat(apDistances[i]->value()).c_str());
            listNew.push_back(std::move(pSpeaker));
        }
        // The tree is touched only once all eight elements are built, so an exception while
        // building them leaves it as it was. ReplaceChildren() gets the same channel test that
        // realize() loads by.
        XESpeakers->SetAttribute("enabled", SwitchText(checkBoxEnabled->isChecked()));
        ReplaceChildren(XESpeakers, "speaker", IsShownChannel, std::move(listNew));
    });
}
