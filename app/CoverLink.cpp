/*
 * Decides by scheme what a cover link may lead to, and gives an empty URL for a refusal. A link
 * without a scheme is a path, absolute or relative to the track; a file link must not name another
 * host; an http or https link must match the track in scheme, host and port.
 */
#include "app/CoverLink.h"

#include <QDir>
#include <QFileInfo>

namespace
{

bool isServerScheme(const QString &strScheme)
{
    return strScheme == "http" || strScheme == "https";
}

int portOf(const QUrl &url)
{
    // A port left out counts as the scheme's default, so https without a port matches https with
    // 443.
    return url.port(url.scheme() == "https" ? 443 : 80);
}

} // namespace

QUrl coverLinkURL(const QString &strLink, const QString &strTrackURI)
{
    const QUrl link(strLink.trimmed());
    if (!link.isValid() || strLink.trimmed().isEmpty())
        return QUrl();
    const QUrl track(strTrackURI);
    const QString strScheme = link.scheme().toLower();

    if (strScheme.isEmpty())
    {
        const QString strPath = link.path();
        if (QDir::isAbsolutePath(strPath))
            return QUrl::fromLocalFile(strPath);
        // A relative link is relative to the track, wherever that is.
        if (isServerScheme(track.scheme().toLower()))
            return track.resolved(link);
        // The track may be given as a plain path, which is no local-file URL and is then used as
        // it stands.
        const QString strTrackPath =
            track.isLocalFile() ? track.toLocalFile() : QString(strTrackURI);
        if (strTrackPath.isEmpty())
            return QUrl();
        return QUrl::fromLocalFile(QFileInfo(strTrackPath).dir().filePath(strPath));
    }
    if (strScheme == "file")
    {
        // A host in a file URL names another machine's share.
        const QString strHost = link.host();
        if (!strHost.isEmpty() && strHost.compare("localhost", Qt::CaseInsensitive) != 0)
            return QUrl();
        return link;
    }
    if (!isServerScheme(strScheme) || strScheme != track.scheme().toLower())
        return QUrl();
    if (link.host().isEmpty() || link.host().compare(track.host(), Qt::CaseInsensitive) != 0)
        return QUrl();
    if (portOf(link) != portOf(track))
        return QUrl();
    return link;
}
