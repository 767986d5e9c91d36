// The playback engine as the window sees it. The engine layer joins the
// build once its QPlayerEngine exists (VLT_HAVE_ENGINE); until then every
// engine pointer stays null and creating an engine fails with a clear text.
#pragma once

#ifdef VLT_HAVE_ENGINE
#include VLT_ENGINE_H
#endif

#include "app/Globals.h"

// Deletes the engine (which stops playback, joins the engine thread and
// closes the output) and clears both pointers.
inline void DeleteEngine()
{
#ifdef VLT_HAVE_ENGINE
    delete gpPlayerEngine;
#endif
    gpPlayerEngine = nullptr;
    gpEngine = nullptr;
}
