/*
 * Loads engine, log and interface settings from an XML configuration tree into a form and writes
 * them back when the person accepts. realize builds the form and must run before anything else
 * uses a widget; it then calls updateDevice, which fills the device list and the shared boxes from
 * the current backend's element and runs again whenever another backend is picked. strBackend ties
 * these steps together: it decides which element is read and which is written, and it may hold a
 * type the combo box does not offer. accepted checks the entries first and then changes the tree
 * in memory; saving it is left to others.
 */
#include "app/DialogSettings.h"

#include <QMessageBox>
#include <QtDebug>

#include "app/ConfigCheck.h"
#include "app/DialogConfig.h"
#include "outputs/asio/ASIOMiniEngine.h"
#include "outputs/core/CoreMiniEngine.h"
#include "outputs/net/NetMiniEngine.h"

using namespace dlgcfg;

namespace
{
constexpr const char *CLASS = "clDialogSettings";

// The text is what the person sees; the number is the item's data and is what the configuration
// stores.
struct sEntry
{
    const char *cpText;
    int iValue;
};

// Since the number travels as item data, entries can be reordered or renamed freely, but a changed
// number would give stored configurations another meaning.
void Fill(QComboBox *pCombo, std::initializer_list<sEntry> entries)
{
    for (const sEntry &e : entries)
        pCombo->addItem(e.cpText, e.iValue);
}

// The suffix goes into the text only: 5 with " ms" shows "5 ms" and still carries 5.
void FillNumbers(QComboBox *pCombo, std::initializer_list<int> values, const char *cpSuffix = "")
{
    for (int iValue : values)
        pCombo->addItem(QString::number(iValue) + cpSuffix, iValue);
}

// An empty selection gives 0, the same number the "Default" and "none" entries carry. Where a
// blank must not overwrite a stored value, accepted tests the index instead of calling this.
int ChosenInt(QComboBox *pCombo)
{
    return pCombo->currentIndex() < 0 ? 0 : pCombo->currentData().toInt();
}
}

// Only stores its arguments. The widgets do not exist until realize calls setupUi, and XEEngine
// stays null until realize finds the element.
clDialogSettings::clDialogSettings(QWidget *parent, clXmlElement *config, const clString &strFailedType)
    : QDialog(parent), iPackSDM(0), strFailedBackend(strFailedType), XEConfig(config), XEEngine(nullptr)
{
}

clDialogSettings::~clDialogSettings() = default;

