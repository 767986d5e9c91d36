/*
 * Turns calls into small XML request documents on a TCP socket and turns the XML replies back into
 * Qt signals. A request method goes through writeEmpty or writeValue, or builds its own element,
 * and ends in writeRequest, which needs the connection to be up. In the other direction
 * onReadyRead cuts the byte stream into replies, readReply pulls tokens from the current one, and
 * handleStart maps a start tag to a signal. Nothing here pairs a reply with its request; a
 * listener has to count endOfResponse. Slots run inside the reading loop and may call
 * connectServer there, so reader and buffer can vanish during an emit.
 */
#include "control-client/ControlInterface.h"

#include <QTcpSocket>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

// The socket is a child of this object, so QObject deletes it and the destructor has no work to do
// for it.
clControlInterface::clControlInterface(QObject *pParent)
    : QObject(pParent), pSocket(new QTcpSocket(this))
{
    connect(pSocket, &QTcpSocket::connected, this, &clControlInterface::onConnected);
    connect(pSocket, &QTcpSocket::disconnected, this, &clControlInterface::onDisconnected);
    connect(pSocket, &QAbstractSocket::errorOccurred, this,
            &clControlInterface::onError);
    connect(pSocket, &QTcpSocket::readyRead, this, &clControlInterface::onReadyRead);
}

// Defined here because the header only forward-declares QXmlStreamReader, and unique_ptr needs the
// complete type to delete it.
clControlInterface::~clControlInterface() = default;

