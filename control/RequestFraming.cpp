// The framing of control requests: where each document begins and ends in
// the byte stream of a client, whichever way the stream is cut into reads.
#include "control/RequestFraming.h"

#include <QString>

#include <algorithm>
#include <utility>

namespace
{
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const QByteArray kCommentOpen("<!--");
const QByteArray kCDataOpen("<![CDATA[");
const QByteArray kDoctypeOpen("<!DOCTYPE");
const char kXmlns[] = "xmlns";
const QByteArray kUtf8Mark("\xEF\xBB\xBF");

// Whether baAhead, cut short by the end of what has come, may still grow
// into baWhole.
bool MayBecome(const QByteArray &baAhead, const QByteArray &baWhole)
{
    return baAhead.size() < baWhole.size() && baWhole.startsWith(baAhead);
}

// Whether a byte of decoded UTF-16 may begin a character up to U+00FF, whose
// unit holds a zero byte. Bytes of another encoding read as UTF-16 hold none,
// so they decode past it: the client has gone back to bytes of another kind.
bool MayBeUtf16Text(unsigned char c)
{
    return c < 0x80 || c == 0xC2 || c == 0xC3;
}
}

clRequestFraming::clRequestFraming(qint64 iOutsideLimitP) : iOutsideLimit(iOutsideLimitP) {}
clRequestFraming::~clRequestFraming() = default;

void clRequestFraming::clear()
{
    baBuffer.clear();
    endDocument();
    eState = eScan::Idle;
    bInText = false;
    iOutsideBytes = 0;
    bSpaceLast = false;
    eUtf16 = eOrder::None;
    baUndecoded.clear();
}

void clRequestFraming::append(const QByteArray &baReceived)
{
    baBuffer += utf16() ? decode(baReceived) : baReceived;
}

QByteArray clRequestFraming::decode(const QByteArray &baRaw)
{
    const QByteArray baUnits = baUndecoded + baRaw;
    const bool bBigEndian = eUtf16 == eOrder::BE;
    const auto uUnitAt = [&](int i) {
        const auto uFirst = static_cast<unsigned char>(baUnits[2 * i]);
        const auto uSecond = static_cast<unsigned char>(baUnits[2 * i + 1]);
        return static_cast<char16_t>(bBigEndian ? (uFirst << 8) | uSecond : (uSecond << 8) | uFirst);
    };
    int iUnits = baUnits.size() / 2;
    if (iUnits > 0 && QChar::isHighSurrogate(uUnitAt(iUnits - 1)))
        --iUnits;
    QString str(iUnits, Qt::Uninitialized);
    for (int i = 0; i < iUnits; ++i)
        str[i] = QChar(uUnitAt(i));
    baUndecoded = baUnits.mid(2 * iUnits);
    return str.toUtf8();
}

void clRequestFraming::readAsUtf16(bool bBigEndian, int iSkip)
{
    // The byte-order mark, if any, is skipped here: a later U+FEFF is text.
    eUtf16 = bBigEndian ? eOrder::BE : eOrder::LE;
    const QByteArray baRaw = baBuffer.mid(iSkip);
    baBuffer = decode(baRaw);
}

void clRequestFraming::readAsSent()
{
    // Decoding lost nothing of valid UTF-16, so encoding it again gives back
    // the bytes that came.
    const bool bBigEndian = eUtf16 == eOrder::BE;
    const QString str = QString::fromUtf8(baBuffer);
    QByteArray baRaw;
    baRaw.reserve(2 * str.size() + baUndecoded.size());
    for (const QChar c : str)
    {
        const char cHigh = static_cast<char>(c.unicode() >> 8), cLow = static_cast<char>(c.unicode() & 0xFF);
        baRaw.append(bBigEndian ? cHigh : cLow).append(bBigEndian ? cLow : cHigh);
    }
    baBuffer = baRaw + baUndecoded;
    baUndecoded.clear();
    eUtf16 = eOrder::None;
}

bool clRequestFraming::pending() const
{
    return eState != eScan::Idle || !baBuffer.isEmpty() || !baUndecoded.isEmpty();
}