// The order matters: ranges and lists first, then initial choices, then stored values over them,
// then the device list, and the signals last.
void clDialogSettings::realize()
{
    setupUi(this);
    retranslateUi(this);
    // The fields take what the configuration may hold.
    doubleSpinBoxVolMin->setRange(cfgcheck::kVolumeMinLowest, cfgcheck::kVolumeMinHighest);
    // Ranges are set before any value is loaded because a spin box clamps to its range: a stored
    // number outside it shows as the nearest bound, and accepting writes that bound back.
    doubleSpinBoxVolMax->setRange(cfgcheck::kVolumeLimitLowest, cfgcheck::kVolumeLimitHighest);
    spinBoxChannelOffset->setRange(0, cfgcheck::kChannelOffsetHighest);

    // The local output plays through ALSA here: it is named as this system
    // names its sound devices, while the configuration keeps its key.
    comboBoxBackend->addItem(tr("ALSA (local sound devices)"), QByteArray("coreaudio"));
    // The data is the backend's key, which is also the name of its element; updateDevice and
    // accepted compare strBackend with these same words, so they must stay in step. The visible
    // text can change freely.
    comboBoxBackend->addItem("ASIO", QByteArray("asio"));
    comboBoxBackend->addItem("Kavrimo", QByteArray("network"));
    Fill(comboBoxChannels, {{"2", 2}, {"5.1", 6}, {"7.1", 8}, {"16", 16}, {"32", 32}});
    Fill(comboBoxPackSDM, {{"none", 0}, {"DoP", 1}});
    // The numbers do not follow the list order: "poly-sinc-hb" is 14 but stands before "sinc",
    // which is 10. Selection therefore goes by data and not by index.
    Fill(comboBoxFilter, {{"none", 0}, {"IIR", 1}, {"FIR", 2}, {"asymFIR", 3}, {"minphaseFIR", 4},
                          {"FFT", 5}, {"poly-sinc", 6}, {"poly-sinc-mp", 7}, {"poly-sinc-shrt", 8},
                          {"poly-sinc-shrt-mp", 9}, {"poly-sinc-hb", 14}, {"poly-sinc-ext", 15},
                          {"poly-sinc-mqa", 18}, {"sinc", 10}, {"polynomial-1", 11},
                          {"polynomial-2", 12}, {"minringFIR", 13}, {"closed-form", 16},
                          {"closed-form-fast", 17}});
    // Numbered separately from the filter list, so values cannot be exchanged between the two:
    // "poly-sinc" is 0 here and 6 there.
    Fill(comboBoxOversampling,
         {{"poly-sinc", 0}, {"poly-sinc-mp", 1}, {"poly-sinc-shrt", 2}, {"poly-sinc-shrt-mp", 3},
          {"poly-sinc-hb", 5}, {"poly-sinc-ext", 11}, {"poly-sinc-mqa", 14}, {"poly-sinc-2s", 6},
          {"poly-sinc-mp-2s", 7}, {"poly-sinc-shrt-2s", 8}, {"poly-sinc-shrt-mp-2s", 9},
          {"poly-sinc-hb-2s", 10}, {"minringFIR", 4}, {"closed-form", 12}, {"closed-form-fast", 13}});
    Fill(comboBoxDither, {{"none", 0}, {"NS1", 1}, {"NS4", 2}, {"NS5", 7}, {"NS9", 3}, {"RPDF", 4},
                          {"TPDF", 5}, {"Gauss1", 8}, {"shaped", 6}});
    Fill(comboBoxModulator, {{"DSD5", 0}, {"DSD5v2", 1}, {"ASDM5", 5}, {"DSD7", 2}, {"ASDM7", 6},
                             {"DSD5v2 256+fs", 3}, {"DSD7 256+fs", 4}});
    FillNumbers(comboBoxSampleRate, {32000, 44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000,
                                     256000, 352800, 384000, 512000, 705600, 768000, 1024000,
                                     1411200, 1536000});
    FillNumbers(comboBoxBitRate, {2048000, 2822400, 3072000, 4096000, 5644800, 6144000, 8192000,
                                  11289600, 12000000, 12288000, 16384000, 22579200, 24000000,
                                  24576000, 32768000, 45158400, 49152000});
    // 0 stands for "Default" and is also what updateDevice starts from when the element has no
    // value.
    comboBoxBufferTime->addItem(tr("Default"), 0);
    FillNumbers(comboBoxBufferTime, {5, 10, 20, 50, 100, 250}, " ms");
    comboBoxDacBits->addItem(tr("Default"), 0);
    FillNumbers(comboBoxDacBits, {16, 18, 20, 22, 24, 32});

    comboBoxBackend->setCurrentIndex(0);
    comboBoxChannels->setCurrentIndex(0);
    comboBoxPackSDM->setCurrentIndex(0);
    // These arguments are item data, not positions: filter 6 is "poly-sinc", oversampling 6 is
    // "poly-sinc-2s", dither 5 is "TPDF" and modulator 6 is "ASDM7".
    SelectData(comboBoxFilter, 6);
    SelectData(comboBoxOversampling, 6);
    SelectData(comboBoxDither, 5);
    SelectData(comboBoxModulator, 6);
    SelectData(comboBoxSampleRate, 192000);
    SelectData(comboBoxBitRate, 2822400);
    comboBoxBufferTime->setCurrentIndex(0);
    comboBoxDacBits->setCurrentIndex(0);
    // Set by hand to agree with index 0 chosen above, since no signal is connected yet to do it.
    strBackend = "coreaudio";
    iPackSDM = 0;

    // A missing tree or engine element is only logged; the form still opens with the initial
    // choices.
    if (XEConfig == nullptr)
        LogFailure('!', CLASS, "realize", "XEConfig == NULL");
    else if ((XEEngine = Child(XEConfig, "engine")) == nullptr)
        LogFailure('!', CLASS, "realize", "clXmlElement::GetElement(): not found");

    auto readSwitch = [this](clXmlElement *pElement, const char *cpKey, QCheckBox *pBox) {
        ReadKey(CLASS, "realize", pElement, cpKey,
                [pBox](const clString &v) { pBox->setChecked(SwitchValue(v)); });
    };
    if (XEEngine)
    {
        ReadKey(CLASS, "realize", XEEngine, "volume_min",
                [this](const clString &v) { doubleSpinBoxVolMin->setValue(v.ToDouble()); });
        ReadKey(CLASS, "realize", XEEngine, "volume_limit",
                [this](const clString &v) { doubleSpinBoxVolMax->setValue(v.ToDouble()); });
        readSwitch(XEEngine, "pipeline_sdm", checkBoxPipeline);
        readSwitch(XEEngine, "cuda", checkBoxCUDA);
        readSwitch(XEEngine, "auto_family", checkBoxAutoFamily);
    }
    readSwitch(Child(XEConfig, "log"), "enabled", checkBoxLogFile);
    readSwitch(Child(XEConfig, "interface"), "full_screen", checkBoxFullScreen);

    if (clXmlElement *pDefaults = Child(XEEngine, "defaults"))
    {
        // A value no entry carries shows blank and stays stored as it is;
        // the two rates keep their initial entry instead.
        const struct
        {
            const char *cpKey;
            QComboBox *pCombo;
            bool bBlank;
        } aDefaults[] = {{"filter", comboBoxFilter, true},          {"dither", comboBoxDither, true},
                         {"samplerate", comboBoxSampleRate, false}, {"oversampling", comboBoxOversampling, true},
                         {"modulator", comboBoxModulator, true},    {"bitrate", comboBoxBitRate, false}};
        for (const auto &d : aDefaults)
            ReadKey(CLASS, "realize", pDefaults, d.cpKey, [&d](const clString &v) {
                const int iValue = static_cast<int>(v.ToInt());
                if (d.bBlank)
                    SelectDataOrBlank(d.pCombo, iValue);
                else
                    SelectData(d.pCombo, iValue);
            });
    }
    ReadKey(CLASS, "realize", XEEngine, "type", [this](const clString &v) {
        // Kept even when the combo box has no such entry. A stored "alsa" or "wasapi" thus leaves
        // the box blank but is still the type that accepted writes.
        strBackend = v;
        SelectDataOrBlank(comboBoxBackend, QByteArray(v.c_str()));
    });
    // A backend the caller reports as failed takes precedence over the stored type, but only if
    // the list offers it. Member and box change together so that they keep naming the same
    // backend.
    if (!strFailedBackend.IsEmpty() && comboBoxBackend->findData(QByteArray(strFailedBackend.c_str())) >= 0)
    {
        strBackend = strFailedBackend;
        SelectDataOrBlank(comboBoxBackend, QByteArray(strBackend.c_str()));
    }

    // The form's layout closes the hidden drive row: no band at the top.
    labelCD->hide();
    comboBoxCD->hide();
    // Called directly because the selections above happened before the signals were connected.
    updateDevice();

    // Connected last: otherwise filling the box would already run changedBackend, and each change
    // of backend would rebuild the device list during setup.
    connect(comboBoxBackend, SIGNAL(currentIndexChanged(int)), this, SLOT(changedBackend(int)));
    connect(comboBoxPackSDM, SIGNAL(currentIndexChanged(int)), this, SLOT(changedPackSDM(int)));
}

