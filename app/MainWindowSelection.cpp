// The signal-path choices: filter, dither or modulator, output rate and
// mode; their lists for remote clients; and the switch of the source.
#include <algorithm>

#include <QtDebug>

#include "app/Engine.h"
#include "app/Guard.h"
#include "app/MainWindow.h"
#include "base/DirEntry.h"
#include "base/FileIO.h"

#ifdef VLT_HAVE_CONTROL
#include VLT_CONTROL_H
#endif

namespace
{
// One entry of a choice list. The text is what the combo box shows, and the value travels along as
// the item's user data, so a position and a value need not agree.
struct sChoice
{
    const char *cpText;
    int iValue;
};

// Positions are what remote clients address; values are the engine's.
const sChoice aPCMFilters[] = {
    {"none", 0},           {"IIR", 1},
    {"FIR", 2},            {"asymFIR", 3},
    {"minphaseFIR", 4},    {"FFT", 5},
    {"poly-sinc", 6},      {"poly-sinc-mp", 7},
    {"poly-sinc-short", 8}, {"poly-sinc-short-mp", 9},
    {"poly-sinc-hb", 14},  {"poly-sinc-ext", 15},
    {"poly-sinc-mqa", 18}, {"sinc", 10},
    {"polynomial-1", 11},  {"polynomial-2", 12},
    {"minringFIR", 13},    {"closed-form", 16},
    {"closed-form-fast", 17}};

// The same name has another value here than in aPCMFilters: "poly-sinc" is 0 here and 6 there,
// while 6 here is "poly-sinc-2s". A value therefore means nothing without the mode its list was
// filled for, which bSDMLists records.
const sChoice aSDMFilters[] = {
    {"poly-sinc", 0},          {"poly-sinc-mp", 1},
    {"poly-sinc-short", 2},    {"poly-sinc-short-mp", 3},
    {"poly-sinc-hb", 5},       {"poly-sinc-ext", 11},
    {"poly-sinc-mqa", 14},     {"poly-sinc-2s", 6},
    {"poly-sinc-mp-2s", 7},    {"poly-sinc-shrt-2s", 8},
    {"poly-sinc-shrt-mp-2s", 9}, {"poly-sinc-hb-2s", 10},
    {"minringFIR", 4},         {"closed-form", 12},
    {"closed-form-fast", 13}};

// Position and value part ways from "NS5" on: position 3 carries 7, position 4 carries 3.
// Reordering entries changes what a remote position selects, although the engine values stay
// right.
const sChoice aDithers[] = {{"none", 0}, {"NS1", 1},  {"NS4", 2},    {"NS5", 7},   {"NS9", 3},
                            {"RPDF", 4}, {"TPDF", 5}, {"Gauss1", 8}, {"shaped", 6}};

// The values cover 0 to 6 without a gap, and ModulatorOrDefault relies on that range. An entry
// with a higher value needs the bound there raised too, or the engine gets the default instead.
const sChoice aModulators[] = {{"DSD5", 0}, {"DSD5v2", 1},        {"ASDM5", 5},
                               {"DSD7", 2}, {"ASDM7", 6},         {"DSD5v2 256+fs", 3},
                               {"DSD7 256+fs", 4}};

// N is deduced from the array, so the whole table is walked without a separate count. The callers
// clear the box first, which makes a position in the box the same as a position in the table.
template <size_t N>
void FillCombo(QComboBox *pCombo, const sChoice (&aChoices)[N])
{
    for (const sChoice &sItem : aChoices)
        pCombo->addItem(sItem.cpText, sItem.iValue);
}

// Used only where the engine is built in, hence maybe_unused. The range 0 to 8 matches the values
// of aDithers; anything outside becomes 5, "TPDF".
[[maybe_unused]] int DitherOrDefault(int iValue)
{
    return iValue >= 0 && iValue <= 8 ? iValue : 5;
}

[[maybe_unused]] int ModulatorOrDefault(int iValue)
{
    // The highest value in aModulators is 6. A configured 9, for example, reaches the engine as 5,
    // "ASDM5".
    return iValue >= 0 && iValue <= 6 ? iValue : 5;
}
}

