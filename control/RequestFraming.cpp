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
    readAfresh(false);
}

void clRequestFraming::append(const QByteArray &baReceived)
{
    baBuffer += baReceived;
}

void clRequestFraming::readAfresh(bool bAfterUtf8)
{
    eEncoding = eEnc::Unknown;
    iAlternating = 0;
    bZeroLast = false;
    bUtf8Line = bAfterUtf8;
    iMarkBytes = 0;
    baSurrogate.clear();
}

bool clRequestFraming::pending() const
{
    return eState != eScan::Idle || !baBuffer.isEmpty() || eEncoding != eEnc::Unknown;
}

QByteArray clRequestFraming::scanView() const
{
    if (eEncoding == eEnc::Utf8)
        return QByteArray::fromRawData(baBuffer.constData(), baBuffer.size());
    const bool bBigEndian = eEncoding == eEnc::Utf16BE;
    const int iUnits = baBuffer.size() / 2;
    const auto *ucp = reinterpret_cast<const unsigned char *>(baBuffer.constData());
    QByteArray baView(iUnits, Qt::Uninitialized);
    char *cpView = baView.data();
    for (int i = 0; i < iUnits; ++i)
    {
        const unsigned uHigh = ucp[2 * i + (bBigEndian ? 0 : 1)], uLow = ucp[2 * i + (bBigEndian ? 1 : 0)];
        cpView[i] = uHigh == 0 && uLow < 0x80 ? static_cast<char>(uLow) : static_cast<char>(0x80);
    }
    return baView;
}

