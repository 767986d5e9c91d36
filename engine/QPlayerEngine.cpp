#include "engine/QPlayerEngine.h"

QPlayerEngine::QPlayerEngine(clXmlElement *pConfigP) : QObject(nullptr), clVorlentaEngine(pConfigP)
{
}

// The engine part's destructor stops and joins the playback thread before the
// QObject part goes away.
QPlayerEngine::~QPlayerEngine() = default;

void QPlayerEngine::StopReq()
{
    clVorlentaEngine::StopReq();
    emit stopRequest();
}

void QPlayerEngine::PositionCB(const _position_t *pPosition, const char *cpText)
{
    clVorlentaEngine::PositionCB(pPosition, cpText);
    emit positionUpdated();
}
