// Finds the request documents in the bytes a control client sends. A document
// ends where its root element closes; the XML declaration may be left out, and
// a "<?" anywhere but at a document's start begins the next document, so a
// client that broke one off is read again from its next. Comments between
// documents are passed over; other text between them is handed on as text. A
// document that starts in UTF-16 (a byte-order mark, or "<" or space beside a
// zero byte) is read as UTF-16 and handed on as UTF-8; each document is read
// in its own encoding, so a client may change it between documents.
// What comes between documents (space, comments, text) is bounded: past the
// limit nothing more is taken until the client is dropped.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>


class clRequestFraming
{
public:
    struct clPiece
    {
        // A document's bytes, or text that belongs to no document.
        bool bText = false;
        QByteArray baBytes;
        // The first piece of its document, or of a run of text.
        bool bBegins = false;
        // The document is whole with this piece (its root closed, or the
        // next document began).
        bool bEnds = false;
        // Why the document is refused before the reader sees it: an element
        // of more attributes, or more namespace declarations in scope, than
        // any request has use for, or a DOCTYPE (whose declarations make the
        // reader's work grow with their square). It stays set for the
        // document's later pieces.
        enum class eRefusal { None, Attributes, Namespaces, Doctype };
        eRefusal eRefused = eRefusal::None;
    };

    // Attributes an element may carry, and namespace declarations in scope
    // at an element. The XML reader checks each attribute against all before
    // it for a duplicate, and looks a prefix up through every declaration in
    // scope, so without a bound a request costs time with the square of
    // their count.
    static constexpr int kMostAttributes = 1000;

    explicit clRequestFraming(qint64 iOutsideLimit);
    ~clRequestFraming();

    void append(const QByteArray &baReceived);
    // The next piece that can be told apart; false when nothing can be taken
    // until more bytes come.
    bool take(clPiece &Piece);
    // More than the limit came since the last document began.
    bool overLimit() const { return iOutsideBytes > iOutsideLimit; }
    // The document being taken is given up (it is broken): what has come of
    // it so far is passed over, and the bytes after it are read afresh.
    void skipDocument();
    // Bytes of an unfinished document, or bytes that may begin one, wait.
    bool pending() const;
    // Whether the document being taken is in UTF-16 (the bytes taken are its
    // UTF-8). It changes only between documents, so it holds for every piece
    // of one.
    bool utf16() const { return eUtf16 != eOrder::None; }
    void clear();

private:
    enum class eScan { Idle, IdleComment, Text, Tag, EndTag, Quote, Comment, CData, PI, Decl };

    // Scans the document from the buffer's start; the bytes scanned and
    // whether it ended. A "<" that may begin "<?" waits for the next byte.
    int scanDocument(bool &bEnds);
    void endDocument();
    bool enterQuote(char c);
    // Bytes at the buffer's start that belong to no document: the run of
    // text up to what may begin one.
    int textRun() const;
    // What the bytes at the buffer's start begin, between documents.
    enum class eStart { Wait, Space, Comment, Document, Text, Utf16LE, Utf16BE };
    eStart startAt(int &iSkip) const;
    void readAsUtf16(bool bBigEndian, int iSkip);
    QByteArray decode(const QByteArray &baRaw);
    // Between documents: the bytes not yet taken go back to what the client
    // sent, to be read afresh in whatever encoding the next one has.
    void readAsSent();

    QByteArray baBuffer;
    eScan eState = eScan::Idle;
    eScan eQuoteFrom = eScan::Tag;
    char cQuote = 0;
    char cPrevious = 0;
    int iRun = 0;
    int iDepth = 0;
    int iBrackets = 0;
    bool bMarkup = false;  // the document's first "<" has been read
    bool bFresh = false;   // nothing of the document handed on yet
    bool bInText = false;
    // Bytes between documents since the last one began, and their bound.
    qint64 iOutsideBytes = 0;
    const qint64 iOutsideLimit;
    int iAttributes = 0;     // of the tag being scanned
    clPiece::eRefusal eRefused = clPiece::eRefusal::None;  // of the document being scanned
    // Namespace declarations: in scope now, and those each open element made.
    // An attribute name is followed through the tag to tell "xmlns" and
    // "xmlns:..." from the rest, however the stream is cut.
    int iNamespaces = 0;
    QVector<int> vNamespaceScopes;
    int iTagNamespaces = 0;
    int iNameLength = 0;
    bool bNameMayDeclare = false;
    bool bDeclaring = false;  // the next value is a namespace declaration's
    void refuse(clPiece::eRefusal eWhy);
    // The last byte passed over between documents was space, which a zero
    // byte after it makes the first half of a UTF-16LE unit.
    bool bSpaceLast = false;
    enum class eOrder { None, LE, BE };
    eOrder eUtf16 = eOrder::None;
    // Bytes of UTF-16 not decoded yet: half a unit, or a high surrogate
    // whose pair has not come.
    QByteArray baUndecoded;
};
