/*
 * Edits the convolution settings: a wave file for each of eight channels, the engine, the gain
 * compensation and two switches. realize() must run first, as it builds the form, fills it from
 * the tree and creates the mapper and the settings store that browsing needs. A browse button
 * leads through the mapper to clickedBrowse, which has the file examined and enters its path.
 * Nothing reaches the tree until accept() calls accepted().
 */
#include "app/DialogConvolution.h"

#include <cmath>
#include <memory>
#include <vector>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QSignalMapper>

#include "app/DialogConfig.h"
#include "app/Globals.h"
#include "dsp/core/DSPOp.h"
#include "formats/riff/WaveIO.h"
#include "transports/StreamReader.h"

using namespace dlgcfg;

namespace
{
constexpr const char *CLASS = "clDialogConvolution";

// The impulse children this dialog shows and rewrites: channels 0 to 7.
bool IsShownChannel(clXmlElement *pChild)
{
    // Also the filter for ReplaceChildren, so an impulse for channel 9, or one whose channel is no
    // integer, is neither shown here nor deleted on saving.
    long lChannel = 0;
    return ChildInt(pChild, "channel", lChannel) && lChannel >= 0 && lChannel < 8;
}
}

clDialogConvolution::clDialogConvolution(QWidget *parent, clXmlElement *convolution)
    : QDialog(parent), XEConvolution(convolution), apLineEdits {}, pMapper(nullptr), pSettings(nullptr)
{
}

clDialogConvolution::~clDialogConvolution()
{
    // Deleting a child object takes it off its parent's list, so QDialog does not free it again.
    // It is null when realize() never ran; pSettings is left to the parent.
    delete pMapper;
}

void clDialogConvolution::realize()
{
    setupUi(this);
    // The number beside each name is what the tree stores. It differs from the position in the
    // box: overlap-add is entry 0 but stored as 1.
    comboBoxEngine->addItem("overlap-add", 1);
    comboBoxEngine->addItem("overlap-save", 0);
    // Stands when the key is missing; a stored number that neither entry carries blanks the box
    // instead.
    comboBoxEngine->setCurrentIndex(0);
    QLineEdit *apForm[8] = {lineEditLeft,     lineEditRight,     lineEditCenter,   lineEditLFE,
                            lineEditBackLeft, lineEditBackRight, lineEditSideLeft, lineEditSideRight};
    std::copy(apForm, apForm + 8, apLineEdits);

    ReadKey(CLASS, "realize", XEConvolution, "enabled",
            [this](const clString &v) { checkBoxEnabled->setChecked(SwitchValue(v)); });
    ReadKey(CLASS, "realize", XEConvolution, "expand_hf",
            [this](const clString &v) { checkBoxExpandHF->setChecked(SwitchValue(v)); });
    ReadKey(CLASS, "realize", XEConvolution, "engine", [this](const clString &v) {
        SelectDataOrBlank(comboBoxEngine, static_cast<int>(v.ToInt()));
    });
    ReadKey(CLASS, "realize", XEConvolution, "gain_comp",
            [this](const clString &v) { doubleSpinBoxGainComp->setValue(v.ToDouble()); });
    if (XEConvolution)
    {
        auto range = XEConvolution->mapElements.equal_range(clString("impulse"));
        for (auto it = range.first; it != range.second; ++it)
        {
            long lChannel = 0;
            clString *pWav = nullptr;
            // Asked before IsShownChannel so that an unreadable channel is logged, while a
            // readable one outside 0 to 7 is passed over silently.
            if (!ChildInt(it->second, "channel", lChannel))
            {
                LogFailure('!', CLASS, "realize", "impulse@channel: missing or not an integer");
                continue;
            }
            if (!IsShownChannel(it->second))
                continue;
            if (!it->second->GetAttribute(&pWav, "wav"))
            {
                LogFailure('!', CLASS, "realize", "impulse@wav: clXmlElement::GetAttribute(): not found");
                continue;
            }
            // If two impulses name the same channel the later one shows, and saving leaves a
            // single child for it.
            apLineEdits[lChannel]->setText(QString::fromUtf8(clXmlElement::PlainValue(*pWav).c_str()));
        }
    }

    pMapper = new QSignalMapper(this);
    QPushButton *apButtons[8] = {pushButtonLeft,     pushButtonRight,     pushButtonCenter,
                                 pushButtonLFE,      pushButtonBackLeft,  pushButtonBackRight,
                                 pushButtonSideLeft, pushButtonSideRight};
    // The buttons stand in the same order as apLineEdits, so the mapped number is also the index
    // of the field to fill.
    for (int i = 0; i < 8; i++)
    {
        pMapper->setMapping(apButtons[i], i);
        connect(apButtons[i], SIGNAL(clicked()), pMapper, SLOT(map()));
    }
    connect(pMapper, SIGNAL(mapped(int)), this, SLOT(clickedBrowse(int)));

    pSettings = new QSettings(VLT_ORGANIZATION, VLT_APPLICATION, this);
    pSettings->beginGroup("ConvolutionDialog");
}