// Rebuilds what depends on the backend, in two stages: first the values read from its element,
// then the device list, which needs a live engine and may fail. It relies on strBackend being up
// to date.
void clDialogSettings::updateDevice()
{
    Guarded('!', CLASS, "updateDevice", [this] {
        comboBoxDevice->clear();
        comboBoxDevice->setEditable(false);
        checkBoxDualWire->setEnabled(true);
        comboBoxBufferTime->setEnabled(true);
        checkBoxDiv->setEnabled(false);
        if (XEConfig == nullptr || XEEngine == nullptr)
            return;
        // The previous engine is released before another is created, so two never exist side by
        // side.
        AEngine.reset();

        const bool bCore = strBackend == "coreaudio";
        const bool bASIO = strBackend == "asio";
        const bool bNet = strBackend == "network";
        const bool bListed = bCore || bASIO || bNet;
        // The listed backends get their element; any other type shows what
        // its own element holds, if it has one, and adds nothing.
        clXmlElement *pBackend =
            bListed ? EnsureChild(XEEngine, strBackend.c_str()) : Child(XEEngine, strBackend.c_str());

        // Each key on its own: a broken one keeps its default.
        auto readText = [pBackend](const char *cpKey, clString &strOut) {
            ReadKey(CLASS, "updateDevice", pBackend, cpKey, [&strOut](const clString &v) { strOut = v; });
        };
        auto readInt = [pBackend](const char *cpKey, long &lOut) {
            ReadKey(CLASS, "updateDevice", pBackend, cpKey, [&lOut](const clString &v) { lOut = v.ToInt(); });
        };
        clString strDevice, strDevName;
        // These zeros are what a missing key leaves behind: buffer and DAC bits then ask for
        // "Default", packing for "none", and the device key is empty.
        long lOffset = 0, lBuffer = 0, lDacBits = 0, lPack = 0;
        readText("device", strDevice);
        // The same box is stored under two names, buffer_time for coreaudio and period_time for
        // the rest. accepted uses the same split, and the two must agree.
        readInt(bCore ? "buffer_time" : "period_time", lBuffer);
        readInt("dac_bits", lDacBits);
        readInt("pack_sdm", lPack);
        if (!bNet)
            readInt("channel_offset", lOffset);
        if (!bASIO)
            ReadKey(CLASS, "updateDevice", pBackend, "dualwire",
                    [this](const clString &v) { checkBoxDualWire->setChecked(SwitchValue(v)); });

        // The types whose element keeps a channel offset show theirs (0
        // when it has none); the others leave the box as it was.
        if (bCore || bASIO || strBackend == "alsa")
            spinBoxChannelOffset->setValue(static_cast<int>(lOffset));
        // Disabled but still filled below, so accepting writes the displayed number back for this
        // backend.
        if (bCore)
            comboBoxBufferTime->setEnabled(false);
        if (bASIO)
            checkBoxDualWire->setEnabled(false);

        // Shared widgets first, for every type: a failing device
        // enumeration below must not leave them showing the previous
        // backend's values, and a type without a device list still shows
        // (and so keeps) its channels.
        ReadKey(CLASS, "updateDevice", XEEngine, "channels",
                [this](const clString &v) { SelectData(comboBoxChannels, static_cast<int>(v.ToInt())); });
        SelectData(comboBoxBufferTime, static_cast<int>(lBuffer));
        SelectData(comboBoxDacBits, static_cast<int>(lDacBits));
        // A stored value without an entry leaves both the box and iPackSDM as they were, because
        // findData returns -1 for it.
        if (comboBoxPackSDM->findData(static_cast<int>(lPack)) >= 0)
        {
            // iPackSDM must be set before the box. Once the signals are connected, setCurrentIndex
            // calls changedPackSDM, which stays silent only when the new index equals iPackSDM; in
            // the other order, merely loading a stored "DoP" would bring up the warning.
            iPackSDM = comboBoxPackSDM->findData(static_cast<int>(lPack));
            comboBoxPackSDM->setCurrentIndex(iPackSDM);
        }
        // For an unlisted type the device box stays empty with index -1, which setDeviceKey in
        // accepted takes as "keep the stored device".
        if (!bListed)
            return;

        // The listing outputs: the network one listens where the configured
        // engine would, so it finds the same endpoints.
        if (bCore)
        {
            readText("dev_name", strDevName);
            AEngine = std::make_unique<clCoreMiniEngine>();
        }
        else if (bASIO)
            AEngine = std::make_unique<clASIOMiniEngine>();
        else
            AEngine = std::make_unique<clNetMiniEngine>(pBackend);
        clString strKey = strDevice;
        if (bNet)
        {
            // List entries are matched here as address and device joined by a slash, so "host" and
            // "dac" look for "host/dac". accepted splits the chosen entry the same way. Without a
            // device attribute the address is used alone.
            clString strAddress;
            readText("address", strAddress);
            clString *pDevice = nullptr;
            strKey = strAddress;
            if (pBackend->GetAttribute(&pDevice, "device"))
                strKey += clString("/") + *pDevice;
        }

        // Has an empty key and comes first, so for coreaudio the fallback index 0 below means
        // "Default".
        if (bCore)
            comboBoxDevice->addItem("Default", QByteArray());
        AEngine->DeviceLookup();
        // The map's key becomes the item data to be stored, and its value the visible name.
        for (const auto &entry : AEngine->DeviceMap)
            comboBoxDevice->addItem(QString::fromUtf8(entry.second.c_str()),
                                    QByteArray(entry.first.c_str()));
        int iChosen = 0;
        const QString strName = QString::fromUtf8(strDevName.c_str());
        // For coreaudio both id and name must match, since an id can come to belong to another
        // device. With "hw:1" and "DAC A" stored, a list where "hw:1" is now "DAC B" and "hw:2" is
        // "DAC A" gives no match here, and the search by name below picks "hw:2". The other
        // backends compare the key alone.
        for (int i = 0; i < comboBoxDevice->count(); i++)
            if (comboBoxDevice->itemData(i).toByteArray() == strKey.c_str() &&
                (!bCore || comboBoxDevice->itemText(i) == strName))
            {
                iChosen = i;
                break;
            }
        // A device whose id changed is found again by its name.
        if (bCore && iChosen == 0)
            for (int i = 0; i < comboBoxDevice->count(); i++)
                if (comboBoxDevice->itemText(i) == strName)
                    iChosen = i;
        // An empty list is given index -1, which accepted reads as "no device chosen".
        comboBoxDevice->setCurrentIndex(comboBoxDevice->count() > 0 ? iChosen : -1);
    });
}

