// The list models of the touch view and the view model on its own (no
// window attached): fixed tables, row access, selections and their signals.
#include <sys/stat.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "support/MediaFiles.h"
#include "support/QtTestSupport.h"
#include "support/TestSupport.h"
#include "touch/ListModels.h"
#include "touch/PlayerModel.h"

namespace
{
// Reads a cell through index() and data(), the way a view does, so a row outside the model arrives
// as an invalid index. Roles are bare numbers: 256 is Qt::UserRole, where a model's own roles
// start.
QVariant At(const QAbstractItemModel &model, int iRow, int iRole)
{
    return model.data(model.index(iRow, 0), iRole);
}

// Three artist keys, one of them empty, holding four items. Zed goes in first on purpose of no
// order: QMap hands its keys out sorted, so the models' rows follow the key order and the empty
// name lands in row 0.
QMap<QInterfaceString, QList<clTransportItem>> Library()
{
    QMap<QInterfaceString, QList<clTransportItem>> map;
    map[QInterfaceString("Zed")].append(clTransportItem("/m/zed/a", "Zed", "A", "Zed P", "/m/zed/a.png"));
    map[QInterfaceString("")].append(clTransportItem("/m/x", "", "X", "", ""));
    map[QInterfaceString("Alpha")].append(clTransportItem("/m/alpha/b", "Alpha", "B", "", ""));
    map[QInterfaceString("Alpha")].append(clTransportItem("/m/alpha/c", "Alpha", "C", "", ""));
    return map;
}
}

TEST(ListModels, FixedTablesAndModes)
{
    vlt_test::QtApplication();
    clFilterList filters;
    clDitherList dithers;
    clModeList modes;
    clVolumeList volumes;
    EXPECT_EQ(filters.rowCount(), 15);
    EXPECT_EQ(dithers.rowCount(), 9);
    EXPECT_EQ(modes.rowCount(), 2);
    EXPECT_EQ(volumes.rowCount(), 97);
    EXPECT_EQ(At(filters, 10, 256).toString(), "poly-hb");
    // Row and value differ here (row 10 carries 14), so a selected row has to be translated
    // through role 257 before it can be used as the setting.
    EXPECT_EQ(At(filters, 10, 257).toInt(), 14);
    EXPECT_EQ(At(dithers, 3, 257).toInt(), 7);
    // Row n stands for -n dB, which is why 0 to -96 takes 97 rows.
    EXPECT_EQ(At(volumes, 96, 256).toString(), "-96");
    EXPECT_EQ(At(volumes, 96, 257).toDouble(), -96.0);

    // Mode 1 shortens both tables, modes 0 and 2 give the full ones. Going 1, 0, 2, 1 on the same
    // objects shows that set() replaces the rows instead of trimming or adding to them, and the
    // last case leaves mode 1 in place for the checks after the loop.
    struct sCase
    {
        int iMode;
        int iFilters;
        int iDithers;
    } aCases[] = {{1, 6, 5}, {0, 15, 9}, {2, 15, 9}, {1, 6, 5}};
    for (const sCase &c : aCases)
    {
        filters.set(c.iMode);
        dithers.set(c.iMode);
        EXPECT_EQ(filters.rowCount(), c.iFilters) << c.iMode;
        EXPECT_EQ(dithers.rowCount(), c.iDithers) << c.iMode;
    }
    EXPECT_EQ(At(filters, 4, 256).toString(), "poly-hb");
    // The same name has another value in this mode: "poly-hb" is 5 here and 14 in the full table,
    // so a value must not be carried over from one mode to the other.
    EXPECT_EQ(At(filters, 4, 257).toInt(), 5);
    EXPECT_EQ(At(dithers, 4, 256).toString(), "DSD7 256+fs");
}

TEST(ListModels, RowsPastEitherEndAndUnknownRolesGiveNothing)
{
    vlt_test::QtApplication();
    clTransportList transports;
    EXPECT_EQ(transports.rowCount(), 0);
    transports.set({clTransportItem("p", "a", "al", "pe", "c")});
    // Five roles, 256 to 260, for the five constructor arguments; 261 is the first number past
    // them.
    for (int iRole = 256; iRole <= 260; iRole++)
        EXPECT_TRUE(At(transports, 0, iRole).isValid()) << iRole;
    EXPECT_EQ(At(transports, 0, 259).toString(), "pe");
    EXPECT_FALSE(At(transports, 0, 261).isValid());
    EXPECT_FALSE(At(transports, 1, 256).isValid());
    // Asks value() directly, so the model's own check of a negative row is tested without index()
    // in between.
    EXPECT_FALSE(transports.value(-1, 256).isValid());

    clTrackList tracks;
    // QML delegates reach a row's fields by these names, so renaming one breaks the QML that uses
    // it.
    QHash<int, QByteArray> hashExpected{{256, "track"}, {257, "song"}, {258, "time"}};
    EXPECT_EQ(tracks.roleNames(), hashExpected);
    tracks.set({clTrackListItem(3, "Song", "4:07")});
    EXPECT_EQ(At(tracks, 0, 256).toUInt(), 3u);
    EXPECT_EQ(At(tracks, 0, 258).toString(), "4:07");
}