QString clDialogConvolution::getImpulseFile(const QString &strDir)
{
    return QFileDialog::getOpenFileName(this, tr("Select impulse response file"), strDir,
                                        tr("Wave files (*.wav)"));
}

void clDialogConvolution::clickedBrowse(int channel)
{
    const QString strDir = pSettings->value("ImpulseDir", QDir::homePath()).toString();
    const QString strFile = getImpulseFile(strDir);
    // A cancelled file dialog returns a null string, and the field and the remembered folder stay
    // as they are.
    if (strFile.isNull())
        return;
    const QFileInfo info(strFile);
    if (!info.isFile())
        return;
    pSettings->setValue("ImpulseDir", info.canonicalPath());
    const QString strPath = QDir::toNativeSeparators(strFile);
    checkWaveFile(strPath);
    if (channel >= 0 && channel < 8)
        apLineEdits[channel]->setText(strPath);
}

// Shows the gain at 0 Hz, which is the sum of the impulse's samples in dB: a sum of 1 gives 0 dB,
// and 0.5 gives -6.0206 dB.
void clDialogConvolution::checkWaveFile(const QString &path)
{
    Guarded('#', CLASS, "checkWaveFile", [&] {
        std::unique_ptr<clDSPOp> pDSP = dspop_new();
        clWaveIO wave;
        wave.Open(clStreamReader::Create(path.toUtf8().constData()));
        clWaveFormatChunk *pFormat = wave.GetFormatChunk();
        if (pFormat->GetChannels() != 1)
        {
            wave.Close();
            QMessageBox::warning(this, tr("Invalid file"), tr("Not a mono file!"), QMessageBox::Ok);
            return;
        }
        const unsigned uSize = pFormat->GetSampleSize();
        if (uSize != 2 && uSize != 3 && uSize != 4 && uSize != 8)
        {
            wave.Close();
            QMessageBox::warning(this, tr("Invalid file"), tr("Unknown sample format!"), QMessageBox::Ok);
            return;
        }
        const uint64_t ullCount = wave.GetSampleCount();
        // Tested before the buffers are made, because their size comes from the count the file
        // gives.
        if (ullCount > IMPULSE_MAX_SAMPLES)
            throw clException(XMessage(CLASS, "checkWaveFile", "impulse too long"));
        std::vector<float> vecFloat(ullCount);
        std::vector<double> vecDouble(ullCount);
        const size_t sizeRead = wave.Read(vecFloat.data(), vecFloat.size());
        // Only the samples really read are converted and summed, which may be fewer than the count
        // announced.
        pDSP->Convert(vecDouble.data(), vecFloat.data(), static_cast<long>(sizeRead));
        const float fSum = static_cast<float>(pDSP->Sum(vecDouble.data(), static_cast<long>(sizeRead)));
        const double dGain = 20.0 * std::log10(static_cast<double>(fSum));
        lineEditIRgain->setText(QString::number(dGain, 'g', 6) + " dB");
        wave.Close();
    });
}

void clDialogConvolution::accept()
{
    if (accepted())
        QDialog::accept();
}

// Without an element there is nothing to store, and true lets the dialog close.
bool clDialogConvolution::accepted()
{
    if (XEConvolution == nullptr)
        return true;
    return Guarded('!', CLASS, "accepted", [this] {
        ElementList listNew;
        for (int i = 0; i < 8; i++)
        {
            auto pImpulse = std::make_unique<clXmlElement>("impulse");
            pImpulse->SetAttribute("channel", IntText(i).c_str());
            // A blank field is written too, as an impulse with an empty wav, so each of the eight
            // channels has a child afterwards. UTF-8 matches what realize() reads back.
            pImpulse->SetAttribute("wav", apLineEdits[i]->text().toUtf8().constData());
            listNew.push_back(std::move(pImpulse));
        }
        XEConvolution->SetAttribute("enabled", SwitchText(checkBoxEnabled->isChecked()));
        XEConvolution->SetAttribute("expand_hf", SwitchText(checkBoxExpandHF->isChecked()));
        // With no entry chosen the stored engine number stays, so opening and accepting the dialog
        // does not overwrite one it cannot show.
        if (comboBoxEngine->currentIndex() >= 0)
            XEConvolution->SetAttribute("engine", IntText(comboBoxEngine->currentData().toInt()).c_str());
        XEConvolution->SetAttribute("gain_comp", clString::FromFloat(doubleSpinBoxGainComp->value()).c_str());
        ReplaceChildren(XEConvolution, "impulse", IsShownChannel, std::move(listNew));
    });
}