// Refills the filter list for the engine's present mode, selects the configured default and hands
// that default to the engine. A filter the listener had picked is not kept here; keepChoices and
// giveChoicesBack carry one across.
void clMainWindow::updateResamplers()
{
#ifdef VLT_HAVE_ENGINE
    // Clearing and refilling move the current index, and the first item added to an empty box
    // becomes current. With the slot still connected, resamplerChanged would send that first entry
    // to the engine and refill the rates midway.
    disconnect(ui.comboBoxResampling, SIGNAL(currentIndexChanged(int)),
               this, SLOT(resamplerChanged(int)));
    ui.comboBoxResampling->clear();
    // Remembers which table the box holds, so that keepChoices can interpret the values later
    // without asking an engine.
    bSDMLists = gpEngine && gpEngine->GetSDM();
    if (bSDMLists)
    {
        FillCombo(ui.comboBoxResampling, aSDMFilters);
        selectByData(ui.comboBoxResampling, iOversampling);
        gpEngine->SetOversampling(clVorlentaEngine::Oversampling(iOversampling));
        ui.comboBoxResampling->setToolTip(tr("Oversampling filter"));
    }
    else
    {
        FillCombo(ui.comboBoxResampling, aPCMFilters);
        selectByData(ui.comboBoxResampling, iFilter);
        gpEngine->SetFilter(clVorlentaEngine::Filter(iFilter));
        ui.comboBoxResampling->setToolTip(tr("Resampling filter"));
    }
    // Connected again only after the default is selected, so the engine hears of it once, through
    // the direct call above.
    connect(ui.comboBoxResampling, SIGNAL(currentIndexChanged(int)),
            this, SLOT(resamplerChanged(int)));
#endif
}

// The box serves two purposes: modulators in SDM mode, dithers otherwise. It follows the same
// pattern as updateResamplers, with the slot disconnected during the refill and the engine set
// directly.
void clMainWindow::updateDithers()
{
#ifdef VLT_HAVE_ENGINE
    disconnect(ui.comboBoxDither, SIGNAL(currentIndexChanged(int)), this, SLOT(ditherChanged(int)));
    ui.comboBoxDither->clear();
    if (gpEngine && gpEngine->GetSDM())
    {
        FillCombo(ui.comboBoxDither, aModulators);
        selectByData(ui.comboBoxDither, iModulator);
        gpEngine->SetModulator(ModulatorOrDefault(iModulator));
        ui.comboBoxDither->setToolTip(tr("Modulator type"));
    }
    else
    {
        FillCombo(ui.comboBoxDither, aDithers);
        selectByData(ui.comboBoxDither, iDither);
        gpEngine->SetDither(DitherOrDefault(iDither));
        ui.comboBoxDither->setToolTip(tr("Dithering/noise-shaping algorithm"));
    }
    connect(ui.comboBoxDither, SIGNAL(currentIndexChanged(int)), this, SLOT(ditherChanged(int)));
#endif
}

