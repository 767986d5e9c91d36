// The little the shell needs of the desktop platform beyond Qt: turning a
// file-reference URL of a drop into a file-path URL, and keeping the system
// from throttling a playing process.
#pragma once

#include <QUrl>

// A file-path URL for a dropped URL. This platform's file managers hand out
// file-path URLs already; only a reference URL ("/.file/id=...") would need
// resolving, and no source here produces one, so it comes back unchanged.
QUrl filePathURL(const QUrl &url);

// Nothing here throttles a background process that plays audio, so there is
// no activity to declare; called once at set-up.
void beginAudioActivity();
