// clDialogNetworkNaming: lists the Kavrimo endpoints found on the network
// and renames one; clRunnableDisco runs the discovery on a thread of its own.
#pragma once

#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <QDialog>

#include "base/SocketAddr.h"
#include "base/String.h"
#include "ui_dialogNetworkNaming.h"

class QListWidgetItem;
class clNetMiniEngine;

class clRunnableDisco : public QObject
{
    Q_OBJECT

public:
    explicit clRunnableDisco(clNetMiniEngine *output);
    ~clRunnableDisco() override;

    void run();
    // Ready once run() has touched the output for the last time (or when
    // the task is dropped unrun).
    std::shared_future<void> done() const { return futureDone; }

signals:
    // Discovery succeeded: count endpoints listed their devices.
    void completed(unsigned count);
    // The task is over, whatever its outcome.
    void finished();

private:
    clNetMiniEngine *pOutput;
    std::promise<void> promiseDone;
    std::shared_future<void> futureDone;
};

class clDialogNetworkNaming : public QDialog, public Ui::dialogNetworkNaming
{
    Q_OBJECT

public:
    clDialogNetworkNaming(QWidget *parent, clNetMiniEngine *output);
    // Ends a discovery still running and waits for its thread, which ends at
    // once: the output must outlive it. Discovery on the output ends for good.
    ~clDialogNetworkNaming() override;

    void realize();
    // Starts a discovery unless one is running (one at a time per output).
    void refresh();
    bool isDiscovering() const { return bDiscovering; }
    void waitForDiscovery();

    // An endpoint renamed here: where it answers, its name before and after.
    struct clRename
    {
        clSocketAddrIPv4 Address;
        clString strOld;
        clString strNew;
    };

public slots:
    void itemActivated(QListWidgetItem *item);
    // A click (or a key) that selects an entry makes it the one Set renames,
    // as a double-click does.
    void selectionChanged();
    void setClicked();
    void onRefreshList(unsigned count);
    void onDiscoFinished();

public:
    QListWidgetItem *pSelected;
    clNetMiniEngine *pOutput;
    // The endpoint table as the last finished discovery left it; read here
    // so that the output's own table is never read while a task fills it.
    std::multimap<clString, clSocketAddrIPv4> mapEndpoints;
    // The renames done, in order; whoever keeps the endpoint's name follows them.
    std::vector<clRename> vecRenamed;

private:
    void joinDiscovery();

    bool bDiscovering;
    std::shared_future<void> futureDisco;
    // A thread of our own rather than Qt's pool: its start and join order
    // the task's data where a race detector can see it.
    std::unique_ptr<clRunnableDisco> pTask;
    std::thread threadDisco;
};
