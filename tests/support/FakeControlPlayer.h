// A stand-in for the player's main window behind a control server: it records
// every request signal and answers the data requests with its own lists, the
// way the window's slots do.
#pragma once

#include "control/ControlServer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace vlt_test
{

// One playlist row as playlistGet sends it. The row carries no index because the answer numbers
// rows from their place in vPlaylist.
struct clFakeEntry
{
    QString strUri, strArtist, strPerformer, strAlbum, strSong;
    double dLength = 0.0;
    QByteArray baPicture;
};

// An entry of the mode, filter and shaper answers. Its index is its place in vItems, separate from
// iValue, so "Auto" goes out with index 0 and value -1.
struct clFakeItem
{
    QString strName;
    int iValue = 0;
};

// Commands are only recorded and never change the fields below: after play() or volumeMute(),
// state() still answers with iState and dVolume as the test left them. A test that needs a
// reaction sets the fields itself or does so from fnDuring.
class clFakeControlPlayer
{
public:
    explicit clFakeControlPlayer(clControlServer &ServerIn) : Server(ServerIn)
    {
        // Captured by copy in every slot below, since the slots outlive this constructor's locals.
        // It captures this, so the object must stay where it was built.
        auto call = [this](const QString &strCall) {
            vCalls << strCall;
            // An empty std::function throws when called, hence the test. In the data requests this
            // runs before the answer is written, so a row that fnDuring appends to vPlaylist is
            // already in that same answer.
            if (fnDuring)
                fnDuring(strCall);
        };
        // Context is the receiver, so its destruction drops the connections and no slot runs on a
        // dead object. With the default connection type, a signal emitted in Context's thread runs
        // its slot before the emit returns.
        auto on = [&](auto pfnSignal, auto fnSlot) { QObject::connect(&ServerIn, pfnSignal, &Context, fnSlot); };
        using S = clControlServer;
        on(&S::playlistAdd, [=, this](QString strUri, bool bQueued) {
            call(QStringLiteral("playlistAdd(%1,%2)").arg(strUri).arg(bQueued ? 1 : 0));
        });
        on(&S::playlistRemove, [=, this](int i) { call(QStringLiteral("playlistRemove(%1)").arg(i)); });
        on(&S::playlistMoveUp, [=, this](int i) { call(QStringLiteral("playlistMoveUp(%1)").arg(i)); });
        on(&S::playlistMoveDown, [=, this](int i) { call(QStringLiteral("playlistMoveDown(%1)").arg(i)); });
        on(&S::playlistGet, [=, this] {
            call(QStringLiteral("playlistGet()"));
            Server.beginPlaylist();
            for (int i = 0; i < vPlaylist.size(); ++i)
            {
                const clFakeEntry &E = vPlaylist[i];
                // Playlist rows count from 1, unlike the items and rates below, which count from
                // 0: vPlaylist[0] is sent as 1.
                Server.writePlaylistItem(unsigned(i + 1), E.strUri, E.strArtist, E.strPerformer,
                                         E.strAlbum, E.strSong, E.dLength, E.baPicture);
            }
            Server.endPlaylist();
        });
        on(&S::playlistClear, [=, this] { call(QStringLiteral("playlistClear()")); });
        on(&S::selectTrack, [=, this](int i) { call(QStringLiteral("selectTrack(%1)").arg(i)); });
        on(&S::play, [=, this] { call(QStringLiteral("play()")); });
        on(&S::pause, [=, this] { call(QStringLiteral("pause()")); });
        on(&S::stop, [=, this] { call(QStringLiteral("stop()")); });
        on(&S::previous, [=, this] { call(QStringLiteral("previous()")); });
        on(&S::next, [=, this] { call(QStringLiteral("next()")); });
        on(&S::backward, [=, this] { call(QStringLiteral("backward()")); });
        on(&S::forward, [=, this] { call(QStringLiteral("forward()")); });
        on(&S::seek, [=, this](int i) { call(QStringLiteral("seek(%1)").arg(i)); });
        on(&S::volumeDown, [=, this] { call(QStringLiteral("volumeDown()")); });
        on(&S::volumeUp, [=, this] { call(QStringLiteral("volumeUp()")); });
        on(&S::volumeMute, [=, this] { call(QStringLiteral("volumeMute()")); });
        // The number is recorded in its short form, so -20.0 gives "volume(-20)".
        on(&S::volume, [=, this](double d) { call(QStringLiteral("volume(%1)").arg(d)); });
        on(&S::volumeRange, [=, this] {
            call(QStringLiteral("volumeRange()"));
            Server.writeVolumeRange(bVolumeEnabled, dVolumeMin, dVolumeMax);
        });
        on(&S::state, [=, this] {
            call(QStringLiteral("state()"));
            // Only the state and the volume follow the fields; the other values are fixed.
            Server.writeState(iState, 0, 6, 5, 0, dVolume, 0, 44100);
        });
        on(&S::status, [=, this] {
            call(QStringLiteral("status()"));
            Server.writeStatus(iState, 3, 1, 5, 0);
        });
        // Builds the slot for a named list from the server's begin, item and end methods. The slot
        // reads vItems when the request arrives, so later changes show, and all three lists give
        // the same items.
        auto list = [=, this](const QString &strCall, void (S::*pfnBegin)(),
                        void (S::*pfnItem)(unsigned, const QString &, int), void (S::*pfnEnd)()) {
            return [=, this] {
                call(strCall);
                (Server.*pfnBegin)();
                for (int i = 0; i < vItems.size(); ++i)
                    (Server.*pfnItem)(unsigned(i), vItems[i].strName, vItems[i].iValue);
                (Server.*pfnEnd)();
            };
        };
        on(&S::getModes, list(QStringLiteral("getModes()"), &S::beginModes, &S::writeModesItem, &S::endModes));
        on(&S::getFilters, list(QStringLiteral("getFilters()"), &S::beginFilters, &S::writeFiltersItem, &S::endFilters));
        on(&S::getShapers, list(QStringLiteral("getShapers()"), &S::beginShapers, &S::writeShapersItem, &S::endShapers));
        // Written out because a rate item has no name and so does not fit the item signature that
        // list takes.
        on(&S::getRates, [=, this] {
            call(QStringLiteral("getRates()"));
            Server.beginRates();
            for (int i = 0; i < vRates.size(); ++i)
                Server.writeRatesItem(unsigned(i), vRates[i]);
            Server.endRates();
        });
        on(&S::setMode, [=, this](int i) { call(QStringLiteral("setMode(%1)").arg(i)); });
        on(&S::setFilter, [=, this](int i) { call(QStringLiteral("setFilter(%1)").arg(i)); });
        on(&S::setShaping, [=, this](int i) { call(QStringLiteral("setShaping(%1)").arg(i)); });
        on(&S::setRate, [=, this](int i) { call(QStringLiteral("setRate(%1)").arg(i)); });
        on(&S::setInvert, [=, this](bool b) { call(QStringLiteral("setInvert(%1)").arg(b ? 1 : 0)); });
        on(&S::setConvolution, [=, this](bool b) { call(QStringLiteral("setConvolution(%1)").arg(b ? 1 : 0)); });
        on(&S::setRepeat, [=, this](int i) { call(QStringLiteral("setRepeat(%1)").arg(i)); });
    }

    clControlServer &Server;
    QObject Context;
    // Calls in order of arrival, arguments included and booleans as 1 or 0, as in "setInvert(1)".
    QStringList vCalls;
    // Runs inside every request slot, after the call is recorded.
    std::function<void(const QString &)> fnDuring;

    int iState = 2;
    double dVolume = -20.0;
    bool bVolumeEnabled = true;
    double dVolumeMin = -90.0;
    double dVolumeMax = 0.0;
    QVector<clFakeEntry> vPlaylist;
    QVector<clFakeItem> vItems{{QStringLiteral("Auto"), -1}, {QStringLiteral("PCM"), 0}};
    QVector<unsigned> vRates{0, 44100, 88200};
};

}  // namespace vlt_test