// Rebuilds the rate list for a filter and a shaper, both given as engine values, not positions.
// The list holds "Auto" and those output rates the engine says it can reach with them. The shaper
// counts in SDM mode only.
void clMainWindow::updateRates(int iFilterP, int iShaperP)
{
    // While the slot is off, rateChanged cannot overwrite uRate. The listener's wish thus survives
    // a refill that does not offer it.
    disconnect(ui.comboBoxRate, SIGNAL(currentIndexChanged(int)), this, SLOT(rateChanged(int)));
    ui.comboBoxRate->clear();
    // "Auto" sits at position 0 and carries the rate 0, which is also what the engine is given for
    // it. With no engine or no output rates it stays the sole entry, and the engine's rate is left
    // alone.
    ui.comboBoxRate->addItem(tr("Auto"), 0u);
#ifdef VLT_HAVE_ENGINE
    const std::vector<int> vecRates = gpEngine ? gpEngine->GetOutputRates() : std::vector<int>();
    if (gpEngine && !vecRates.empty())
    {
        const bool bSDM = gpEngine->GetSDM();
        unsigned uSetRate = 0;
        unsigned uLastRate = 0;
        for (auto rate : vecRates)
        {
            // The engine reads the filter number according to the mode, so the question must go to
            // the function for that mode.
            const unsigned uRateItem = static_cast<unsigned>(rate);
            bool bOffered;
            if (bSDM)
                bOffered = gpEngine->IsRateSupportedSDM(uRateItem, clVorlentaEngine::Oversampling(iFilterP),
                                                        ModulatorOrDefault(iShaperP));
            else
                bOffered = gpEngine->IsRateSupportedPCM(uRateItem, clVorlentaEngine::Filter(iFilterP));
            if (!bOffered)
                continue;
            ui.comboBoxRate->addItem(QString::number(uRateItem), uRateItem);
            if (uRateItem == uRate)
                uSetRate = uRateItem;
            // uLastRate ends as the last offered rate not above the source's own, but it only
            // feeds the debug line below; it selects nothing.
            if (uRateItem <= (bSDM ? uBitRate : uSampleRate) && (!bSDM || gpEngine->GetBaseRate() != 0))
                uLastRate = uRateItem;
        }
        // Suppose uRate is 192000 and the new filter cannot reach it: the list falls back to
        // "Auto" and the engine gets 0, but uRate stays 192000. The next refill that offers 192000
        // selects it again. The engine is set by hand in both branches because the slot is
        // disconnected.
        if (uSetRate != 0)
        {
            ui.comboBoxRate->setCurrentIndex(ui.comboBoxRate->findData(uSetRate));
            gpEngine->SetSampleRate(uSetRate);
            qDebug("iSetRate=%d, iLastRate=%d", static_cast<int>(uSetRate), static_cast<int>(uLastRate));
        }
        else
        {
            ui.comboBoxRate->setCurrentIndex(0);
            gpEngine->SetSampleRate(0);
        }
    }
#else
    (void)iFilterP;
    (void)iShaperP;
#endif
    connect(ui.comboBoxRate, SIGNAL(currentIndexChanged(int)), this, SLOT(rateChanged(int)));
}

// Playback is stopped before the lists and the engine's filter and shaper are replaced.
// modeChanged does the same refill without the stop while music plays.
void clMainWindow::refreshSelections()
{
    stopTriggered(false);
    updateResamplers();
    updateDithers();
    setDefaults();
}

// Takes down what the lists show so that giveChoicesBack can apply it to another engine. It reads
// only the window's own boxes and members, so it needs no engine.
clMainWindow::clChoices clMainWindow::keepChoices() const
{
    clChoices choices;
    const QComboBox *pFilters = ui.comboBoxResampling;
    const QComboBox *pDithers = ui.comboBoxDither;
    // No engine was ever made: nothing was chosen.
    if (pFilters->count() == 0)
        return choices;
    choices.bKept = true;
    // The mode the lists were filled for, not the one an engine may have now; the values below
    // belong to that table.
    choices.bSDM = bSDMLists;
    if (pFilters->currentIndex() >= 0)
    {
        choices.iFilter = pFilters->currentData().toInt();
        choices.strFilter = pFilters->currentText();
    }
    if (pDithers->currentIndex() >= 0)
    {
        choices.iDither = pDithers->currentData().toInt();
        choices.strDither = pDithers->currentText();
    }
    // The configured defaults go along so that giveChoicesBack can tell a listener's choice from a
    // default, and notice when the configuration has changed since.
    choices.iDefaultFilter = bSDMLists ? iOversampling : iFilter;
    choices.iDefaultDither = bSDMLists ? iModulator : iDither;
    // 0 stands for "Auto", and also results when the box has no current entry.
    choices.uRate = ui.comboBoxRate->currentData().toUInt();
    return choices;
}

