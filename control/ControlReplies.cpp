// The reply documents of the control server: results, data replies, lists and
// status pushes. Each document is built whole and written to the client with
// one call, so a reply is never cut by another.
#include "control/ControlServer.h"

#include <QBuffer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QXmlStreamWriter>

namespace
{

QString number(int i)
{
    return QString::number(i);
}

QString number(unsigned u)
{
    return QString::number(u);
}

// Decibel values: the shorter of fixed and exponent form, 6 digits (-20, 0.5).
QString decibel(double d)
{
    return QString::number(d, 'g', 6);
}

}  // namespace

bool clControlServer::canReply() const
{
    return pClient != nullptr && !(bFailed && !strRequest.isEmpty());
}

void clControlServer::send(const QByteArray &baDocument, bool bAnswer)
{
    if (pClient == nullptr)
        return;
    // A client that leaves its earlier replies unread would make the player
    // hold every later one; it is dropped instead. One large reply on its
    // own always goes out.
    if (unsentBytes() > kSendBacklogLimit)
    {
        qDebug("control client dropped: %lld bytes of replies unread", static_cast<long long>(unsentBytes()));
        dropClient();
        return;
    }
    queueReply(baDocument);
    if (bAnswer && !strRequest.isEmpty())
        bAnswered = true;
    // Out now, not when the event loop next runs: a client that sent a batch
    // of requests hears of each as it is done. Answers that come quicker
    // than kFlushMs go out together (one send each would halve the pace of a
    // batch of small requests); the rest leave when the batch is done.
    if (!timerFlush.isValid() || timerFlush.hasExpired(kFlushMs))
    {
        timerFlush.start();
        flushReplies();
    }
    else
        pReplyNotifier->setEnabled(true);
}

// One writer serves every single-element document of the connection; its
// buffer is emptied before each.
void clControlServer::sendDocument(const std::function<void(QXmlStreamWriter &)> &fnWrite,
                                   bool bAnswer)
{
    if (pClient == nullptr)
        return;
    if (!pDocumentWriter)
    {
        pDocumentBuffer = std::make_unique<QBuffer>();
        pDocumentBuffer->open(QIODevice::WriteOnly);
        pDocumentWriter = std::make_unique<QXmlStreamWriter>(pDocumentBuffer.get());
    }
    pDocumentBuffer->buffer().clear();
    pDocumentBuffer->seek(0);
    pDocumentWriter->writeStartDocument();
    fnWrite(*pDocumentWriter);
    pDocumentWriter->writeEndDocument();
    send(pDocumentBuffer->buffer(), bAnswer);
}

void clControlServer::replyOK(const QString &strElement)
{
    if (!canReply())
        return;
    sendDocument([&](QXmlStreamWriter &Writer) {
        Writer.writeEmptyElement(strElement);
        Writer.writeAttribute(QStringLiteral("result"), QStringLiteral("OK"));
        if (!strWarning.isEmpty())
            Writer.writeAttribute(QStringLiteral("warning"), strWarning);
    });
    strWarning.clear();
}

void clControlServer::replyError(const QString &strElement, const QString &strText)
{
    sendDocument([&](QXmlStreamWriter &Writer) {
        Writer.writeStartElement(strElement);
        Writer.writeAttribute(QStringLiteral("result"), QStringLiteral("Error"));
        Writer.writeCharacters(strText);
        Writer.writeEndElement();
    });
}

void clControlServer::writeError(const QString &strText)
{
    if (strRequest.isEmpty() || bFailed)
        return;
    discardList();
    replyError(strRequest, strText);
    bFailed = true;
}

void clControlServer::writeWarning(const QString &strText)
{
    if (strRequest.isEmpty() || bFailed || strText.isEmpty())
        return;
    if (!strWarning.isEmpty())
        strWarning += QStringLiteral("; ");
    strWarning += strText;
}

