import QtQuick 2.15
import com.brasmere.vorlenta 2.0

Rectangle {
    id: mainRect
    width: 1280
    height: 768
    anchors.fill: parent
    color: "#000000"
    focus: true

    PlayerModel {
        id: playerModel
        currentVolume: playRect.currentVolume
        currentArtist: transportRect.artistIndex
        currentAlbum: transportRect.albumIndex
        currentSong: transportRect.songIndex
        currentPlaylistItem: transportRect.playlistIndex
        currentTransport: coverRect.flowIndex

        onCurrentVolumeChanged: playRect.currentVolume = currentVolume
        onCurrentTrackChanged: playRect.currentTrack = currentTrack
        onCurrentAlbumChanged: transportRect.albumIndex = currentAlbum
        onCurrentSongChanged: transportRect.songIndex = currentSong
        onCurrentPlaylistItemChanged: transportRect.playlistIndex = currentPlaylistItem
        onCurrentTransportChanged: coverRect.flowIndex = currentTransport
    }

    // Row 0 is the loudest step.
    Keys.onVolumeUpPressed: playRect.stepVolume(-1)
    Keys.onVolumeDownPressed: playRect.stepVolume(1)
    Keys.onPressed: {
        switch (event.key) {
        case Qt.Key_MediaPlay:
        case Qt.Key_MediaTogglePlayPause: playerModel.play(); break
        case Qt.Key_MediaStop: playerModel.stop(); break
        case Qt.Key_MediaPrevious: playerModel.prev(); break
        case Qt.Key_MediaNext: playerModel.next(); break
        case Qt.Key_AudioRewind: playerModel.back(); break
        case Qt.Key_AudioForward: playerModel.forw(); break
        case Qt.Key_VolumeMute: playerModel.mute(); break
        }
    }

    ImageItem {
        id: background
        anchors.fill: parent
        image: playerModel.cover
    }

    Flickable {
        id: flickView
        objectName: "flickView"
        width: mainRect.width
        height: mainRect.height
        contentWidth: mainRect.width * 3
        contentHeight: mainRect.height
        contentX: mainRect.width
        flickableDirection: Flickable.HorizontalFlick

        function snap() {
            var w = flickView.width
            var x = flickView.contentX
            if (x > w / 2 && x < 1.5 * w)
                flickToCenter.start()
            else if (x <= w / 2)
                flickToLeft.start()
            else
                flickToRight.start()
        }
        onMovementEnded: snap()

        CoverView {
            id: coverRect
            objectName: "coverView"
            x: 0
            width: mainRect.width
        }
        PlayView {
            id: playRect
            objectName: "playView"
            anchors.left: coverRect.right
            width: mainRect.width
        }
        TransportView {
            id: transportRect
            objectName: "transportView"
            anchors.left: playRect.right
            width: mainRect.width
        }
    }

    PropertyAnimation {
        id: flickToCenter
        target: flickView
        property: "contentX"
        to: flickView.width
        duration: 250
        easing.type: Easing.InOutCubic
    }
    PropertyAnimation {
        id: flickToLeft
        target: flickView
        property: "contentX"
        to: 0
        duration: 250
        easing.type: Easing.InOutCubic
    }
    PropertyAnimation {
        id: flickToRight
        target: flickView
        property: "contentX"
        to: flickView.width * 2
        duration: 250
        easing.type: Easing.InOutCubic
    }
}
