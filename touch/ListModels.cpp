/*
 * Fills the fixed choice lists from constant tables and turns a row and role into the value a view
 * shows. clRowList::data calls the RoleValue overload for its row type, and the constructors pass
 * role names in the same order, so name and value meet at one role number. The filter and dither
 * lists start with their PCM rows and swap the whole table when the mode changes.
 */
#include "touch/ListModels.h"

#include <cmath>
#include <limits>

namespace
{
struct sChoice
{
    const char *cpName;
    int iValue;
};

// The touch view offers these engine values only; the rest have no row.
const sChoice kPCMFilters[] = {{"none", 0},          {"IIR", 1},           {"FIR", 2},
                               {"asymFIR", 3},       {"minphaseFIR", 4},   {"FFT", 5},
                               {"poly", 6},          {"poly-mp", 7},       {"poly-short", 8},
                               {"poly-short-mp", 9}, {"poly-hb", 14},      {"sinc", 10},
                               {"polynomial1", 11},  {"polynomial2", 12},  {"minringFIR", 13}};
// Row and value can differ: poly-hb is row 4 with value 5, minringFIR row 5 with value 4.
const sChoice kSDMOversamplers[] = {{"poly", 0},          {"poly-mp", 1}, {"poly-short", 2},
                                    {"poly-short-mp", 3}, {"poly-hb", 5}, {"minringFIR", 4}};
// NS5 sits in row 3 with value 7, so a row number must not be taken for the value.
const sChoice kPCMDithers[] = {{"none", 0}, {"NS1", 1},  {"NS4", 2},    {"NS5", 7},   {"NS9", 3},
                               {"RPDF", 4}, {"TPDF", 5}, {"Gauss1", 8}, {"shaped", 6}};
const sChoice kSDMModulators[] = {
    {"DSD5", 0}, {"DSD5v2", 1}, {"DSD7", 2}, {"DSD5v2 256+fs", 3}, {"DSD7 256+fs", 4}};
const sChoice kModes[] = {{"PCM", 0}, {"SDM", 1}};
constexpr int kVolumeSteps = 97;

// N follows the table's length, so a new entry needs no separate count.
template <size_t N>
QList<clKeyValue> Rows(const sChoice (&aTable)[N])
{
    QList<clKeyValue> listRows;
    for (const sChoice &choice : aTable)
        listRows.append(clKeyValue(QString::fromLatin1(choice.cpName), choice.iValue));
    return listRows;
}
}

QVariant RoleValue(const clKeyValue &row, int iRole)
{
    switch (iRole)
    {
        case ROLE_FIRST: return row.name;
        case ROLE_SECOND: return row.value;
        default: return QVariant();
    }
}

// The cases must keep the order of the names in clTransportList: path is the first role, cover the
// fifth.
QVariant RoleValue(const clTransportItem &row, int iRole)
{
    switch (iRole)
    {
        case ROLE_FIRST: return row.path;
        case ROLE_SECOND: return row.artist;
        case ROLE_THIRD: return row.album;
        case ROLE_FOURTH: return row.performer;
        case ROLE_FIFTH: return row.cover;
        default: return QVariant();
    }
}

QVariant RoleValue(const clTrackListItem &row, int iRole)
{
    switch (iRole)
    {
        case ROLE_FIRST: return row.track;
        case ROLE_SECOND: return row.song;
        case ROLE_THIRD: return row.time;
        default: return QVariant();
    }
}

clFilterList::clFilterList(QObject *pParent) : clRowList(pParent, {"name", "value"})
{
    // Written without a model reset, since no view can be attached during construction.
    listRows = Rows(kPCMFilters);
}

void clFilterList::set(int iMode)
{
    // The qualified name is needed because set(int) hides the base class set that takes a list and
    // resets the model.
    clRowList::set(iMode == 1 ? Rows(kSDMOversamplers) : Rows(kPCMFilters));
}

clDitherList::clDitherList(QObject *pParent) : clRowList(pParent, {"name", "value"})
{
    listRows = Rows(kPCMDithers);
}

void clDitherList::set(int iMode)
{
    clRowList::set(iMode == 1 ? Rows(kSDMModulators) : Rows(kPCMDithers));
}

clModeList::clModeList(QObject *pParent) : clRowList(pParent, {"name", "value"})
{
    listRows = Rows(kModes);
}

clVolumeList::clVolumeList(QObject *pParent) : clRowList(pParent, {"name", "value"})
{
    // Row i holds -i dB, so the rows run from 0 down to -96.
    for (int i = 0; i < kVolumeSteps; i++)
        listRows.append(clKeyValue(QString::number(-i), static_cast<double>(-i)));
}

// Whole numbers are exact in a double, so the tiny tolerance amounts to equality: -12.0 gives row
// 12, while -12.5 and -97.0 give -1.
int clVolumeList::select(double dDB) const
{
    for (int i = 0; i < listRows.size(); i++)
    {
        if (std::fabs(listRows.at(i).value.toDouble() - dDB) < std::numeric_limits<double>::epsilon())
            return i;
    }
    return -1;
}

clTransportList::clTransportList(QObject *pParent)
    : clRowList(pParent, {"path", "artist", "album", "performer", "cover"})
{
}

clTrackList::clTrackList(QObject *pParent) : clRowList(pParent, {"track", "song", "time"}) {}

clArtistList::clArtistList(QObject *pParent) : clRowList(pParent, {"name", "artist"}) {}

clSongList::clSongList(QObject *pParent) : clRowList(pParent, {"name", "song"}) {}

clPlayList::clPlayList(QObject *pParent) : clRowList(pParent, {"name", "path"}) {}