void clControlServer::writeState(int iState, int iMode, int iFilter, int iShaper, int iRate,
                                 double dVolume, unsigned uActiveMode, unsigned uActiveRate)
{
    if (!canReply())
        return;
    sendDocument([&](QXmlStreamWriter &Writer) {
        Writer.writeEmptyElement(QStringLiteral("State"));
        Writer.writeAttribute(QStringLiteral("state"), number(iState));
        Writer.writeAttribute(QStringLiteral("mode"), number(iMode));
        Writer.writeAttribute(QStringLiteral("filter"), number(iFilter));
        Writer.writeAttribute(QStringLiteral("shaper"), number(iShaper));
        Writer.writeAttribute(QStringLiteral("rate"), number(iRate));
        Writer.writeAttribute(QStringLiteral("volume"), decibel(dVolume));
        Writer.writeAttribute(QStringLiteral("active_mode"), number(uActiveMode));
        Writer.writeAttribute(QStringLiteral("active_rate"), number(uActiveRate));
    });
}

void clControlServer::writeStatusElement(QXmlStreamWriter &Writer, int iState, unsigned uTrack,
                                         int iMin, int iSec, unsigned uClips)
{
    Writer.writeEmptyElement(QStringLiteral("Status"));
    Writer.writeAttribute(QStringLiteral("state"), number(iState));
    Writer.writeAttribute(QStringLiteral("track"), number(uTrack));
    Writer.writeAttribute(QStringLiteral("min"), number(iMin));
    Writer.writeAttribute(QStringLiteral("sec"), number(iSec));
    Writer.writeAttribute(QStringLiteral("clips"), number(uClips));
}

void clControlServer::writeStatus(int iState, unsigned uTrack, int iMin, int iSec, unsigned uClips)
{
    if (!canReply())
        return;
    sendDocument([&](QXmlStreamWriter &Writer) {
        writeStatusElement(Writer, iState, uTrack, iMin, iSec, uClips);
    });
}

void clControlServer::onStatusChanged(int iState, unsigned uTrack, int iMin, int iSec,
                                      unsigned uClips)
{
    // A client that sends no more gets its answers, then the connection
    // closes: pushes would hold it open.
    if (!bSubscribed || pClient == nullptr || bClientDone)
        return;
    // A status that cannot go out at once is stale by the next one.
    if (unsentBytes() > kPushBacklogLimit)
        return;
    // A push is no answer to the request that may be running.
    sendDocument(
        [&](QXmlStreamWriter &Writer) { writeStatusElement(Writer, iState, uTrack, iMin, iSec, uClips); },
        false);
}

void clControlServer::writeVolumeRange(bool bEnabled, double dMin, double dMax)
{
    if (!canReply())
        return;
    sendDocument([&](QXmlStreamWriter &Writer) {
        Writer.writeEmptyElement(QStringLiteral("VolumeRange"));
        Writer.writeAttribute(QStringLiteral("enabled"), bEnabled ? QStringLiteral("1")
                                                                  : QStringLiteral("0"));
        Writer.writeAttribute(QStringLiteral("min"), decibel(dMin));
        Writer.writeAttribute(QStringLiteral("max"), decibel(dMax));
    });
}

void clControlServer::beginList(const char *cpRoot)
{
    discardList();
    if (!canReply())
        return;
    pListWriter = std::make_unique<QXmlStreamWriter>(&baList);
    pListWriter->writeStartDocument();
    pListWriter->writeStartElement(QLatin1String(cpRoot));
    cpListRoot = cpRoot;
}

// The writer of the open list, when it is the list named; items of a list
// that was not begun are dropped.
QXmlStreamWriter *clControlServer::listWriter(const char *cpRoot)
{
    if (cpListRoot != cpRoot || !canReply())
        return nullptr;
    return pListWriter.get();
}

