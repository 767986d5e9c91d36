// One library entry as the window hands it to the touch view, and the
// artist key the library map is ordered by.
#pragma once

#include <QString>

class clTransportItem
{
public:
    clTransportItem(const QString &strPathP, const QString &strArtistP, const QString &strAlbumP,
                    const QString &strPerformerP, const QString &strCoverP)
        : path(strPathP), artist(strArtistP), album(strAlbumP), performer(strPerformerP),
          cover(strCoverP)
    {
    }
    virtual ~clTransportItem() = default;

    QString path;
    QString artist;
    QString album;
    QString performer;
    QString cover;
};

// Artists are listed in the user's collation order; keys that collate equal
// are one key.
class QInterfaceString : public QString
{
public:
    QInterfaceString() = default;
    QInterfaceString(const QString &str) : QString(str) {}

    bool operator<(const QInterfaceString &other) const
    {
        return QString::localeAwareCompare(*this, other) < 0;
    }
};
