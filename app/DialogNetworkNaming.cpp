#include "app/DialogNetworkNaming.h"

#include <QListWidgetItem>
#include <QMessageBox>

#include "app/Guard.h"
#include "outputs/net/NetMiniEngine.h"

namespace
{
constexpr const char *CLASS = "clDialogNetworkNaming";
}

clRunnableDisco::clRunnableDisco(clNetMiniEngine *output)
    : QObject(nullptr), pOutput(output), futureDone(promiseDone.get_future().share())
{
}

clRunnableDisco::~clRunnableDisco() = default;

void clRunnableDisco::run()
{
    Guarded('!', "clRunnableDisco", "run", [this] {
        if (pOutput == nullptr)
            return;
        const unsigned uCount = pOutput->Disco();
        emit completed(uCount);
    });
    emit finished();
    promiseDone.set_value();
}

clDialogNetworkNaming::clDialogNetworkNaming(QWidget *parent, clNetMiniEngine *output)
    : QDialog(parent), pSelected(nullptr), pOutput(output), bDiscovering(false)
{
}

clDialogNetworkNaming::~clDialogNetworkNaming()
{
    // A discovery still under way is given up, so that the dialog closes at
    // once (the program's end too): the output goes with the engine next.
    if (threadDisco.joinable() && pOutput != nullptr)
        pOutput->EndDisco();
    joinDiscovery();
}

void clDialogNetworkNaming::joinDiscovery()
{
    // Discovery is bounded by the output's own time-outs.
    if (threadDisco.joinable())
        threadDisco.join();
}

void clDialogNetworkNaming::waitForDiscovery()
{
    // Discovery is bounded by the output's own time-outs.
    if (futureDisco.valid())
        futureDisco.wait();
}

void clDialogNetworkNaming::realize()
{
    setupUi(this);
    connect(listWidgetAdapters, SIGNAL(itemActivated(QListWidgetItem *)), this,
            SLOT(itemActivated(QListWidgetItem *)));
    connect(listWidgetAdapters, SIGNAL(itemSelectionChanged()), this, SLOT(selectionChanged()));
    connect(pushButtonSet, SIGNAL(clicked(bool)), this, SLOT(setClicked()));
    refresh();
}

void clDialogNetworkNaming::refresh()
{
    if (bDiscovering || pOutput == nullptr)
        return;
    // The last task has signalled its end: this join is at most a moment.
    joinDiscovery();
    pTask = std::make_unique<clRunnableDisco>(pOutput);
    connect(pTask.get(), SIGNAL(completed(unsigned)), this, SLOT(onRefreshList(unsigned)));
    connect(pTask.get(), SIGNAL(finished()), this, SLOT(onDiscoFinished()));
    futureDisco = pTask->done();
    bDiscovering = true;
    pushButtonSet->setEnabled(false);
    if (!Guarded('!', CLASS, "refresh",
            [this] { threadDisco = std::thread([pRun = pTask.get()] { pRun->run(); }); }))
    {
        bDiscovering = false;
        pushButtonSet->setEnabled(true);
    }
}

void clDialogNetworkNaming::onDiscoFinished()
{
    bDiscovering = false;
    pushButtonSet->setEnabled(true);
}

void clDialogNetworkNaming::onRefreshList(unsigned count)
{
    pSelected = nullptr;
    listWidgetAdapters->clear();
    Guarded('!', CLASS, "onRefreshList", [&] {
        // The task has left the table for good by the time this runs (its
        // signal comes last); its future, ready a moment later, is what
        // orders our read after its writes where a race detector sees it.
        waitForDiscovery();
        mapEndpoints = pOutput->Endpoints;
        if (count == 0)
            return;
        for (const auto &endpoint : mapEndpoints)
        {
            auto *pItem = new QListWidgetItem(QString::fromUtf8(endpoint.second.AsString().c_str()));
            pItem->setData(Qt::UserRole, static_cast<int>(endpoint.second.GetPort()));
            listWidgetAdapters->addItem(pItem);
        }
    });
}

void clDialogNetworkNaming::itemActivated(QListWidgetItem *item)
{
    Guarded('!', CLASS, "itemActivated", [&] {
        pSelected = item;
        lineEditAddress->setText(item->text());
        for (const auto &endpoint : mapEndpoints)
            if (QString::fromUtf8(endpoint.second.AsString().c_str()) == item->text())
                lineEditName->setText(QString::fromUtf8(endpoint.first.c_str()));
    });
}

void clDialogNetworkNaming::selectionChanged()
{
    const QList<QListWidgetItem *> listSelected = listWidgetAdapters->selectedItems();
    // The same entry again keeps a name already typed.
    if (listSelected.size() == 1 && listSelected.first() != pSelected)
        itemActivated(listSelected.first());
}

void clDialogNetworkNaming::setClicked()
{
    if (bDiscovering)
        return;
    if (pSelected == nullptr)
    {
        // A click that names nothing says why; the fields stay as they are.
        const QString strWhy = listWidgetAdapters->count() == 0
                                   ? tr("No Kavrimo endpoint was found: there is none to name")
                                   : tr("Choose the endpoint to name in the list first");
        LogFailure('?', CLASS, "setClicked", strWhy.toUtf8().constData());
        QMessageBox::information(this, windowTitle(), strWhy, QMessageBox::Ok);
        return;
    }
    const bool bDone = Guarded('!', CLASS, "setClicked", [this] {
        const QByteArray baHost = pSelected->text().toUtf8();
        const unsigned short usPort = static_cast<unsigned short>(pSelected->data(Qt::UserRole).toUInt());
        const QByteArray baName = lineEditName->text().toUtf8();
        clSocketAddrIPv4 address;
        address.Set(baHost.constData(), usPort);
        gLogFile.Add(' ', (clString("Set KVX ") + address.AsStringP() + " name to " + baName.constData()).c_str());
        clString strOld;
        for (const auto &endpoint : mapEndpoints)
            if (endpoint.second.AsString() == address.AsString() && endpoint.second.GetPort() == usPort)
                strOld = endpoint.first;
        // The output has logged why; the list then stays as it is.
        if (!pOutput->SetName(address, clString(baName.constData())))
            throw clException("clNetMiniEngine::SetName(): failed");
        vecRenamed.push_back({address, strOld, clString(baName.constData())});
    });
    if (bDone)
        refresh();
}
