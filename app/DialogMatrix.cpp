/*
 * Edits 32 channel rows, each standing for one pipeline element, with the two channel choices in
 * combo boxes and gain and process as text cells. realize() lays out default rows and then puts
 * the stored values over them, the impulse files of the convolution last. accepted() checks all
 * gains, builds the new pipelines aside and only then changes the configuration, copying the
 * process texts into the impulse entries that already exist. Reading and replacing share one
 * channel test, so both deal with the same set of pipelines.
 */
#include "app/DialogMatrix.h"

#include <QComboBox>
#include <QLocale>

#include "app/DialogConfig.h"
#include "app/Engine.h"

using namespace dlgcfg;

namespace
{
constexpr const char *CLASS = "clDialogMatrix";

// True for a readable channel from 0 to 31; 32 or a missing one fails. realize() skips what fails
// here and accepted() hands the same test to ReplaceChildren(), so the two must not drift apart: a
// looser test on writing would drop pipelines the user never saw.
bool IsRowChannel(clXmlElement *pChild)
{
    long lChannel = 0;
    return ChildInt(pChild, "channel", lChannel) && lChannel >= 0 && lChannel < clDialogMatrix::ROWS;
}

// A table cell may have no item at all; it then reads as empty text, which accepted() takes as 0
// dB in the gain column.
QString CellText(QTableWidget *pTable, int iRow, int iColumn)
{
    QTableWidgetItem *pItem = pTable->item(iRow, iColumn);
    return pItem ? pItem->text() : QString();
}

// Without a usable selection the row's own number is returned, the same straight-through default
// that realize() sets: row 5 gives channel 5.
int ComboData(QTableWidget *pTable, int iRow, int iColumn)
{
    auto *pCombo = qobject_cast<QComboBox *>(pTable->cellWidget(iRow, iColumn));
    return pCombo && pCombo->currentIndex() >= 0 ? pCombo->currentData().toInt() : iRow;
}
}

clDialogMatrix::clDialogMatrix(QWidget *parent, clXmlElement *matrix, clXmlElement *convolution)
    : QDialog(parent), XEMatrix(matrix), XEConvolution(convolution)
{
}

clDialogMatrix::~clDialogMatrix() = default;

void clDialogMatrix::realize()
{
    setupUi(this);
    const char *acpHeaders[] = {"Source Ch", "Gain (dB)", "Mix Ch", "Process"};
    for (int i = 0; i < 4; i++)
        tableWidgetMatrix->setHorizontalHeaderItem(i, new QTableWidgetItem(tr(acpHeaders[i])));
    tableWidgetMatrix->setRowCount(ROWS);
    for (int i = 0; i < ROWS; i++)
    {
        for (int iColumn : {0, 2})
        {
            auto *pCombo = new QComboBox;
            // Labels count from 1 and data from 0, so the entry "1" carries channel 0. Since the
            // entries are added in order, position and data agree, and setting index i makes each
            // row start with its own channel.
            for (int j = 0; j < ROWS; j++)
                pCombo->addItem(QString::number(j + 1), j);
            pCombo->setCurrentIndex(i);
            tableWidgetMatrix->setCellWidget(i, iColumn, pCombo);
        }
        tableWidgetMatrix->setItem(i, 1, new QTableWidgetItem);
        tableWidgetMatrix->setItem(i, 3, new QTableWidgetItem);
    }
    // Titles and channel lists whole at any font; the process column
    // takes the rest of the width.
    for (int iColumn : {0, 1, 2})
        tableWidgetMatrix->resizeColumnToContents(iColumn);

    // Gains are shown in the user's locale, and accepted() parses them with the same default
    // locale; a decimal comma written here is understood there.
    const QLocale locale;
    ReadKey(CLASS, "realize", XEMatrix, "enabled",
            [this](const clString &v) { checkBoxEnable->setChecked(SwitchValue(v)); });
    if (XEMatrix)
    {
        // Several pipelines may name the same channel. They share one row, where a later one's
        // readable keys overwrite the earlier one's, and accepted() builds a single pipeline for
        // that channel.
        auto range = XEMatrix->mapElements.equal_range(clString("pipeline"));
        for (auto it = range.first; it != range.second; ++it)
        {
            clXmlElement *p = it->second;
            // The channel decides the row; a pipeline without a usable one
            // is no row of the table and stays as it is.
            long lChannel = 0;
            if (!IsRowChannel(p))
                continue;
            ChildInt(p, "channel", lChannel);
            const int iRow = static_cast<int>(lChannel);
            // Every other key on its own: a broken one keeps its row's
            // default (and is logged), the rest is shown and written back.
            auto channelKey = [&](const char *cpKey, int iColumn) {
                ReadKey(CLASS, "realize", p, cpKey, [&](const clString &v) {
                    const long lValue = v.ToInt();
                    // Stored channels count from 0, so 31 is the last valid one, shown as "32".
                    // The exception rejects this key alone.
                    if (lValue < 0 || lValue >= ROWS)
                        throw clException(std::string("no channel from 0 to 31: ") + v.c_str());
                    SelectData(qobject_cast<QComboBox *>(tableWidgetMatrix->cellWidget(iRow, iColumn)),
                               static_cast<int>(lValue));
                });
            };
            channelKey("source", 0);
            channelKey("mixdown", 2);
            ReadKey(CLASS, "realize", p, "gain", [&](const clString &v) {
                // The cell keeps two decimals and is the source for saving: a stored -3.456 is
                // shown as -3.46 and written back as that.
                tableWidgetMatrix->setItem(iRow, 1, new QTableWidgetItem(locale.toString(v.ToDouble(), 'f', 2)));
            });
            ReadKey(CLASS, "realize", p, "process", [&](const clString &v) {
                tableWidgetMatrix->setItem(iRow, 3, new QTableWidgetItem(QString::fromUtf8(v.c_str())));
            });
        }
    }
    if (XEConvolution)
    {
        // The convolution's impulse file wins over a pipeline's process.
        auto range = XEConvolution->mapElements.equal_range(clString("impulse"));
        // An impulse without a wav attribute is passed over, so the row keeps the process text of
        // its pipeline.
        for (auto it = range.first; it != range.second; ++it)
        {
            long lChannel = 0;
            clString *pWav = nullptr;
            if (!IsRowChannel(it->second) || !it->second->GetAttribute(&pWav, "wav"))
                continue;
            ChildInt(it->second, "channel", lChannel);
            tableWidgetMatrix->setItem(static_cast<int>(lChannel), 3,
                                       new QTableWidgetItem(QString::fromUtf8(clXmlElement::PlainValue(*pWav).c_str())));
        }
    }
}