// Expects the lists to be filled for the new engine already. Filter and shaper come first, since
// their change slots rebuild the rate list; only then can the rate be judged. What could not be
// kept is gathered into one notice.
void clMainWindow::giveChoicesBack(const clChoices &choices)
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    // The actions keep them; a playback started by Pause asks no action.
    gpEngine->SetRepeat(repeatMode());
    gpEngine->SetRandom(pActionRandom->isChecked());
    if (!choices.bKept || ui.comboBoxResampling->count() == 0)
        return;
    const auto modeText = [](bool bSDM) { return bSDM ? QStringLiteral("SDM (DSD)") : QStringLiteral("PCM"); };
    QStringList listChanged;
    // Example: the default was 0 and the listener chose 8. If the default is still 0, 8 is
    // selected again; if the configuration now says 3, the 3 already selected stays. A choice
    // equal to the old default needs no action.
    const auto chooseAgain = [&](QComboBox *pCombo, const QString &strKind, int iChosen, const QString &strChosen,
                                 int iOldDefault, int iNewDefault) {
        // The default was all there was, or the configuration now names
        // another one: the configured one applies.
        if (iChosen < 0 || iChosen == iOldDefault || iNewDefault != iOldDefault)
            return;
        if (choices.bSDM != bSDMLists)
        {
            listChanged << tr("The %1 %2 chosen for %3 output does not apply to %4 output: %5 is used.")
                               .arg(strKind, strChosen, modeText(choices.bSDM), modeText(bSDMLists),
                                    pCombo->currentIndex() >= 0 ? pCombo->currentText() : tr("none"));
            return;
        }
        // Its change slot hands it to the engine and refills the rates.
        const int iIndex = pCombo->findData(iChosen);
        // findData gives -1 for a value the list lacks; the configured entry then stays selected.
        if (iIndex >= 0 && iIndex != pCombo->currentIndex())
            pCombo->setCurrentIndex(iIndex);
    };
    chooseAgain(ui.comboBoxResampling, tr("filter"), choices.iFilter, choices.strFilter, choices.iDefaultFilter,
                bSDMLists ? iOversampling : iFilter);
    chooseAgain(ui.comboBoxDither, choices.bSDM ? tr("modulator") : tr("dither"), choices.iDither,
                choices.strDither, choices.iDefaultDither, bSDMLists ? iModulator : iDither);

    // The remembered rate is selected again by every refill that offers it.
    if (choices.uRate != 0 && ui.comboBoxRate->currentData().toUInt() != choices.uRate)
    {
        // Two causes are told apart: the output does not list the rate at all, or it does but the
        // engine cannot reach it with the current filter.
        const std::vector<int> vecRates = gpEngine->GetOutputRates();
        if (std::find(vecRates.begin(), vecRates.end(), static_cast<int>(choices.uRate)) == vecRates.end())
            listChanged << tr("The output rate %1 chosen is not offered by the output now: Auto is used.")
                               .arg(choices.uRate);
        else
            listChanged << tr("The output rate %1 chosen cannot be reached from this source with the filter %2: "
                              "Auto is used.")
                               .arg(choices.uRate)
                               .arg(ui.comboBoxResampling->currentText());
    }
    // Sent before the early return below, so the positions go out even when there is nothing to
    // tell the listener. They are positions, not engine values.
    emit selectionsChanged(ui.comboBoxMode->currentIndex(), ui.comboBoxResampling->currentIndex(),
                           ui.comboBoxDither->currentIndex(), iVolume);
    if (listChanged.isEmpty())
        return;
    const QString strText = listChanged.join(' ');
    gLogFile.Add('?', strText.toUtf8().constData());
    reportNotice(strText);
#else
    (void)choices;
#endif
}

// Passes the chosen filter to the engine, then rebuilds the rates, because the filter decides
// which ones can be reached.
void clMainWindow::resamplerChanged(int iIndex)
{
#ifdef VLT_HAVE_ENGINE
    // Qt reports -1 when a box loses its current entry; there is no value to apply then.
    if (iIndex < 0 || !gpEngine)
        return;
    WindowGuarded('#', "resamplerChanged", [&] {
        // The item's data is the engine value: PCM position 10, "poly-sinc-hb", gives 14.
        int iValue = ui.comboBoxResampling->itemData(iIndex).toInt();
        int iShaper = ui.comboBoxDither->currentData().toInt();
        if (gpEngine->GetSDM())
            gpEngine->SetOversampling(clVorlentaEngine::Oversampling(iValue));
        else
            gpEngine->SetFilter(clVorlentaEngine::Filter(iValue));
        updateRates(iValue, iShaper);
    });
#else
    (void)iIndex;
#endif
}

