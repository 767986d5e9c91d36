// Which picture a cover link in a track's tags may fetch. A downloaded file
// must not make the player reach any server it names: only local files and
// the server the track itself is streamed from are allowed.
#pragma once

#include <QString>
#include <QUrl>

// The URL to fetch for the link strLink found in the track at strTrackURI
// (a local path or a stream URL); an empty URL when the link is refused.
QUrl coverLinkURL(const QString &strLink, const QString &strTrackURI);
