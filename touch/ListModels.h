// The rows and list models the touch view's lists read: four fixed tables of
// the player's choices and five lists the view model refills from the window.
#pragma once

#include <initializer_list>

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include "app/TransportItem.h"

class clKeyValue
{
public:
    clKeyValue(const QString &strName, const QVariant &varValue) : name(strName), value(varValue) {}
    virtual ~clKeyValue() = default;

    QString name;
    // An int, a double or a QString, by list.
    QVariant value;
};

class clTrackListItem
{
public:
    clTrackListItem(unsigned uTrack, const QString &strSong, const QString &strTime)
        : track(uTrack), song(strSong), time(strTime)
    {
    }
    virtual ~clTrackListItem() = default;

    unsigned track;
    QString song;
    QString time;
};

// What a role of a row gives; roles count from Qt::UserRole (256).
QVariant RoleValue(const clKeyValue &row, int iRole);
QVariant RoleValue(const clTransportItem &row, int iRole);
QVariant RoleValue(const clTrackListItem &row, int iRole);

// The shared body of the family: rows replaced wholesale inside one model
// reset, so a bound QML view rebuilds its delegates, or added at the end.
template <class Row>
class clRowList : public QAbstractListModel
{
public:
    int rowCount(const QModelIndex & = QModelIndex()) const override { return listRows.size(); }

    QVariant data(const QModelIndex &index, int iRole) const override
    {
        if (!index.isValid() || index.row() >= listRows.size())
            return QVariant();
        return RoleValue(listRows.at(index.row()), iRole);
    }

    QHash<int, QByteArray> roleNames() const override { return hashRoles; }

    virtual void set(const QList<Row> &listNew)
    {
        beginResetModel();
        listRows = listNew;
        endResetModel();
    }

    // Rows added at the end: a bound view makes delegates for these alone,
    // so a long list grows at the cost of what it gains.
    void append(const QList<Row> &listMore)
    {
        if (listMore.isEmpty())
            return;
        beginInsertRows(QModelIndex(), listRows.size(), listRows.size() + listMore.size() - 1);
        listRows.append(listMore);
        endInsertRows();
    }

    // The value of a role of a row, invalid past either end.
    QVariant value(int iRow, int iRole) const { return data(index(iRow), iRole); }

protected:
    clRowList(QObject *pParent, std::initializer_list<const char *> listRoleNames)
        : QAbstractListModel(pParent)
    {
        int iRole = Qt::UserRole;
        for (const char *cpName : listRoleNames)
            hashRoles.insert(iRole++, QByteArray(cpName));
    }

    QList<Row> listRows;
    QHash<int, QByteArray> hashRoles;
};

enum eListRole
{
    ROLE_FIRST = Qt::UserRole,
    ROLE_SECOND,
    ROLE_THIRD,
    ROLE_FOURTH,
    ROLE_FIFTH
};

class clFilterList : public clRowList<clKeyValue>
{
    Q_OBJECT
public:
    explicit clFilterList(QObject *pParent = nullptr);
    // Mode 1 is SDM (oversampling filters), any other PCM.
    virtual void set(int iMode);
};

class clDitherList : public clRowList<clKeyValue>
{
    Q_OBJECT
public:
    explicit clDitherList(QObject *pParent = nullptr);
    // Mode 1 is SDM (modulators), any other PCM.
    virtual void set(int iMode);
};

class clModeList : public clRowList<clKeyValue>
{
    Q_OBJECT
public:
    explicit clModeList(QObject *pParent = nullptr);
};

class clVolumeList : public clRowList<clKeyValue>
{
    Q_OBJECT
public:
    explicit clVolumeList(QObject *pParent = nullptr);
    // The row holding a whole-dB value, or -1.
    virtual int select(double dDB) const;
};

class clTransportList : public clRowList<clTransportItem>
{
    Q_OBJECT
public:
    explicit clTransportList(QObject *pParent = nullptr);
};

class clTrackList : public clRowList<clTrackListItem>
{
    Q_OBJECT
public:
    explicit clTrackList(QObject *pParent = nullptr);
};

class clArtistList : public clRowList<clKeyValue>
{
    Q_OBJECT
public:
    explicit clArtistList(QObject *pParent = nullptr);
};

class clSongList : public clRowList<clKeyValue>
{
    Q_OBJECT
public:
    explicit clSongList(QObject *pParent = nullptr);
};

class clPlayList : public clRowList<clKeyValue>
{
    Q_OBJECT
public:
    explicit clPlayList(QObject *pParent = nullptr);
};