TEST(ListModels, VolumeSelectMatchesWholeDecibelsOnly)
{
    vlt_test::QtApplication();
    clVolumeList volumes;
    // -2.5 lies between two rows, 1.0 and -97.0 lie one step outside the ends; each gives -1
    // rather than the nearest row.
    const std::pair<double, int> aCases[] = {{-3.0, 3}, {0.0, 0}, {-96.0, 96},
                                             {-2.5, -1}, {1.0, -1}, {-97.0, -1}};
    for (const auto &c : aCases)
        EXPECT_EQ(volumes.select(c.first), c.second) << c.first;
}

TEST(PlayerModel, SelectionsEmitOnlyForRowsThatExist)
{
    vlt_test::QtApplication();
    clPlayerModel model;
    QSignalSpy spyVolume(&model, &clPlayerModel::volumeAdjusted);
    QSignalSpy spyFilter(&model, &clPlayerModel::filterSelected);
    QSignalSpy spyMode(&model, &clPlayerModel::modeSelected);

    model.setCurrentVolume(3);
    ASSERT_EQ(spyVolume.count(), 1);
    // takeFirst() also empties the spy, so the count of 0 further down covers just the two writes
    // that follow.
    EXPECT_EQ(spyVolume.takeFirst().at(0).toDouble(), -3.0);
    // The volume-down key on the quietest step writes the row past the end:
    // it must not read as 0 dB (full volume).
    model.setCurrentVolume(97);
    model.setCurrentVolume(-1);
    EXPECT_EQ(spyVolume.count(), 0);
    EXPECT_EQ(model.currentVolume(), -1);

    model.setCurrentFilter(-1);
    // The full table has 15 filters and there are two modes, so 15 and 2 are the first rows past
    // the end; 14 and 1 below are the last that exist.
    model.setCurrentFilter(15);
    model.setCurrentMode(2);
    EXPECT_EQ(spyFilter.count(), 0);
    EXPECT_EQ(spyMode.count(), 0);
    model.setCurrentFilter(14);
    model.setCurrentMode(1);
    EXPECT_EQ(spyFilter.count(), 1);
    EXPECT_EQ(spyMode.count(), 1);
}

TEST(PlayerModel, LibraryArtistsAndAlbums)
{
    vlt_test::QtApplication();
    vlt_test::clTempDir dir;
    const std::string strAlbum = dir.Path() + "/album";
    ASSERT_EQ(::mkdir(strAlbum.c_str(), 0755), 0);
    // The files are made in reverse, so a song list in order of creation would fail the check that
    // row 0 is "01 a.flac".
    for (const char *cpName : {"/02 b.flac", "/01 a.flac"})
        vlt_test::RunTool("sox -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strAlbum + cpName) +
                          " trim 0 0.05");

    clPlayerModel model;
    auto map = Library();
    // Appended after B and C, so the one folder this test creates is row 2 of Alpha's albums.
    map[QInterfaceString("Alpha")].append(
        clTransportItem(QString::fromStdString(strAlbum), "Alpha", "D", "", ""));
    model.setTransports(map);
    auto *pArtists = static_cast<QAbstractItemModel *>(model.artists());
    auto *pAlbums = static_cast<QAbstractItemModel *>(model.albums());
    auto *pSongs = static_cast<QAbstractItemModel *>(model.songs());
    // Transports are counted across all artists: the four of Library() and the folder added above.
    EXPECT_EQ(static_cast<QAbstractItemModel *>(model.transports())->rowCount(), 5);
    ASSERT_EQ(pArtists->rowCount(), 3);
    EXPECT_EQ(At(*pArtists, 0, 256).toString(), "Unknown");
    EXPECT_EQ(At(*pArtists, 0, 257).toString(), "");

    QSignalSpy spyTransport(&model, &clPlayerModel::transportSelected);
    model.setCurrentTransport(1);
    // One past the last of the five rows, so the spy still holds a single signal.
    model.setCurrentTransport(5);
    ASSERT_EQ(spyTransport.count(), 1);

    model.setCurrentArtist(1);
    ASSERT_EQ(pAlbums->rowCount(), 3);
    EXPECT_EQ(At(*pAlbums, 2, 258).toString(), "D");
    model.setCurrentArtist(3);
    EXPECT_EQ(pAlbums->rowCount(), 3) << "a row past the end selects nothing";

    QSignalSpy spyAdd(&model, &clPlayerModel::playlistAdd);
    model.playlistAddSong();
    EXPECT_EQ(spyAdd.count(), 0) << "nothing selected adds nothing";

    model.setCurrentAlbum(2);
    ASSERT_EQ(pSongs->rowCount(), 2);
    EXPECT_TRUE(At(*pSongs, 0, 257).toString().endsWith("01 a.flac"));
    // Repeated taps add the songs one after another; the last one stays.
    model.setCurrentSong(0);
    // From row 0 the first add moves the selection to row 1. The second sends row 1 and finds no
    // row 2 to go to, so the third sends "02 b.flac" again.
    model.playlistAddSong();
    model.playlistAddSong();
    model.playlistAddSong();
    ASSERT_EQ(spyAdd.count(), 3);
    EXPECT_TRUE(spyAdd.at(1).at(0).toString().endsWith("02 b.flac"));
    EXPECT_TRUE(spyAdd.at(2).at(0).toString().endsWith("02 b.flac"));
    EXPECT_EQ(model.currentSong(), 1);

    // A single file is no folder: no songs; the previous ones are replaced.
    model.setCurrentAlbum(0);
    EXPECT_EQ(pSongs->rowCount(), 0);
}