void clRequestFraming::endDocument()
{
    eState = eScan::Idle;
    iDepth = 0;
    iRun = 0;
    iBrackets = 0;
    cPrevious = 0;
    bMarkup = false;
    bFresh = false;
    iAttributes = 0;
    eRefused = clPiece::eRefusal::None;
    iNamespaces = 0;
    vNamespaceScopes.clear();
    iTagNamespaces = 0;
    iNameLength = 0;
    bNameMayDeclare = false;
    bDeclaring = false;
}

void clRequestFraming::refuse(clPiece::eRefusal eWhy)
{
    if (eRefused == clPiece::eRefusal::None)
        eRefused = eWhy;
}

clRequestFraming::eStart clRequestFraming::startAt(int &iSkip) const
{
    iSkip = 0;
    const int iSize = baBuffer.size();
    if (iSize == 0)
        return eStart::Wait;
    const auto ucAt = [&](int i) { return static_cast<unsigned char>(baBuffer[i]); };
    const unsigned char c = ucAt(0);
    // A second switch of encoding would only garble: what looks like one
    // in decoded text is text.
    const bool bMayTurn = !utf16();
    if (IsSpace(static_cast<char>(c)))
    {
        // Space and a zero byte: a UTF-16LE unit (never UTF-8, which has no
        // zero bytes).
        if (bMayTurn && iSize >= 2 && ucAt(1) == 0)
            return eStart::Utf16LE;
        return eStart::Space;
    }
    if (c == 0 && bMayTurn && bSpaceLast)
    {
        iSkip = 1;
        return eStart::Utf16LE;
    }
    if (c == 0xEF)
    {
        const QByteArray baAhead = baBuffer.left(3);
        if (baAhead == kUtf8Mark)
            return eStart::Document;
        return MayBecome(baAhead, kUtf8Mark) ? eStart::Wait : eStart::Text;
    }
    if (c != '<' && c != 0 && c != 0xFF && c != 0xFE)
        return eStart::Text;
    if (iSize < 2)
        return eStart::Wait;
    const unsigned char cNext = ucAt(1);
    if (c == 0xFF || c == 0xFE)
    {
        iSkip = 2;
        if (bMayTurn && c == 0xFF && cNext == 0xFE)
            return eStart::Utf16LE;
        if (bMayTurn && c == 0xFE && cNext == 0xFF)
            return eStart::Utf16BE;
        return eStart::Text;
    }
    if (c == 0)
        return bMayTurn && (cNext == '<' || IsSpace(static_cast<char>(cNext))) ? eStart::Utf16BE : eStart::Text;
    if (cNext == 0)
        return bMayTurn ? eStart::Utf16LE : eStart::Text;
    if (cNext == '!')
    {
        const QByteArray baAhead = baBuffer.left(kCommentOpen.size());
        if (baAhead == kCommentOpen)
        {
            iSkip = kCommentOpen.size();
            return eStart::Comment;
        }
        if (MayBecome(baAhead, kCommentOpen))
            return eStart::Wait;
    }
    return eStart::Document;
}

int clRequestFraming::textRun() const
{
    const int iSize = baBuffer.size();
    const char *cp = baBuffer.constData();
    // The first byte is known to be text. A byte that may begin a document
    // or a byte-order mark, cut off by the end of what has come, ends the
    // run and waits for what follows it, as at a run's start: the run ends
    // at the same byte however the stream is cut.
    int i = 1;
    for (; i < iSize; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(cp[i]);
        if (c == '<' || (utf16() && !MayBeUtf16Text(c)))
            break;
        if (c != 0 && c != 0xFF && c != 0xFE && c != 0xEF)
            continue;
        if (i + 1 >= iSize)
            break;
        const unsigned char cNext = static_cast<unsigned char>(cp[i + 1]);
        if ((c == 0 && cNext == '<') || (c == 0xFF && cNext == 0xFE) || (c == 0xFE && cNext == 0xFF))
            break;
        if (c == 0xEF)
        {
            const QByteArray baAhead = baBuffer.mid(i, kUtf8Mark.size());
            if (baAhead == kUtf8Mark || MayBecome(baAhead, kUtf8Mark))
                break;
        }
    }
    return i;
}