void clControlServer::writeListItem(const char *cpRoot, const char *cpElement, unsigned uIndex,
                                    const QString &strName, int iValue)
{
    if (QXmlStreamWriter *pWriter = listWriter(cpRoot))
    {
        pWriter->writeEmptyElement(QLatin1String(cpElement));
        pWriter->writeAttribute(QStringLiteral("index"), number(uIndex));
        pWriter->writeAttribute(QStringLiteral("name"), strName);
        pWriter->writeAttribute(QStringLiteral("value"), number(iValue));
    }
}

void clControlServer::endList(const char *cpRoot)
{
    QXmlStreamWriter *pWriter = listWriter(cpRoot);
    if (pWriter == nullptr)
        return;
    pWriter->writeEndDocument();
    const QByteArray baDocument = baList;
    discardList();
    send(baDocument, true);
}

void clControlServer::discardList()
{
    pListWriter.reset();
    baList.clear();
    cpListRoot = nullptr;
}

namespace
{
const char kPlaylist[] = "PlaylistGet";
const char kModes[] = "GetModes";
const char kFilters[] = "GetFilters";
const char kShapers[] = "GetShapers";
const char kRates[] = "GetRates";
}  // namespace

void clControlServer::beginPlaylist()
{
    beginList(kPlaylist);
}

void clControlServer::writePlaylistItem(unsigned uIndex, const QString &strUri,
                                        const QString &strArtist, const QString &strPerformer,
                                        const QString &strAlbum, const QString &strSong,
                                        double dLength, const QByteArray &baPicture)
{
    QXmlStreamWriter *pWriter = listWriter(kPlaylist);
    if (pWriter == nullptr)
        return;
    pWriter->writeEmptyElement(QStringLiteral("PlaylistItem"));
    pWriter->writeAttribute(QStringLiteral("index"), number(uIndex));
    pWriter->writeAttribute(QStringLiteral("uri"), strUri);
    pWriter->writeAttribute(QStringLiteral("artist"), strArtist);
    pWriter->writeAttribute(QStringLiteral("performer"), strPerformer);
    pWriter->writeAttribute(QStringLiteral("album"), strAlbum);
    pWriter->writeAttribute(QStringLiteral("song"), strSong);
    pWriter->writeAttribute(QStringLiteral("length"), QString::number(dLength, 'f', 3));
    pWriter->writeAttribute(QStringLiteral("picture"), QString::fromLatin1(baPicture.toBase64()));
}

void clControlServer::endPlaylist()
{
    endList(kPlaylist);
}

void clControlServer::beginModes()
{
    beginList(kModes);
}

void clControlServer::writeModesItem(unsigned uIndex, const QString &strName, int iValue)
{
    writeListItem(kModes, "ModesItem", uIndex, strName, iValue);
}

void clControlServer::endModes()
{
    endList(kModes);
}

void clControlServer::beginFilters()
{
    beginList(kFilters);
}

void clControlServer::writeFiltersItem(unsigned uIndex, const QString &strName, int iValue)
{
    writeListItem(kFilters, "FiltersItem", uIndex, strName, iValue);
}

void clControlServer::endFilters()
{
    endList(kFilters);
}

void clControlServer::beginShapers()
{
    beginList(kShapers);
}

void clControlServer::writeShapersItem(unsigned uIndex, const QString &strName, int iValue)
{
    writeListItem(kShapers, "ShapersItem", uIndex, strName, iValue);
}

void clControlServer::endShapers()
{
    endList(kShapers);
}

void clControlServer::beginRates()
{
    beginList(kRates);
}

void clControlServer::writeRatesItem(unsigned uIndex, unsigned uRate)
{
    if (QXmlStreamWriter *pWriter = listWriter(kRates))
    {
        pWriter->writeEmptyElement(QStringLiteral("RatesItem"));
        pWriter->writeAttribute(QStringLiteral("index"), number(uIndex));
        pWriter->writeAttribute(QStringLiteral("rate"), number(uRate));
    }
}

void clControlServer::endRates()
{
    endList(kRates);
}