void clControlInterface::connectServer(const QString &strHost, quint16 uPort)
{
    // Cleared first: requests made from here until onConnected are dropped, not kept for the new
    // connection.
    bConnected = false;
    // A half-read reply and its leftover bytes belong to the old connection; kept, they would be
    // joined to the first reply of the new one.
    pReader.reset();
    baReceived.clear();
    pSocket->abort();
    // Returns before the connection exists; the outcome arrives later through onConnected or
    // onError.
    pSocket->connectToHost(strHost, uPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void clControlInterface::onConnected()
{
    // Set before the signal, because a slot may send its requests straight from connected() and
    // writeRequest would drop them otherwise.
    bConnected = true;
    emit connected();
}

void clControlInterface::onDisconnected()
{
    bConnected = false;
    // When the player closes the connection, Qt also reports a remote-close error through onError,
    // so listeners must cope with two error signals for one close.
    emit error(tr("Server disconnected"));
}

void clControlInterface::onError(QAbstractSocket::SocketError)
{
    emit error(pSocket->errorString());
}

// Each request is built whole and written with one call, so the player's
// framing sees it in one piece wherever it can.
void clControlInterface::writeRequest(const std::function<void(QXmlStreamWriter &)> &fnWrite)
{
    // The request is dropped without a signal or return value; callers that need to know ask
    // isConnected() first.
    if (!bConnected)
        return;
    QByteArray baDocument;
    QXmlStreamWriter Writer(&baDocument);
    Writer.writeStartDocument();
    fnWrite(Writer);
    // Closes whatever fnWrite left open, which includes the tag writeEmptyElement keeps open for
    // attributes.
    Writer.writeEndDocument();
    // Only queues the bytes; the event loop sends them, so several requests in a row leave in call
    // order.
    pSocket->write(baDocument);
}

void clControlInterface::writeEmpty(const char *cpElement)
{
    writeRequest([&](QXmlStreamWriter &Writer) { Writer.writeEmptyElement(QLatin1String(cpElement)); });
}

void clControlInterface::writeValue(const char *cpElement, const char *cpAttribute,
                                    const QString &strValue)
{
    // Capturing by reference is fine because writeRequest calls the function before it returns.
    writeRequest([&](QXmlStreamWriter &Writer) {
        Writer.writeStartElement(QLatin1String(cpElement));
        Writer.writeAttribute(QLatin1String(cpAttribute), strValue);
        Writer.writeEndElement();
    });
}

// Has its own builder because writeValue carries a single attribute. The writer escapes the URI,
// so "&" or quotes in a file name arrive intact.
void clControlInterface::playlistAdd(const QString &strUri, bool bQueued)
{
    writeRequest([&](QXmlStreamWriter &Writer) {
        Writer.writeStartElement(QStringLiteral("PlaylistAdd"));
        Writer.writeAttribute(QStringLiteral("uri"), strUri);
        Writer.writeAttribute(QStringLiteral("queued"), bQueued ? QStringLiteral("1") : QStringLiteral("0"));
        Writer.writeEndElement();
    });
}

// Indexes pass through unchanged, with no range check and no shift between counting from 0 and
// from 1; that is the caller's job.
void clControlInterface::playlistRemove(int iIndex) { writeValue("PlaylistRemove", "index", QString::number(iIndex)); }
void clControlInterface::playlistMoveUp(int iIndex) { writeValue("PlaylistMoveUp", "index", QString::number(iIndex)); }
void clControlInterface::playlistMoveDown(int iIndex) { writeValue("PlaylistMoveDown", "index", QString::number(iIndex)); }
void clControlInterface::playlistGet() { writeEmpty("PlaylistGet"); }
void clControlInterface::playlistClear() { writeEmpty("PlaylistClear"); }
void clControlInterface::selectTrack(int iIndex) { writeValue("SelectTrack", "index", QString::number(iIndex)); }
void clControlInterface::play() { writeEmpty("Play"); }
void clControlInterface::pause() { writeEmpty("Pause"); }
void clControlInterface::stop() { writeEmpty("Stop"); }
void clControlInterface::previous() { writeEmpty("Previous"); }
void clControlInterface::next() { writeEmpty("Next"); }
void clControlInterface::backward() { writeEmpty("Backward"); }
void clControlInterface::forward() { writeEmpty("Forward"); }
void clControlInterface::seek(int iPosition) { writeValue("Seek", "position", QString::number(iPosition)); }
void clControlInterface::volumeDown() { writeEmpty("VolumeDown"); }
void clControlInterface::volumeUp() { writeEmpty("VolumeUp"); }
void clControlInterface::volumeMute() { writeEmpty("VolumeMute"); }
// Six significant digits with a decimal point in any locale: -12.3456789 is sent as "-12.3457".
void clControlInterface::volume(double dB) { writeValue("Volume", "value", QString::number(dB, 'g', 6)); }
void clControlInterface::volumeRange() { writeEmpty("VolumeRange"); }
void clControlInterface::getState() { writeEmpty("State"); }
void clControlInterface::getStatus(bool bSubscribe) { writeValue("Status", "subscribe", bSubscribe ? QStringLiteral("1") : QStringLiteral("0")); }
// The list setters send their index under "value", unlike the playlist requests, which use
// "index".
void clControlInterface::setMode(int iIndex) { writeValue("SetMode", "value", QString::number(iIndex)); }
void clControlInterface::getModes() { writeEmpty("GetModes"); }
void clControlInterface::setFilter(int iIndex) { writeValue("SetFilter", "value", QString::number(iIndex)); }
void clControlInterface::getFilters() { writeEmpty("GetFilters"); }
void clControlInterface::setShaping(int iIndex) { writeValue("SetShaping", "value", QString::number(iIndex)); }
void clControlInterface::getShapers() { writeEmpty("GetShapers"); }
void clControlInterface::setRate(int iIndex) { writeValue("SetRate", "value", QString::number(iIndex)); }
void clControlInterface::getRates() { writeEmpty("GetRates"); }
void clControlInterface::setInvert(bool bInvert) { writeValue("SetInvert", "value", bInvert ? QStringLiteral("1") : QStringLiteral("0")); }
void clControlInterface::setConvolution(bool bOn) { writeValue("SetConvolution", "value", bOn ? QStringLiteral("1") : QStringLiteral("0")); }
// Sent as a number, not as the "1" or "0" of the two switches above.
void clControlInterface::setRepeat(int iMode) { writeValue("SetRepeat", "value", QString::number(iMode)); }

// Replies are cut at each "<?" and each is read by a reader of its own, fed
// as its bytes arrive: a reply split anywhere between reads is read whole, and
// several replies in one read are each read in turn.
void clControlInterface::onReadyRead()
{
    baReceived += pSocket->readAll();
    for (;;)
    {
        if (!pReader)
        {
            const int iStart = baReceived.indexOf("<?");
            if (iStart < 0)
            {
                // Checked only while no reply is open. Past 1048576 bytes without a "<?" the bytes
                // are discarded and an error is emitted, but the socket stays open.
                if (baReceived.size() > kReceiveLimit)
                {
                    baReceived.clear();
                    emit error(tr("Reply without XML declaration"));
                }
                return;
            }
            pReader = std::make_unique<QXmlStreamReader>();
            // The reader gets the "<?" at once and the buffer loses it, so the next search finds
            // the following reply and not this one again. Bytes before it are thrown away.
            pReader->addData(baReceived.mid(iStart, 2));
            baReceived.remove(0, iStart + 2);
            // connectServer drops a reader without clearing these, so they must start fresh with
            // each new one.
            iDepth = 0;
            strErrorElement.clear();
        }
        // Two 60-byte replies in one read: with the first "<?" gone, the second starts at 58, so
        // 58 bytes go to the reader and the rest waits for the next round.
        const int iNext = baReceived.indexOf("<?");
        int iTake = iNext >= 0 ? iNext : baReceived.size();
        // A final "<" may be the first half of the next "<?". It stays in the buffer until the
        // following byte shows which reply it belongs to.
        if (iNext < 0 && baReceived.endsWith('<'))
            --iTake;
        if (iTake > 0)
        {
            pReader->addData(baReceived.left(iTake));
            baReceived.remove(0, iTake);
        }
        // Done goes round again, as the buffer may hold another reply; NeedMore waits for the next
        // readyRead with the reader kept.
        if (readReply(iNext >= 0) == eReadResult::NeedMore)
            return;
    }
}

clControlInterface::eReadResult clControlInterface::readReply(bool bMoreFollows)
{
    for (;;)
    {
        // A slot may have restarted the connection, which ends this reply.
        if (!pReader)
            return eReadResult::NeedMore;
        switch (pReader->readNext())
        {
        case QXmlStreamReader::StartElement:
            // Counted before handleStart, so the root element is at depth 1 when iErrorDepth is
            // taken.
            ++iDepth;
            handleStart();
            break;
        case QXmlStreamReader::Characters:
            // Appended, since text split between reads can come as several Characters tokens.
            if (!strErrorElement.isEmpty())
                strErrorText += pReader->text();
            break;
        case QXmlStreamReader::EndElement:
            // The depth test skips end tags nested in the error element: with the error at depth
            // 1, a child closing at depth 2 does not end the collection.
            if (!strErrorElement.isEmpty() && iDepth == iErrorDepth)
            {
                const QString strName = strErrorElement;
                strErrorElement.clear();
                // The player serves one client at a time and tells the one
                // a new connection replaces: the end of this connection.
                if (strName == QLatin1String("Takeover") && iDepth == 1)
                    emit error(strErrorText);
                else
                    emit response(strName, strErrorText);
            }
            --iDepth;
            break;
        case QXmlStreamReader::EndDocument:
            // State is cleared before the signal, so a slot that reconnects finds no finished
            // reply in the way.
            endReply();
            emit endOfResponse();
            return eReadResult::Done;
        case QXmlStreamReader::Invalid:
            // Running out of bytes is normal while the reply may still grow. Once another "<?" has
            // been seen, nothing more can come for this one, so it counts as broken.
            if (pReader->error() == QXmlStreamReader::PrematureEndOfDocumentError && !bMoreFollows)
                return eReadResult::NeedMore;
            {
                // Copied first because endReply destroys the reader that holds the message.
                const QString strText = pReader->errorString();
                endReply();
                emit error(strText);
            }
            return eReadResult::Done;
        default:
            break;
        }
    }
}

void clControlInterface::endReply()
{
    // Leaves baReceived alone: it may already hold the start of the next reply.
    pReader.reset();
    strErrorElement.clear();
    iDepth = 0;
}

void clControlInterface::handleStart()
{
    const QStringRef strName = pReader->name();
    const QXmlStreamAttributes Attrs = pReader->attributes();
    // A missing attribute gives empty text here and 0 in the number helpers, so an incomplete
    // reply still produces its signal.
    auto text = [&](const char *cpName) { return Attrs.value(QLatin1String(cpName)).toString(); };
    auto toInt = [&](const char *cpName) { return Attrs.value(QLatin1String(cpName)).toInt(nullptr, 10); };
    auto toUInt = [&](const char *cpName) { return Attrs.value(QLatin1String(cpName)).toUInt(nullptr, 10); };
    auto toDouble = [&](const char *cpName) { return Attrs.value(QLatin1String(cpName)).toDouble(); };

    // A refused request is answered under its own name, data requests too.
    if (Attrs.value(QLatin1String("result")) == QLatin1String("Error"))
    {
        // Only noted here; the signal waits for the end tag, when the text is complete. The name
        // is copied because strName points into the reader's own storage.
        strErrorElement = strName.toString();
        strErrorText.clear();
        iErrorDepth = iDepth;
    }
    else if (strName == QLatin1String("State"))
        emit state(toInt("state"), toInt("mode"), toInt("filter"), toInt("shaper"), toInt("rate"),
                   toDouble("volume"), toUInt("active_mode"), toUInt("active_rate"));
    else if (strName == QLatin1String("Status"))
        emit status(toInt("state"), toUInt("track"), toInt("min"), toInt("sec"), toUInt("clips"));
    else if (strName == QLatin1String("PlaylistGet"))
        return;
    else if (strName == QLatin1String("PlaylistItem"))
        emit playlistItem(toUInt("index"), text("uri"), text("artist"), text("performer"),
                          text("album"), text("song"), toDouble("length"),
                          QByteArray::fromBase64(Attrs.value(QLatin1String("picture")).toLatin1()));
    else if (strName == QLatin1String("ModesItem"))
        emit modesItem(toUInt("index"), text("name"), toInt("value"));
    else if (strName == QLatin1String("FiltersItem"))
        emit filtersItem(toUInt("index"), text("name"), toInt("value"));
    else if (strName == QLatin1String("ShapersItem"))
        emit shapersItem(toUInt("index"), text("name"), toInt("value"));
    else if (strName == QLatin1String("RatesItem"))
        emit ratesItem(toUInt("index"), toUInt("rate"));
    else if (strName == QLatin1String("VolumeRange"))
        emit volumeRangeResponse(toDouble("min"), toDouble("max"), toInt("enabled") != 0);
    else
    {
        // A warning comes in addition to the response and before it, so one element can raise two
        // signals.
        const QString strWarning = text("warning");
        if (!strWarning.isEmpty())
            emit warning(strName.toString(), strWarning);
        emit response(strName.toString(), QString());
    }
}
