// QPlayerEngine: the engine's Qt face. The engine's two call-backs from the
// playback thread become signals, which reach the window's thread through
// queued connections; the receiver reads the state and the position record
// back from the engine.
#pragma once

#include <atomic>

#include <QObject>

#include "engine/VorlentaEngine.h"

class QPlayerEngine : public QObject, public clVorlentaEngine
{
    Q_OBJECT

public:
    explicit QPlayerEngine(clXmlElement *pConfigP);
    ~QPlayerEngine() override;

    void StopReq() override;
    void PositionCB(const _position_t *pPosition, const char *cpText) override;
    void PlaylistChangedCB() override;
    // The receiver of playlistChanged has taken note: the next change is
    // told again. A burst of changes before that is told once.
    void PlaylistChangeSeen() { bPlaylistChangeTold.store(false); }

signals:
    // uPlayback: the playback the request came from (IsCurrentPlayback).
    void stopRequest(unsigned uPlayback);
    void positionUpdated();
    void playlistChanged();

private:
    std::atomic<bool> bPlaylistChangeTold{false};
};