void clDialogSettings::changedBackend(int index)
{
    // -1 means the box went blank, which is not a choice; strBackend keeps its type.
    if (index < 0)
        return;
    // Must change before updateDevice, which reads only this member to learn the backend.
    strBackend = comboBoxBackend->itemData(index).toByteArray().constData();
    qDebug("backend changed: %s", strBackend.c_str());
    updateDevice();
}

void clDialogSettings::changedPackSDM(int index)
{
    // Asks only when a packing mode is being switched on. Going to "none", or to the mode already
    // recorded in iPackSDM, passes without a question.
    if (index > 0 && index != iPackSDM)
    {
        const int iAnswer = QMessageBox::warning(
            this, tr("Warning"), tr("Do not enable this unless your DAC supports DSD in specified mode!"),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton);
        if (iAnswer == QMessageBox::Cancel)
        {
            // Setting the box back emits the signal again; the nested call sees index 0, asks
            // nothing and records 0 as well. The return then keeps the outer call from storing the
            // index that was just refused.
            iPackSDM = 0;
            comboBoxPackSDM->setCurrentIndex(0);
            return;
        }
    }
    iPackSDM = index;
}

// The dialog closes only when accepted returns true; after a refusal it stays open with its
// entries for correction.
void clDialogSettings::accept()
{
    if (accepted())
        QDialog::accept();
}