// The counterpart of resamplerChanged for the other box. The rates are rebuilt here too, since in
// SDM mode the modulator takes part in deciding them.
void clMainWindow::ditherChanged(int iIndex)
{
#ifdef VLT_HAVE_ENGINE
    if (iIndex < 0 || !gpEngine)
        return;
    WindowGuarded('#', "ditherChanged", [&] {
        int iFilterValue = ui.comboBoxResampling->currentData().toInt();
        int iValue = ui.comboBoxDither->itemData(iIndex).toInt();
        if (gpEngine->GetSDM())
            gpEngine->SetModulator(ModulatorOrDefault(iValue));
        else
            gpEngine->SetDither(DitherOrDefault(iValue));
        updateRates(iFilterValue, iValue);
    });
#else
    (void)iIndex;
#endif
}

void clMainWindow::rateChanged(int iIndex)
{
#ifdef VLT_HAVE_ENGINE
    if (iIndex < 0 || !gpEngine)
        return;
    WindowGuarded('#', "rateChanged", [&] {
        unsigned uValue = ui.comboBoxRate->itemData(iIndex).toUInt();
        // uRate follows only once the engine call has returned; if that throws, the former wish
        // stays remembered.
        gpEngine->SetSampleRate(uValue);
        uRate = uValue;
    });
#else
    (void)iIndex;
#endif
}

// The item data is -1 for automatic, 0 for PCM and 1 for SDM. Playing or paused, the mode is
// switched without a stop; in other states the flags are set and refreshSelections does the rest.
void clMainWindow::modeChanged(int iIndex)
{
#ifdef VLT_HAVE_ENGINE
    if (iIndex < 0 || !gpEngine)
        return;
    WindowGuarded('#', "modeChanged", [&] {
        const int iMode = ui.comboBoxMode->itemData(iIndex).toInt();
        const int iState = gpEngine->GetState();
        if (iState == clVorlentaEngine::ENGINE_PLAYING || iState == clVorlentaEngine::ENGINE_PAUSED)
        {
            // The music goes on where it stands: the playback thread takes
            // up the other mode at its next block. Only a mode other than
            // the one in force brings other lists (and their defaults).
            if (iMode < -1 || iMode > 1)
                return;
            // The automatic flag is set even when the resulting mode equals the present one; in
            // that case the lists and the choices in them are left untouched.
            gpEngine->SetAutoSDM(iMode == -1);
            const bool bSDM = iMode == -1 ? gpEngine->IsModeSDM() : iMode == 1;
            if (bSDM == gpEngine->GetSDM())
                return;
            gpEngine->SetSDM(bSDM);
            // Taken after the switch is asked for, and handed to answerOnceSounding once the lists
            // are refilled and the selections disabled.
            const uint64_t uAsk = gpEngine->LastSoundingAsk();
            updateResamplers();
            updateDithers();
            setDefaults();
            setSelectionsEnabled(false);
            answerOnceSounding(uAsk);
            return;
        }
        switch (iMode)
        {
        case -1:
            gpEngine->SetAutoSDM(true);
            gpEngine->SetSDM(false);
            break;
        case 0:
            gpEngine->SetAutoSDM(false);
            gpEngine->SetSDM(false);
            break;
        case 1:
            gpEngine->SetAutoSDM(false);
            gpEngine->SetSDM(true);
            break;
        // An unknown value leaves both flags as they are, yet the stop and the refill below still
        // happen.
        default:
            break;
        }
        refreshSelections();
    });
    // Stands outside the guarded body, so the early returns above, which leave only the lambda,
    // still reach it. The mode's position is part of the saved state.
    noteStateChange();
#else
    (void)iIndex;
#endif
}