bool clRequestFraming::take(clPiece &Piece)
{
    Piece = clPiece();
    for (;;)
    {
        // Space and comments are passed over here, so they are counted here
        // too: a client sending nothing else is bounded as one sending text.
        if (overLimit())
            return false;
        if (eState == eScan::IdleComment)
        {
            // A comment between documents: passed over. A "<?" in it begins
            // the next document all the same.
            const int iSize = baBuffer.size();
            int i = 0;
            bool bDone = false;
            for (; i < iSize; ++i)
            {
                const char c = baBuffer[i];
                if (c == '<' && (i + 1 >= iSize || baBuffer[i + 1] == '?'))
                {
                    bDone = i + 1 < iSize;
                    break;
                }
                if (c == '>' && iRun >= 2)
                {
                    ++i;
                    bDone = true;
                    break;
                }
                iRun = c == '-' ? iRun + 1 : 0;
            }
            baBuffer.remove(0, i);
            iOutsideBytes += i;
            if (!bDone)
                return false;
            eState = eScan::Idle;
            iRun = 0;
            continue;
        }
        if (eState != eScan::Idle)
        {
            bool bEnds = false;
            const int iScanned = scanDocument(bEnds);
            if (iScanned == 0 && !bEnds)
                return false;
            Piece.baBytes = baBuffer.left(iScanned);
            baBuffer.remove(0, iScanned);
            Piece.bBegins = bFresh;
            Piece.bEnds = bEnds;
            Piece.eRefused = eRefused;
            bFresh = false;
            if (bEnds)
                endDocument();
            return true;
        }
        if (utf16() && !baBuffer.isEmpty() && !MayBeUtf16Text(static_cast<unsigned char>(baBuffer[0])))
        {
            readAsSent();
            continue;
        }
        int iSkip = 0;
        const eStart eNext = startAt(iSkip);
        if (eNext != eStart::Space && eNext != eStart::Wait)
            bSpaceLast = false;
        switch (eNext)
        {
        case eStart::Wait:
            return false;
        case eStart::Space:
        {
            // A space followed by a zero byte is left for startAt.
            const int iSize = baBuffer.size();
            int i = 1;
            while (i < iSize && IsSpace(baBuffer[i]) && !(i + 1 < iSize && baBuffer.at(i + 1) == char(0)))
                ++i;
            bSpaceLast = !utf16() && i == iSize;
            baBuffer.remove(0, i);
            iOutsideBytes += i;
            continue;
        }
        case eStart::Comment:
            baBuffer.remove(0, iSkip);
            iOutsideBytes += iSkip;
            bInText = false;
            eState = eScan::IdleComment;
            iRun = 0;
            continue;
        case eStart::Utf16LE:
        case eStart::Utf16BE:
            readAsUtf16(eNext == eStart::Utf16BE, iSkip);
            continue;
        case eStart::Document:
            bInText = false;
            iOutsideBytes = 0;
            endDocument();
            eState = eScan::Text;
            bFresh = true;
            continue;
        case eStart::Text:
        {
            const int iRunBytes = textRun();
            Piece.bText = true;
            Piece.bBegins = !bInText;
            bInText = true;
            Piece.baBytes = baBuffer.left(iRunBytes);
            baBuffer.remove(0, iRunBytes);
            iOutsideBytes += iRunBytes;
            return true;
        }
        }
    }
}

void clRequestFraming::skipDocument()
{
    if (eState == eScan::Idle || eState == eScan::IdleComment)
        return;
    bool bEnds = false;
    baBuffer.remove(0, scanDocument(bEnds));
    endDocument();
}

// A quoted value in a tag or a declaration: nothing in it is markup.
bool clRequestFraming::enterQuote(char c)
{
    if (c != '"' && c != '\'')
        return false;
    eQuoteFrom = eState;
    cQuote = c;
    eState = eScan::Quote;
    return true;
}

