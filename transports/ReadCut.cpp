#include "transports/ReadCut.h"

#include <sys/socket.h>

#include <algorithm>
#include <string>

thread_local clReadCut *clReadCut::tlsCurrent = nullptr;
thread_local bool clReadCut::tlsCutsOnly = false;

clReadCut::clReading::clReading(clReadCut &CutP, bool bGiveUpsP)
    : Cut(CutP), pOuter(tlsCurrent), bOuterCutsOnly(tlsCutsOnly)
{
    const std::lock_guard<std::mutex> Lock(Cut.mtx);
    uGeneration = Cut.uGeneration;
    uGiveUps = Cut.uGiveUps;
    bGivingUpAtStart = Cut.iGivingUp > 0;
    tlsCurrent = &Cut;
    tlsCutsOnly = !bGiveUpsP;
}

clReadCut::clReading::~clReading()
{
    tlsCurrent = pOuter;
    tlsCutsOnly = bOuterCutsOnly;
}

bool clReadCut::clReading::WasCut() const
{
    // A cutter waiting for the source counts too: what the read gave belongs
    // to a source it is about to move.
    const std::lock_guard<std::mutex> Lock(Cut.mtx);
    return Cut.uGeneration != uGeneration || Cut.iCutters > 0;
}

bool clReadCut::clReading::WasGivenUp() const
{
    const std::lock_guard<std::mutex> Lock(Cut.mtx);
    // One under way when the scope began refuses its waits too, and may be
    // over by now.
    return Cut.uGiveUps != uGiveUps || Cut.iGivingUp > 0 || bGivingUpAtStart;
}

void clReadCut::CutWait(clWait &Wait)
{
    // A socket shut down wakes every wait on it (a connect still under way
    // included); the descriptor stays the reader's to close.
    Wait.bCut = true;
    if (!Wait.bKeep)
        ::shutdown(Wait.iFd, SHUT_RDWR);
}

clReadCut::clCutting::clCutting(clReadCut &CutP, bool bVoidReads) : Cut(CutP), bVoid(bVoidReads)
{
    const std::lock_guard<std::mutex> Lock(Cut.mtx);
    if (bVoid)
    {
        Cut.iCutters++;
        Cut.uGeneration++;
    }
    else
    {
        Cut.iGivingUp++;
        Cut.uGiveUps++;
    }
    for (clWait *pWait : Cut.vecWaiting)
        if (bVoid || !pWait->bCutsOnly)
            CutWait(*pWait);
}

clReadCut::clCutting::~clCutting()
{
    const std::lock_guard<std::mutex> Lock(Cut.mtx);
    if (bVoid)
        Cut.iCutters--;
    else
        Cut.iGivingUp--;
}

uint64_t clReadCut::Generation()
{
    const std::lock_guard<std::mutex> Lock(mtx);
    return uGeneration;
}

clReadCut::clWait::clWait(int iFdP, const char *cpWhereP, bool bKeepP)
    : pCut(tlsCurrent), iFd(iFdP), cpWhere(cpWhereP), bKeep(bKeepP), bCutsOnly(tlsCutsOnly)
{
    if (pCut == nullptr)
        return;
    const std::lock_guard<std::mutex> Lock(pCut->mtx);
    if (pCut->iCutters > 0 || (pCut->iGivingUp > 0 && !bCutsOnly))
        Throw(cpWhere);
    pCut->vecWaiting.push_back(this);
}

clReadCut::clWait::~clWait()
{
    if (pCut == nullptr)
        return;
    const std::lock_guard<std::mutex> Lock(pCut->mtx);
    const auto it = std::find(pCut->vecWaiting.begin(), pCut->vecWaiting.end(), this);
    if (it != pCut->vecWaiting.end())
        pCut->vecWaiting.erase(it);
}

void clReadCut::clWait::Check() const
{
    if (pCut == nullptr)
        return;
    const std::lock_guard<std::mutex> Lock(pCut->mtx);
    if (bCut)
        Throw(cpWhere);
}

void clReadCut::Throw(const char *cpWhere)
{
    throw clXReadCut(std::string(cpWhere) + "(): cut");
}