// Positions count from 0, as the lists are sent; a refusal names the ones
// there are.
void clMainWindow::selectPosition(const char *cpMethod, QComboBox *pCombo, const char *cpList, int iIndex)
{
    // The throw happens inside the guard, which gets the calling method's name. With three rates
    // listed, position 3 is refused with "it has positions 0 to 2".
    WindowGuarded('#', cpMethod, [&] {
        const int iCount = pCombo->count();
        if (iIndex < 0 || iIndex >= iCount)
            throw clException("No entry at position " + std::to_string(iIndex) + " of the " + cpList + " list" +
                              (iCount == 0 ? std::string(": it is empty")
                                           : iCount == 1 ? std::string(": it has position 0 only")
                                                         : ": it has positions 0 to " + std::to_string(iCount - 1)));
        // Applying the choice is left to the box's change slot. Qt signals only a real change, so
        // selecting the current position again does nothing.
        pCombo->setCurrentIndex(iIndex);
    });
}

void clMainWindow::selectFilter(int iIndex)
{
    selectPosition("selectFilter", ui.comboBoxResampling, "filter", iIndex);
}

void clMainWindow::selectShaping(int iIndex)
{
    selectPosition("selectShaping", ui.comboBoxDither, "shaper", iIndex);
}

void clMainWindow::selectRate(int iIndex)
{
    // A rate or mode chosen while the music plays restarts the stream at
    // once: with an output that takes nothing, it could not.
    if (WindowGuarded('#', "selectRate", [] { refuseWhileOutputStalls(); }))
        selectPosition("selectRate", ui.comboBoxRate, "rate", iIndex);
}

void clMainWindow::selectMode(int iIndex)
{
    // Example: the list has two modes and position 2 is asked for. If the output gives a reason
    // for refusing SDM, that reason is thrown; if it gives none, selectPosition refuses with the
    // range.
    if (!WindowGuarded('#', "selectMode", [this, iIndex] {
            refuseWhileOutputStalls();
#ifdef VLT_HAVE_ENGINE
            // The mode the list leaves out because the output cannot be sent
            // it (an endpoint that lists DSD it cannot take) is refused in
            // the output's words.
            if (iIndex >= ui.comboBoxMode->count() && gpEngine && gpEngine->AEngine)
                if (const clString strWhy = gpEngine->AEngine->GetSDMRefusal(); !strWhy.IsEmpty())
                    throw clException(strWhy.c_str());
#endif
        }))
        return;
    selectPosition("selectMode", ui.comboBoxMode, "mode", iIndex);
}

// Sends position, name and engine value for each entry, between a begin and an end. The position
// is what selectFilter takes back. An empty list is sent as begin and end alone.
void clMainWindow::resamplersGet()
{
#ifdef VLT_HAVE_CONTROL
    WindowGuarded('#', "resamplersGet", [this] {
        pControlServer->beginFilters();
        for (int i = 0; i < ui.comboBoxResampling->count(); i++)
            pControlServer->writeFiltersItem(i, ui.comboBoxResampling->itemText(i),
                                             ui.comboBoxResampling->itemData(i).toInt());
        pControlServer->endFilters();
    });
#endif
}

void clMainWindow::dithersGet()
{
#ifdef VLT_HAVE_CONTROL
    WindowGuarded('#', "dithersGet", [this] {
        pControlServer->beginShapers();
        for (int i = 0; i < ui.comboBoxDither->count(); i++)
            pControlServer->writeShapersItem(i, ui.comboBoxDither->itemText(i),
                                             ui.comboBoxDither->itemData(i).toInt());
        pControlServer->endShapers();
    });
#endif
}

// Position 0 is "Auto", sent as the rate 0. Positions after it depend on the filter and, in SDM
// mode, the modulator, so a position fetched before such a change may name another rate
// afterwards.
void clMainWindow::ratesGet()
{
#ifdef VLT_HAVE_CONTROL
    WindowGuarded('#', "ratesGet", [this] {
        pControlServer->beginRates();
        for (int i = 0; i < ui.comboBoxRate->count(); i++)
            pControlServer->writeRatesItem(i, ui.comboBoxRate->itemData(i).toUInt());
        pControlServer->endRates();
    });
#endif
}

