/*
 * Runs a table of cover links and track addresses through coverLinkURL and compares the text of
 * each returned URL with the expected one, so a new rule is tested by adding a row.
 */
#include <gtest/gtest.h>

#include "app/CoverLink.h"

namespace
{

struct LinkCase
{
    const char *cpLink;
    const char *cpTrack;
    const char *cpExpected; // empty: refused
};

// Scheme, host and port must all match the track's, with default ports filled in: http without a
// port equals :80 but not :8000. MEDIA.lan is expected back in lower case, as QUrl normalises
// hosts. A matching server does not admit ftp.
const LinkCase aCases[] = {
    // Local pictures, whatever the track is.
    {"/music/album/cover.jpg", "/music/album/01.flac", "file:///music/album/cover.jpg"},
    {"/music/cover.jpg", "http://media.lan:8000/album/01.flac", "file:///music/cover.jpg"},
    {"file:///music/cover.png", "http://media.lan/01.flac", "file:///music/cover.png"},
    {"file://localhost/music/cover.png", "/music/01.flac", "file://localhost/music/cover.png"},
    {"cover.jpg", "/music/album/01.flac", "file:///music/album/cover.jpg"},
    {"cover.jpg", "http://media.lan:8000/album/01.flac", "http://media.lan:8000/album/cover.jpg"},
    // The server the track came from.
    {"http://media.lan:8000/art/1.jpg", "http://media.lan:8000/album/01.flac",
     "http://media.lan:8000/art/1.jpg"},
    {"http://MEDIA.lan/art/1.jpg", "http://media.lan:80/01.flac", "http://media.lan/art/1.jpg"},
    {"https://media.lan/art/1.jpg", "https://media.lan:443/01.flac", "https://media.lan/art/1.jpg"},
    // Anywhere else.
    {"http://tracker.example/pixel.gif", "/music/01.flac", ""},
    {"http://other.lan:8000/art/1.jpg", "http://media.lan:8000/01.flac", ""},
    {"http://media.lan:8001/art/1.jpg", "http://media.lan:8000/01.flac", ""},
    {"http://media.lan/art/1.jpg", "http://media.lan:8000/01.flac", ""},
    {"https://media.lan:8000/art/1.jpg", "http://media.lan:8000/01.flac", ""},
    {"ftp://media.lan/art/1.jpg", "ftp://media.lan/01.flac", ""},
    {"file://fileserver/share/cover.jpg", "/music/01.flac", ""},
    {"", "/music/01.flac", ""},
    {"http://127.0.0.1:631/", "/music/01.flac", ""},
};

} // namespace

TEST(CoverLink, OnlyLocalOrTheTracksServer)
{
    for (const LinkCase &c : aCases)
    {
        // An empty QUrl prints as an empty string, so refused rows need no branch of their own.
        const QUrl url = coverLinkURL(QString::fromUtf8(c.cpLink), QString::fromUtf8(c.cpTrack));
        EXPECT_EQ(url.toString().toStdString(), c.cpExpected)
            << "link " << c.cpLink << " in track " << c.cpTrack;
    }
}