int clRequestFraming::scanDocument(bool &bEnds)
{
    bEnds = false;
    const int iSize = baBuffer.size();
    const char *cp = baBuffer.constData();
    int i = 0;
    while (i < iSize && !bEnds)
    {
        const char c = cp[i];
        // No tag holds a "<": one inside a tag or its value begins the next
        // document, and the broken one ends here and is answered on its own.
        if (c == '<' && (eState == eScan::Tag || eState == eScan::EndTag ||
                         (eState == eScan::Quote && eQuoteFrom == eScan::Tag)))
        {
            bEnds = true;
            break;
        }
        if (c == '<')
        {
            // Held until the next byte tells whether the next document begins.
            if (i + 1 >= iSize)
                break;
            if (cp[i + 1] == '?' && bMarkup)
            {
                bEnds = true;
                break;
            }
        }
        switch (eState)
        {
        case eScan::Text:
            if (c != '<')
            {
                ++i;
                break;
            }
            if (cp[i + 1] == '?')
            {
                eState = eScan::PI;
                cPrevious = 0;
                i += 2;
            }
            else if (cp[i + 1] == '/')
            {
                eState = eScan::EndTag;
                i += 2;
            }
            else if (cp[i + 1] == '!')
            {
                const QByteArray baAhead = baBuffer.mid(i, std::max(kCDataOpen.size(), kDoctypeOpen.size()));
                if (baAhead.startsWith(kCommentOpen))
                {
                    eState = eScan::Comment;
                    iRun = 0;
                    i += kCommentOpen.size();
                }
                else if (baAhead.startsWith(kCDataOpen))
                {
                    eState = eScan::CData;
                    iRun = 0;
                    i += kCDataOpen.size();
                }
                else if (MayBecome(baAhead, kCommentOpen) || MayBecome(baAhead, kCDataOpen) ||
                         MayBecome(baAhead, kDoctypeOpen))
                    return i;
                else
                {
                    // A request has no use for a DOCTYPE; its declarations
                    // are passed over to find the document's end.
                    if (baAhead.startsWith(kDoctypeOpen))
                        refuse(clPiece::eRefusal::Doctype);
                    eState = eScan::Decl;
                    iBrackets = 0;
                    i += 2;
                }
            }
            else
            {
                eState = eScan::Tag;
                cPrevious = 0;
                iAttributes = 0;
                iTagNamespaces = 0;
                iNameLength = 0;
                bDeclaring = false;
                ++i;
            }
            bMarkup = true;
            break;
        case eScan::Tag:
            if (enterQuote(c))
            {
                if (++iAttributes > kMostAttributes)
                    refuse(clPiece::eRefusal::Attributes);
                if (std::exchange(bDeclaring, false))
                {
                    ++iTagNamespaces;
                    if (++iNamespaces > kMostAttributes)
                        refuse(clPiece::eRefusal::Namespaces);
                }
            }
            else if (c == '>')
            {
                eState = eScan::Text;
                if (cPrevious != '/')
                {
                    ++iDepth;
                    vNamespaceScopes.append(iTagNamespaces);
                }
                else
                {
                    iNamespaces -= iTagNamespaces;
                    if (iDepth == 0)
                        bEnds = true;
                }
            }
            else if (IsSpace(c) || c == '=')
            {
                // A name ends: the value after it declares a namespace if
                // the name is "xmlns" or "xmlns:" and a prefix.
                if (iNameLength > 0)
                    bDeclaring = bNameMayDeclare && iNameLength >= 5;
                iNameLength = 0;
            }
            else
            {
                bNameMayDeclare = (iNameLength == 0 || bNameMayDeclare) &&
                                  (iNameLength < 5 ? c == kXmlns[iNameLength] : iNameLength > 5 || c == ':');
                ++iNameLength;
            }
            cPrevious = c;
            ++i;
            break;
        case eScan::Quote:
            if (c == cQuote)
                eState = eQuoteFrom;
            cPrevious = c;
            ++i;
            break;
        case eScan::EndTag:
            if (c == '>')
            {
                eState = eScan::Text;
                bEnds = --iDepth <= 0;
                if (!vNamespaceScopes.isEmpty())
                    iNamespaces -= vNamespaceScopes.takeLast();
            }
            ++i;
            break;
        case eScan::Comment:
        case eScan::CData:
        {
            const char cClosing = eState == eScan::Comment ? '-' : ']';
            if (c == '>' && iRun >= 2)
                eState = eScan::Text;
            iRun = c == cClosing ? iRun + 1 : 0;
            ++i;
            break;
        }
        case eScan::PI:
            if (c == '>' && cPrevious == '?')
                eState = eScan::Text;
            cPrevious = c;
            ++i;
            break;
        case eScan::Decl:
            if (!enterQuote(c))
            {
                if (c == '[')
                    ++iBrackets;
                else if (c == ']')
                    --iBrackets;
                else if (c == '>' && iBrackets <= 0)
                    eState = eScan::Text;
            }
            ++i;
            break;
        case eScan::Idle:
        case eScan::IdleComment:
            return i;
        }
    }
    return i;
}