void clMainWindow::modesGet()
{
#ifdef VLT_HAVE_CONTROL
    WindowGuarded('#', "modesGet", [this] {
        pControlServer->beginModes();
        for (int i = 0; i < ui.comboBoxMode->count(); i++)
            pControlServer->writeModesItem(i, ui.comboBoxMode->itemText(i),
                                           ui.comboBoxMode->itemData(i).toInt());
        pControlServer->endModes();
    });
#endif
}

void clMainWindow::volumeRange()
{
#ifdef VLT_HAVE_CONTROL
    WindowGuarded('#', "volumeRange", [this] {
        pControlServer->writeVolumeRange(ui.dialVolume->isEnabled(),
                                         static_cast<double>(ui.dialVolume->minimum()),
                                         static_cast<double>(ui.dialVolume->maximum()));
    });
#endif
}

// The guarded entry to openTransport, which itself reports refusals by throwing. replacePlaylist
// calls openTransport directly, so there the exception goes on to its caller.
void clMainWindow::setTransport(const clString &strPath)
{
    if (gpEngine)
        WindowGuarded('#', "setTransport", [&] { openTransport(strPath); });
}

void clMainWindow::openTransport(const clString &strPath)
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    {
        // Stop and reset come before the path is examined: a source that is then refused leaves
        // the player stopped.
        stopTriggered(false);
        strTransportCover.clear();
        resetTrackTable();
        // An empty path counts as not existing and ends in the last branch. replacePlaylist uses
        // this to open the playlist source with no file and add its entries afterwards.
        const bool bExists = !strPath.IsEmpty() && clFileIO::Exists(strPath.c_str());
        // The engine only answers false; the person learns which source and
        // what it would have to be.
        const std::string strShown = strPath.c_str();
        if (bExists && clDirEntry::IsFile(strPath))
        {
            // The engine's list outlives other sources, so it is emptied before this file is read.
            gpEngine->PlaylistClear();
            if (!gpEngine->SetTransport(240, strPath.c_str()))
                throw clException("Cannot open " + strShown +
                                  ": it is no playlist (M3U, M3U8 or PLS) the player can read");
            showRoutine(tr("Playlist transport"));
        }
        else if (bExists)
        {
            // The readers are tried in a fixed order and the first to accept the folder wins. One
            // that both the DSDIFF/DSF and the FLAC reader accept opens as DSDIFF/DSF.
            if (gpEngine->SetTransport(3, strPath.c_str()))
                showRoutine(tr("DSDIFF/DSF transport"));
            else if (gpEngine->SetTransport(2, strPath.c_str()))
                showRoutine(tr("FLAC transport"));
            else if (gpEngine->SetTransport(4, strPath.c_str()))
                showRoutine(tr("RIFF/AIFF transport"));
            else
                throw clException("Cannot play the folder " + strShown +
                                  ": it holds no DSF, DSDIFF, FLAC, WAV or AIFF album the player can read");
        }
        else
        {
            if (!gpEngine->SetTransport(240, strPath.c_str()))
                throw clException("Cannot open " + strShown + ": no such file or folder");
            showRoutine(tr("Playlist transport"));
        }
        // A playlist's entries that cannot be found or read are told by name.
        tellSkipped(takeSkipped());
        const bool bPlaylist = gpEngine->IsPlaylist();
        enablePlaylistActions(bPlaylist);
        updateTrackList();
        // Which rates can be reached depends on the source as well, so a new source needs a new
        // list. The current choices are passed as engine values.
        if (gpEngine->GetState() == 0)
            updateRates(ui.comboBoxResampling->currentData().toInt(),
                        ui.comboBoxDither->currentData().toInt());
        if (gpEngine->IsReady())
            updateControlsEnabled();
        // Reached only when the source was opened, since refusals throw earlier; the source is
        // part of the saved state.
        noteStateChange();
    }
#else
    (void)strPath;
#endif
}