QByteArray clRequestFraming::takeUnits(int iUnits, bool bEnds, int &iSentBytes)
{
    const int iBytes = iUnits * unitBytes();
    iSentBytes = iBytes + std::exchange(iMarkBytes, 0);
    QByteArray baTaken = baBuffer.left(iBytes);
    baBuffer.remove(0, iBytes);
    if (eEncoding == eEnc::Utf8)
        return baTaken;
    // UTF-16 is decoded here, unit by unit as it came; a high surrogate at
    // the end waits for its pair in the next piece.
    const QByteArray baUnits = std::exchange(baSurrogate, QByteArray()) + baTaken;
    const bool bBigEndian = eEncoding == eEnc::Utf16BE;
    const auto *ucp = reinterpret_cast<const unsigned char *>(baUnits.constData());
    int iCount = baUnits.size() / 2;
    const auto uUnitAt = [&](int i) {
        return static_cast<char16_t>(bBigEndian ? (ucp[2 * i] << 8) | ucp[2 * i + 1]
                                                : (ucp[2 * i + 1] << 8) | ucp[2 * i]);
    };
    if (!bEnds && iCount > 0 && QChar::isHighSurrogate(uUnitAt(iCount - 1)))
    {
        --iCount;
        baSurrogate = baUnits.mid(2 * iCount);
    }
    QString str(iCount, Qt::Uninitialized);
    for (int i = 0; i < iCount; ++i)
        str[i] = QChar(uUnitAt(i));
    return str.toUtf8();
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
    iComparisons = 0;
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

clRequestFraming::eStart clRequestFraming::startAt(eEnc &eFound, int &iSkip) const
{
    iSkip = 0;
    eFound = eEnc::Utf8;
    const int iSize = baBuffer.size();
    if (iSize == 0)
        return eStart::Wait;
    const auto ucAt = [&](int i) { return static_cast<unsigned char>(baBuffer[i]); };
    const unsigned char c = ucAt(0);
    if (IsSpace(static_cast<char>(c)))
        return eStart::Space;
    if (c == 0)
        return eStart::Zero;
    if (c == 0xEF)
    {
        const QByteArray baAhead = baBuffer.left(3);
        if (baAhead == kUtf8Mark)
            return eStart::Utf8Mark;
        return MayBecome(baAhead, kUtf8Mark) ? eStart::Wait : eStart::Text;
    }
    if (c != '<' && c != 0xFF && c != 0xFE)
        return eStart::Text;
    if (iSize < 2)
        return eStart::Wait;
    const unsigned char cNext = ucAt(1);
    if (c == 0xFF || c == 0xFE)
    {
        if ((c == 0xFF && cNext == 0xFE) || (c == 0xFE && cNext == 0xFF))
        {
            iSkip = 2;
            eFound = c == 0xFF ? eEnc::Utf16LE : eEnc::Utf16BE;
            return eStart::Markup;
        }
        return eStart::Text;
    }
    if (cNext != 0)
        return eStart::Markup;
    // "<" and a zero byte: UTF-16, little-endian unless the zero byte just
    // passed over was the first half of this "<".
    eFound = bZeroLast && iAlternating % 2 == 1 ? eEnc::Utf16BE : eEnc::Utf16LE;
    return eStart::Markup;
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
        if (c == '<')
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
            const QByteArray baView = scanView();
            const int iSize = baView.size();
            int i = 0;
            bool bDone = false;
            bool bNext = false;
            for (; i < iSize; ++i)
            {
                const char c = baView[i];
                if (c == '<' && (i + 1 >= iSize || baView[i + 1] == '?'))
                {
                    bDone = bNext = i + 1 < iSize;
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
            // In UTF-16BE the zero byte of the "<" that begins the next
            // document stays, to be read as its first half.
            const int iBytes = i * unitBytes();
            baBuffer.remove(0, iBytes);
            iOutsideBytes += iBytes;
            if (!bDone)
                return false;
            eState = eScan::Idle;
            iRun = 0;
            readAfresh(eEncoding == eEnc::Utf8 && !bNext);
            continue;
        }
        if (eState != eScan::Idle)
        {
            bool bEnds = false;
            const int iScanned = scanDocument(scanView(), bEnds);
            if (iScanned == 0 && !bEnds)
                return false;
            Piece.bUtf16 = eEncoding != eEnc::Utf8;
            Piece.baBytes = takeUnits(iScanned, bEnds, Piece.iSentBytes);
            Piece.bBegins = bFresh;
            Piece.bEnds = bEnds;
            Piece.eRefused = eRefused;
            bFresh = false;
            if (bEnds)
            {
                // A document that ended at the next one's "<?" has no line
                // of its own left.
                const bool bUtf8 = eEncoding == eEnc::Utf8 && !baBuffer.startsWith('<');
                endDocument();
                readAfresh(bUtf8);
            }
            return true;
        }
        if (eEncoding != eEnc::Unknown)
        {
            // The encoding is known (a byte-order mark, or the first "<"):
            // a comment or a document begins here, after space.
            const QByteArray baView = scanView();
            if (baView.isEmpty())
                return false;
            if (IsSpace(baView[0]))
            {
                int iSpace = 1;
                while (iSpace < baView.size() && IsSpace(baView[iSpace]))
                    ++iSpace;
                baBuffer.remove(0, iSpace * unitBytes());
                iOutsideBytes += iSpace * unitBytes();
                continue;
            }
            if (baView[0] != '<')
            {
                // No markup after the mark: read afresh, as text.
                readAfresh(false);
                continue;
            }
            const QByteArray baAhead = baView.left(kCommentOpen.size());
            if (MayBecome(baAhead, kCommentOpen))
                return false;
            bInText = false;
            if (baAhead == kCommentOpen)
            {
                baBuffer.remove(0, kCommentOpen.size() * unitBytes());
                iOutsideBytes += kCommentOpen.size() * unitBytes();
                eState = eScan::IdleComment;
                iRun = 0;
                continue;
            }
            iOutsideBytes = 0;
            endDocument();
            eState = eScan::Text;
            bFresh = true;
            continue;
        }
        eEnc eFound = eEnc::Unknown;
        int iSkip = 0;
        const eStart eNext = startAt(eFound, iSkip);
        switch (eNext)
        {
        case eStart::Wait:
            return false;
        case eStart::Space:
        case eStart::Zero:
        {
            // Space in either encoding, followed byte by byte.
            int i = 0;
            for (; i < baBuffer.size() && (baBuffer.at(i) == '\0' || IsSpace(baBuffer.at(i))); ++i)
            {
                const bool bZero = baBuffer.at(i) == '\0';
                iAlternating = bZero != bZeroLast && iAlternating > 0 ? iAlternating + 1 : 1;
                bZeroLast = bZero;
                if (bZero)
                    bUtf8Line = false;
                else if (bUtf8Line && baBuffer.at(i) == '\n')
                {
                    bUtf8Line = false;
                    iAlternating = 0;
                }
            }
            baBuffer.remove(0, i);
            iOutsideBytes += i;
            continue;
        }
        case eStart::Markup:
            eEncoding = eFound;
            if (eFound == eEnc::Utf16BE && iSkip == 0)
            {
                // The zero byte passed over is this "<"'s first half.
                baBuffer.prepend('\0');
                --iOutsideBytes;
            }
            baBuffer.remove(0, iSkip);
            iMarkBytes = iSkip;
            continue;
        case eStart::Utf8Mark:
            // The mark stays with the document, whose reader skips it.
            bInText = false;
            iOutsideBytes = 0;
            endDocument();
            eEncoding = eEnc::Utf8;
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
            Piece.iSentBytes = iRunBytes;
            baBuffer.remove(0, iRunBytes);
            iOutsideBytes += iRunBytes;
            readAfresh(false);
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
    baBuffer.remove(0, scanDocument(scanView(), bEnds) * unitBytes());
    const bool bUtf8 = eEncoding == eEnc::Utf8 && !baBuffer.startsWith('<');
    endDocument();
    readAfresh(bUtf8);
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

int clRequestFraming::scanDocument(const QByteArray &baView, bool &bEnds)
{
    bEnds = false;
    const int iSize = baView.size();
    const char *cp = baView.constData();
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
                const QByteArray baAhead = baView.mid(i, std::max(kCDataOpen.size(), kDoctypeOpen.size()));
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
                if ((iComparisons += iNamespaces) > kMostComparisons)
                    refuse(clPiece::eRefusal::Comparisons);
                ++i;
            }
            bMarkup = true;
            break;
        case eScan::Tag:
            if (enterQuote(c))
            {
                if (++iAttributes > kMostAttributes)
                    refuse(clPiece::eRefusal::Attributes);
                if ((iComparisons += iAttributes - 1 + iNamespaces) > kMostComparisons)
                    refuse(clPiece::eRefusal::Comparisons);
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
