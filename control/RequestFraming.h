// Finds the request documents in the bytes a control client sends. A document
// ends where its root element closes; the XML declaration may be left out, and
// a "<?" anywhere but at a document's start begins the next document, so a
// client that broke one off is read again from its next. Comments between
// documents are passed over; other text between them is handed on as text.
// Each document is read in the encoding of its own first bytes: "<" is UTF-8,
// "<" and a zero byte UTF-16LE, a zero byte and "<" UTF-16BE (or a byte-order
// mark says which); a UTF-16 document is handed on as UTF-8. What the client
// sends is kept as it came until the encoding of the document it belongs to
// is known, so a client may change the encoding between documents. Space
// between documents is passed over in either encoding; a line feed right
// after a UTF-8 document ends its line, so the zero byte after it begins a
// UTF-16BE document.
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
        // The document came in UTF-16 (its bytes here are its UTF-8).
        bool bUtf16 = false;
        // The bytes the client sent for this piece.
        int iSentBytes = 0;
        // Why the document is refused before the reader sees it: an element
        // of more attributes, or more namespace declarations in scope, than
        // any request has use for, or a DOCTYPE (whose declarations make the
        // reader's work grow with their square). It stays set for the
        // document's later pieces.
        enum class eRefusal { None, Attributes, Namespaces, Comparisons, Doctype };
        eRefusal eRefused = eRefusal::None;
    };

    // Attributes an element may carry, and namespace declarations in scope
    // at an element. The XML reader checks each attribute against all before
    // it for a duplicate, and looks a prefix up through every declaration in
    // scope, so without a bound a request costs time with the square of
    // their count.
    static constexpr int kMostAttributes = 1000;
    // What the reader's checks cost in all for a document: each attribute
    // compared with those before it in its element, and each element and
    // attribute looked up through the declarations in scope. Within the
    // bounds above many elements would still add up to a second; a request
    // is one element and costs a few.
    static constexpr qint64 kMostComparisons = 4000000;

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
    void clear();

private:
    enum class eScan { Idle, IdleComment, Text, Tag, EndTag, Quote, Comment, CData, PI, Decl };
    enum class eEnc { Unknown, Utf8, Utf16LE, Utf16BE };

    // The buffer's whole characters in the encoding of what is being taken,
    // one byte each: UTF-16 units above ASCII, which are never markup, as
    // 0x80. Markup is found in these; the bytes taken are their units.
    QByteArray scanView() const;
    int unitBytes() const { return eEncoding == eEnc::Utf8 ? 1 : 2; }
    // Takes iUnits units from the buffer as the UTF-8 of what they hold.
    QByteArray takeUnits(int iUnits, bool bEnds, int &iSentBytes);
    // Scans the document from the view's start; the units scanned and
    // whether it ended. A "<" that may begin "<?" waits for the next unit.
    int scanDocument(const QByteArray &baView, bool &bEnds);
    void endDocument();
    bool enterQuote(char c);
    void refuse(clPiece::eRefusal eWhy);
    // Bytes at the buffer's start that belong to no document: the run of
    // text up to what may begin one.
    int textRun() const;
    // What the bytes at the buffer's start begin, between documents: the
    // encoding of a document or comment found there, and the bytes before
    // it (a byte-order mark).
    enum class eStart { Wait, Space, Zero, Markup, Utf8Mark, Text };
    eStart startAt(eEnc &eFound, int &iSkip) const;
    // Between documents: nothing of the next one is known.
    void readAfresh(bool bAfterUtf8);

    QByteArray baBuffer;  // as the client sent it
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
    qint64 iComparisons = 0;  // of the document being scanned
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

    // The encoding of the document or comment being taken; Unknown between
    // them, where bytes are read as they came.
    eEnc eEncoding = eEnc::Unknown;
    // Between documents: the run of space and zero bytes passed over since
    // the last, alternating (a zero, a space, ...), its length and whether it
    // ends in a zero: a run of odd length that ends in a zero, right before
    // "<", is the first half of that "<" in UTF-16BE; of even length, it is
    // space in UTF-16LE.
    int iAlternating = 0;
    bool bZeroLast = false;
    // A UTF-8 document ended and its line has not: a line feed ends it.
    bool bUtf8Line = false;
    // Bytes sent for the document before its first unit (a byte-order mark).
    int iMarkBytes = 0;
    // A high surrogate at the end of a piece, held for its pair.
    QByteArray baSurrogate;
};