void clDialogMatrix::accept()
{
    if (accepted())
        QDialog::accept();
}

bool clDialogMatrix::accepted()
{
    if (XEMatrix == nullptr)
        return true;
    // Every gain is checked before anything is written: a typing error
    // must not become a silent 0 dB.
    const QLocale locale;
    // The parsed numbers are kept for the writing stage, so what is stored is exactly what passed
    // the checks.
    double adGains[ROWS];
    for (int i = 0; i < ROWS; i++)
    {
        const QString strGain = CellText(tableWidgetMatrix, i, 1).trimmed();
        bool bOk = true;
        adGains[i] = strGain.isEmpty() ? 0.0 : locale.toDouble(strGain, &bOk);
        if (!bOk)
        {
            tableWidgetMatrix->setCurrentCell(i, 1);
            RefuseAccept(this, CLASS, tr("The gain of channel %1 is not a number: %2").arg(i + 1).arg(strGain));
            return false;
        }
#ifdef VLT_HAVE_ENGINE
        // Nor may it become a gain the engine cannot apply.
        constexpr double dMin = clVorlentaEngine::MATRIX_GAIN_MIN, dMax = clVorlentaEngine::MATRIX_GAIN_MAX;
        // Written as a negated "inside the range" test so that a NaN is refused too: it fails both
        // comparisons, and a plain "below or above" test would let it pass.
        if (!(adGains[i] >= dMin && adGains[i] <= dMax))
        {
            tableWidgetMatrix->setCurrentCell(i, 1);
            RefuseAccept(this, CLASS,
                         tr("The gain of channel %1 is out of range (%2 to %3 dB): %4")
                             .arg(i + 1)
                             .arg(locale.toString(dMin))
                             .arg(locale.toString(dMax))
                             .arg(strGain));
            return false;
        }
#endif
    }
    return Guarded('!', CLASS, "accepted", [&] {
        // The new elements are owned by this list, and the impulse changes are only noted, until
        // all 32 rows are built. An exception during the loop thus leaves the configuration as it
        // was.
        ElementList listNew;
        std::vector<std::pair<clXmlElement *, QByteArray>> vecImpulses;
        for (int i = 0; i < ROWS; i++)
        {
            const QByteArray baProcess = CellText(tableWidgetMatrix, i, 3).toUtf8();
            auto pPipeline = std::make_unique<clXmlElement>("pipeline");
            pPipeline->SetAttribute("channel", IntText(i).c_str());
            pPipeline->SetAttribute("source", IntText(ComboData(tableWidgetMatrix, i, 0)).c_str());
            pPipeline->SetAttribute("mixdown", IntText(ComboData(tableWidgetMatrix, i, 2)).c_str());
            pPipeline->SetAttribute("gain", clString::FromFloat(adGains[i]).c_str());
            pPipeline->SetAttribute("process", baProcess.constData());
            listNew.push_back(std::move(pPipeline));
            if (XEConvolution)
            {
                auto range = XEConvolution->mapElements.equal_range(clString("impulse"));
                for (auto it = range.first; it != range.second; ++it)
                {
                    long lChannel = 0;
                    // Each impulse entry of this channel is noted, also one that had no wav yet.
                    // None is created for a channel without an entry, and an empty process cell
                    // empties the wav.
                    if (ChildInt(it->second, "channel", lChannel) && lChannel == i)
                        vecImpulses.emplace_back(it->second, baProcess);
                }
            }
        }
        XEMatrix->SetAttribute("enabled", SwitchText(checkBoxEnable->isChecked()));
        ReplaceChildren(XEMatrix, "pipeline", IsRowChannel, std::move(listNew));
        for (const auto &impulse : vecImpulses)
            impulse.first->SetAttribute("wav", impulse.second.constData());
    });
}