// Returns true when the dialog may close. Without a configuration there is nothing to write, and
// that counts as success.
bool clDialogSettings::accepted()
{
    if (XEConfig == nullptr)
        return true;
    // Everything is checked and computed before the first write, so a
    // refused entry leaves the tree exactly as it was.
    // A floor above the ceiling would leave the volume control a range
    // the person never chose; equal values switch it off and are kept.
    if (cfgcheck::VolumeRangeRefused(doubleSpinBoxVolMin->value(), doubleSpinBoxVolMax->value()))
    {
        doubleSpinBoxVolMin->setFocus();
        RefuseAccept(this, CLASS,
                     tr("Vol Min (%1 dB) is above Vol Max (%2 dB): the minimum volume must not exceed the "
                        "maximum.")
                         .arg(doubleSpinBoxVolMin->value(), 0, 'f', 1)
                         .arg(doubleSpinBoxVolMax->value(), 0, 'f', 1));
        return false;
    }
    // No selection gives an empty key, the same as the "Default" entry; where the difference
    // matters, the code below looks at the index.
    const QByteArray baDevice =
        comboBoxDevice->currentIndex() < 0 ? QByteArray() : comboBoxDevice->currentData().toByteArray();
    clString strAddress, strNetDevice;
    if (strBackend == "network" && comboBoxDevice->currentIndex() >= 0)
    {
        // Undoes the joining in updateDevice. Empty pieces are dropped, and exactly two must
        // remain: "host/dac" passes, while "host" or "a/b/c" is refused before anything is
        // written.
        const std::vector<clString> vecParts = clString(baDevice.constData()).Split("/");
        std::vector<clString> vecPieces;
        for (const clString &s : vecParts)
            if (!s.IsEmpty())
                vecPieces.push_back(s);
        if (vecPieces.size() != 2)
        {
            RefuseAccept(this, CLASS, tr("invalid device encoding: ") + QString::fromUtf8(baDevice));
            return false;
        }
        strAddress = vecPieces[0];
        strNetDevice = vecPieces[1];
    }

    return Guarded('!', CLASS, "accepted", [&] {
        clXmlElement *pEngine = EnsureChild(XEConfig, "engine");
        // The element may have just been created, so the member is refreshed for any later
        // updateDevice.
        XEEngine = pEngine;
        const clString strBuffer = IntText(ChosenInt(comboBoxBufferTime));
        const clString strDacBits = IntText(ChosenInt(comboBoxDacBits));
        const clString strPack = IntText(ChosenInt(comboBoxPackSDM));
        const clString strOffset = IntText(spinBoxChannelOffset->value());
        const char *cpDual = SwitchText(checkBoxDualWire->isChecked());
        const clString strKey(baDevice.constData());

        // Makes a type current and returns its element, creating it if needed. Only that element
        // is written below, so the settings of the other backends survive a switch.
        auto backend = [&](const char *cpType) {
            pEngine->SetAttribute("type", cpType);
            return EnsureChild(pEngine, cpType);
        };
        // The types the dialog cannot list keep the device they have: an
        // empty list is no choice of the person's.
        auto setDeviceKey = [&](clXmlElement *p, const char *cpKey) {
            // A selected entry is written. With nothing selected, a stored key is left alone, and
            // a missing one is added empty so that the attribute exists afterwards.
            clString *pStored = nullptr;
            if (comboBoxDevice->currentIndex() >= 0 || !p->GetAttribute(&pStored, cpKey))
                p->SetAttribute(cpKey, strKey.c_str());
        };
        // The combo box has no entry for this type; it gets here only as a stored type that
        // realize put into strBackend. Its device goes under "endpoint".
        if (strBackend == "wasapi")
        {
            clXmlElement *p = backend("wasapi");
            setDeviceKey(p, "endpoint");
            p->SetAttribute("period_time", strBuffer.c_str());
            p->SetAttribute("dac_bits", strDacBits.c_str());
            p->SetAttribute("pack_sdm", strPack.c_str());
            p->SetAttribute("dualwire", cpDual);
        }
        else if (strBackend == "asio" || strBackend == "alsa")
        {
            // One branch serves two types that differ only in dual wire: updateDevice disables
            // that box for asio, so only alsa writes it.
            clXmlElement *p = backend(strBackend.c_str());
            setDeviceKey(p, "device");
            p->SetAttribute("channel_offset", strOffset.c_str());
            p->SetAttribute("period_time", strBuffer.c_str());
            p->SetAttribute("dac_bits", strDacBits.c_str());
            p->SetAttribute("pack_sdm", strPack.c_str());
            if (strBackend == "alsa")
                p->SetAttribute("dualwire", cpDual);
        }
        else if (strBackend == "coreaudio")
        {
            clXmlElement *p = backend("coreaudio");
            // Id and name are stored together because updateDevice needs both to recognise the
            // device again. The "Default" entry stores an empty id with its visible name; no
            // selection stores both empty.
            const bool bChosen = comboBoxDevice->currentIndex() >= 0;
            p->SetAttribute("device", strKey.c_str());
            p->SetAttribute("dev_name", bChosen ? comboBoxDevice->currentText().toUtf8().constData() : "");
            p->SetAttribute("channel_offset", strOffset.c_str());
            p->SetAttribute("buffer_time", strBuffer.c_str());
            p->SetAttribute("dac_bits", strDacBits.c_str());
            p->SetAttribute("pack_sdm", strPack.c_str());
            p->SetAttribute("dualwire", cpDual);
        }
        else if (strBackend == "network")
        {
            clXmlElement *p = backend("network");
            // One list entry becomes two attributes, using the pieces checked before the first
            // write. There is no channel_offset, which updateDevice does not read for this type
            // either.
            p->SetAttribute("address", strAddress.c_str());
            p->SetAttribute("device", strNetDevice.c_str());
            p->SetAttribute("period_time", strBuffer.c_str());
            p->SetAttribute("dac_bits", strDacBits.c_str());
            p->SetAttribute("pack_sdm", strPack.c_str());
            p->SetAttribute("dualwire", cpDual);
        }

        // A blank box writes nothing and the stored value stays.
        if (comboBoxChannels->currentIndex() >= 0)
            pEngine->SetAttribute("channels", IntText(comboBoxChannels->currentData().toInt()).c_str());
        pEngine->SetAttribute("volume_min", clString::FromFloat(doubleSpinBoxVolMin->value()).c_str());
        pEngine->SetAttribute("volume_limit", clString::FromFloat(doubleSpinBoxVolMax->value()).c_str());
        pEngine->SetAttribute("pipeline_sdm", SwitchText(checkBoxPipeline->isChecked()));
        pEngine->SetAttribute("cuda", SwitchText(checkBoxCUDA->isChecked()));
        pEngine->SetAttribute("auto_family", SwitchText(checkBoxAutoFamily->isChecked()));

        clXmlElement *pDefaults = EnsureChild(pEngine, "defaults");
        // The keys and boxes must match the table in realize, or a value would be loaded from one
        // place and saved to another.
        const struct
        {
            const char *cpKey;
            QComboBox *pCombo;
        } aDefaults[] = {{"filter", comboBoxFilter},       {"dither", comboBoxDither},
                         {"samplerate", comboBoxSampleRate}, {"oversampling", comboBoxOversampling},
                         {"modulator", comboBoxModulator}, {"bitrate", comboBoxBitRate}};
        // realize leaves a box blank when the stored number has no entry. Skipping it here keeps
        // that number; ChosenInt would write 0, which is a real choice such as filter "none".
        for (const auto &d : aDefaults)
            if (d.pCombo->currentIndex() >= 0)
                pDefaults->SetAttribute(d.cpKey, IntText(d.pCombo->currentData().toInt()).c_str());

        // These two elements sit directly under the configuration root, beside "engine", and are
        // created if the tree lacks them.
        EnsureChild(XEConfig, "log")->SetAttribute("enabled", SwitchText(checkBoxLogFile->isChecked()));
        EnsureChild(XEConfig, "interface")
            ->SetAttribute("full_screen", SwitchText(checkBoxFullScreen->isChecked()));
    });
}
