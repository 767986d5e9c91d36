#include "app/DialogASIOmapping.h"

#include "app/DialogConfig.h"
#include "app/Engine.h"

using namespace dlgcfg;

namespace
{
constexpr const char *CLASS = "clDialogASIOmapping";

// A source channel the output gives to no output channel: it lies outside
// every driver's outputs, so the output leaves the channel out.
constexpr int DST_NONE = -1;

// The mapping children this dialog shows: a src of 0 to 7.
bool IsShownChannel(clXmlElement *pChild)
{
    long lSrc = 0;
    return ChildInt(pChild, "src", lSrc) && lSrc >= 0 && lSrc < 8;
}
}

clDialogASIOmapping::clDialogASIOmapping(QWidget *parent, clXmlElement *asio)
    : QDialog(parent), XEAsio(asio), apCombos {}
{
#ifdef VLT_HAVE_ENGINE
    if (gpEngine && gpEngine->AEngine)
        vecChannelNames = gpEngine->AEngine->ChannelNames;
#endif
}

clDialogASIOmapping::~clDialogASIOmapping() = default;

void clDialogASIOmapping::realize()
{
    setupUi(this);
    retranslateUi(this);
    QComboBox *apForm[8] = {comboBoxLeft,     comboBoxRight,     comboBoxCenter,   comboBoxLFE,
                            comboBoxBackLeft, comboBoxBackRight, comboBoxSideLeft, comboBoxSideRight};
    std::copy(apForm, apForm + 8, apCombos);
    if (XEAsio == nullptr)
        return;

    const std::vector<clString> &vecNames = vecChannelNames;
    for (int i = 0; i < 8; i++)
    {
        for (size_t j = 0; j < vecNames.size(); j++)
            apCombos[i]->addItem(QIcon(), QString::number(j + 1) + ": " + QString::fromLatin1(vecNames[j].c_str()),
                                 static_cast<int>(j));
        apCombos[i]->setCurrentIndex(i < apCombos[i]->count() ? i : -1);
    }
    ReadKey(CLASS, "realize", XEAsio, "use_map",
            [this](const clString &v) { checkBoxEnabled->setChecked(SwitchValue(v)); });
    auto range = XEAsio->mapElements.equal_range(clString("channel"));
    for (auto it = range.first; it != range.second; ++it)
    {
        long lSrc = 0, lDst = 0;
        // A broken child is passed over; its siblings still load.
        if (!IsShownChannel(it->second) || !ChildInt(it->second, "dst", lDst))
            continue;
        ChildInt(it->second, "src", lSrc);
        QComboBox *pCombo = apCombos[lSrc];
        pCombo->setCurrentIndex(lDst >= 0 && lDst < pCombo->count() ? static_cast<int>(lDst) : -1);
        aStoredDst[lSrc] = lDst;
    }
}

void clDialogASIOmapping::accept()
{
    if (accepted())
        QDialog::accept();
}

bool clDialogASIOmapping::accepted()
{
    if (XEAsio == nullptr)
        return true;
    return Guarded('!', CLASS, "accepted", [this] {
        // Exactly one child per source channel: what the person chose, or
        // none for a blank box. Without the driver's channels to choose
        // from, the stored mapping is all there is to keep.
        ElementList listNew;
        for (int i = 0; i < 8; i++)
        {
            auto pChannel = std::make_unique<clXmlElement>("channel");
            pChannel->SetAttribute("src", IntText(i).c_str());
            long lDst = DST_NONE;
            if (apCombos[i]->currentIndex() >= 0)
                lDst = apCombos[i]->currentData().toInt();
            else if (apCombos[i]->count() == 0 && aStoredDst[i])
                lDst = *aStoredDst[i];
            pChannel->SetAttribute("dst", IntText(lDst).c_str());
            listNew.push_back(std::move(pChannel));
        }
        XEAsio->SetAttribute("use_map", SwitchText(checkBoxEnabled->isChecked()));
        // Every channel child goes, also those the output could not read
        // (a src that is no number stops it); other children stay.
        ReplaceChildren(
            XEAsio, "channel", [](clXmlElement *) { return true; }, std::move(listNew));
    });
}
