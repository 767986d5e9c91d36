/*
 * Loads the DSD conversion settings from the engine element and its transport child into three
 * combo boxes and two check boxes, and stores them again on OK. realize() has to run before
 * accepted(), because it creates the widgets and fills the lists that accepted() reads. The number
 * kept in the configuration travels as each entry's item data, so the order of a list can differ
 * from the stored values.
 */
#include "app/DialogDSDsettings.h"

#include "app/DialogConfig.h"

using namespace dlgcfg;

namespace
{
constexpr const char *CLASS = "clDialogDSDsettings";
}

clDialogDSDsettings::clDialogDSDsettings(QWidget *parent, clXmlElement *config)
    : QDialog(parent), XEConfig(config)
{
}

clDialogDSDsettings::~clDialogDSDsettings() = default;

void clDialogDSDsettings::realize()
{
    setupUi(this);
    retranslateUi(this);
    int i = 0;
    for (const char *cp : {"traditional", "single-steep", "single-short", "poly-lin", "poly-mp",
                           "poly-short-lin", "poly-short-mp"})
        comboBoxConversionType->addItem(cp, i++);
    // The stored number is not the position here: "sac" is third in the list but stores 7, while
    // "slow-lin" is fifth and stores 2. Selecting and saving therefore go through the item data.
    const std::pair<const char *, int> aFilters[] = {{"standard", 0}, {"low", 1},      {"sac", 7},
                                                     {"wec", 8},      {"slow-lin", 2}, {"slow-mp", 3},
                                                     {"fast-lin", 4}, {"fast-mp", 5}};
    for (const auto &f : aFilters)
        comboBoxNoiseFilter->addItem(f.first, f.second);
    comboBoxIntegrator->addItem("IIR", 0);
    comboBoxIntegrator->addItem("FIR", 1);
    comboBoxIntegrator->addItem("CIC", 2);
    // These are positions, not stored values: "poly-short-lin", "standard" and "IIR" remain
    // selected for keys the configuration lacks.
    comboBoxConversionType->setCurrentIndex(5);
    comboBoxNoiseFilter->setCurrentIndex(0);
    comboBoxIntegrator->setCurrentIndex(0);

    clXmlElement *pEngine = Child(XEConfig, "engine");
    clXmlElement *pTransport = Child(pEngine, "transport");
    if (pEngine == nullptr || pTransport == nullptr)
        LogFailure('!', CLASS, "realize", "clXmlElement::GetElement(): not found");
    // Each key is shown on its own; an unknown value keeps the initial entry.
    ReadKey(CLASS, "realize", pTransport, "pdm_conv", [this](const clString &v) {
        SelectData(comboBoxConversionType, static_cast<int>(v.ToInt()));
    });
    ReadKey(CLASS, "realize", pTransport, "pdm_filt", [this](const clString &v) {
        SelectData(comboBoxNoiseFilter, static_cast<int>(v.ToInt()));
    });
    ReadKey(CLASS, "realize", pTransport, "dsd_6db",
            [this](const clString &v) { checkBoxGain->setChecked(SwitchValue(v)); });
    ReadKey(CLASS, "realize", pEngine, "direct_sdm",
            [this](const clString &v) { checkBoxDirect->setChecked(SwitchValue(v)); });
    ReadKey(CLASS, "realize", pEngine, "sdm_integrator", [this](const clString &v) {
        SelectData(comboBoxIntegrator, static_cast<int>(v.ToInt()));
    });
}

void clDialogDSDsettings::accept()
{
    if (accepted())
        QDialog::accept();
}

bool clDialogDSDsettings::accepted()
{
    // With no configuration there is nothing to store; true lets accept() close the dialog.
    if (XEConfig == nullptr)
        return true;
    return Guarded('!', CLASS, "accepted", [this] {
        clXmlElement *pEngine = EnsureChild(XEConfig, "engine");
        clXmlElement *pTransport = EnsureChild(pEngine, "transport");
        // An index of -1 means no selection. Its empty data would convert to 0 and be stored as
        // "traditional", so the attribute is left as it was; the other two lists follow the same
        // rule.
        if (comboBoxConversionType->currentIndex() >= 0)
            pTransport->SetAttribute("pdm_conv", IntText(comboBoxConversionType->currentData().toInt()).c_str());
        if (comboBoxNoiseFilter->currentIndex() >= 0)
            pTransport->SetAttribute("pdm_filt", IntText(comboBoxNoiseFilter->currentData().toInt()).c_str());
        pEngine->SetAttribute("direct_sdm", SwitchText(checkBoxDirect->isChecked()));
        pTransport->SetAttribute("dsd_6db", SwitchText(checkBoxGain->isChecked()));
        if (comboBoxIntegrator->currentIndex() >= 0)
            pEngine->SetAttribute("sdm_integrator", IntText(comboBoxIntegrator->currentData().toInt()).c_str());
    });
}
