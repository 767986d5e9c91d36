#include "engine/QPlayerEngine.h"

QPlayerEngine::QPlayerEngine(clXmlElement *pConfigP) : QObject(nullptr), clVorlentaEngine(pConfigP)
{
}

// The playback thread calls the overrides below: it is joined while they are
// still whole, before the engine part and then the QObject part go away.
QPlayerEngine::~QPlayerEngine()
{
    ShutDown();
}

void QPlayerEngine::StopReq()
{
    clVorlentaEngine::StopReq();
    emit stopRequest(uThreadPlayback);
}

void QPlayerEngine::PositionCB(const _position_t *pPosition, const char *cpText)
{
    clVorlentaEngine::PositionCB(pPosition, cpText);
    emit positionUpdated();
}

void QPlayerEngine::PlaylistChangedCB()
{
    if (!bPlaylistChangeTold.exchange(true))
        emit playlistChanged();
}