TEST(PlayerModel, PlaylistEditingMovesTheSelection)
{
    vlt_test::QtApplication();
    clPlayerModel model;
    QList<clKeyValue> listRows{{"a", "/a"}, {"b", "/b"}, {"c", "/c"}};
    model.setPlaylist(listRows);
    // The window removes the row before the signal returns.
    QObject::connect(&model, &clPlayerModel::playlistRemove, [&](int iRow) {
        // The connection is direct, so this runs inside playlistRemoveSong(): by the time the emit
        // returns, the model already holds the shorter list, and the selection has to fit that
        // one.
        listRows.removeAt(iRow);
        model.setPlaylist(listRows);
    });
    QSignalSpy spyUp(&model, &clPlayerModel::playlistMoveUp);
    QSignalSpy spyDown(&model, &clPlayerModel::playlistMoveDown);

    model.setCurrentPlaylistItem(0);
    model.playlistMoveUpSong();
    // The top row has nowhere to go up and the bottom row nowhere to go down, so neither request
    // is sent.
    EXPECT_EQ(spyUp.count(), 0);
    model.setCurrentPlaylistItem(2);
    model.playlistMoveDownSong();
    EXPECT_EQ(spyDown.count(), 0);
    model.playlistMoveUpSong();
    // The selection goes with the moved song, from row 2 to 1. No slot reorders listRows here, so
    // the rows themselves stay a, b, c.
    EXPECT_EQ(model.currentPlaylistItem(), 1);

    // Removing the last row each time pulls the selection back to the new last row: three rows at
    // 2, then two at 1, one at 0, and -1 once the list is empty.
    model.setCurrentPlaylistItem(2);
    model.playlistRemoveSong();
    EXPECT_EQ(model.currentPlaylistItem(), 1);
    model.playlistRemoveSong();
    EXPECT_EQ(model.currentPlaylistItem(), 0);
    model.playlistRemoveSong();
    EXPECT_EQ(model.currentPlaylistItem(), -1);
}

TEST(PlayerModel, StateInfoAndTrack)
{
    vlt_test::QtApplication();
    clPlayerModel model;
    // Set before the loop so the check after it shows that states 1 to 4 leave the track alone;
    // only state 0 clears it to -1.
    model.updateCurrentTrack(4);
    const std::pair<int, const char *> aStates[] = {{2, "playing"}, {1, "paused"}, {3, ""}, {4, ""}};
    for (const auto &c : aStates)
    {
        model.updateState(c.first);
        EXPECT_EQ(model.state(), c.second);
    }
    EXPECT_EQ(model.currentTrack(), 4);
    model.updateState(0);
    EXPECT_EQ(model.currentTrack(), -1);

    QImage image(4, 4, QImage::Format_RGB32);
    model.updateTrackInfo(image, "Perf", "Art", "Alb", "Song", 384000, 32, 2, true);
    // No position has arrived yet, so the track and time fields read as zeros instead of being
    // left out.
    EXPECT_TRUE(model.info().contains("<tr><td><b>Track: </b></td><td>0 / 0</td></tr>"));
    EXPECT_TRUE(model.info().contains("<td>0:00 / 0:00</td>"));
    EXPECT_TRUE(model.info().contains("<td>384000 / 32f / 2</td>"));
    // The arguments come out in order as track 3 of 9, time 0:05 of 12:00 and 7 for the limited
    // count; seconds are padded to two digits, minutes are not.
    model.updatePosition(3, 9, 0, 5, 12, 0, 7);
    EXPECT_TRUE(model.info().contains("<td>3 / 9</td>"));
    EXPECT_TRUE(model.info().contains("<td>0:05 / 12:00</td>"));
    EXPECT_TRUE(model.info().contains("<tr><td><b>Limited: </b></td><td>7</td></tr>"));
    // A position update must keep the texts given earlier to updateTrackInfo().
    EXPECT_TRUE(model.info().contains("<td>Perf</td>"));
}
