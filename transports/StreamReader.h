// Byte streams named by a URI: every source reads its bytes through one.
// clStreamReader::Create picks the reader from the URI's scheme.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/Exception.h"
#include "base/FileIO.h"
#include "base/String.h"

// The base operations are defined here, in the header: the format readers
// one layer down read through this interface without linking to this layer.
class clStreamReader
{
public:
    explicit clStreamReader(const clString &strURI) : URI(strURI) {}
    clStreamReader(const clStreamReader &) = delete;
    clStreamReader &operator=(const clStreamReader &) = delete;

    // A new reader for the URI, owned by the caller: "file:" URIs and plain
    // paths are local files; "http:" URIs are HTTP streams. Schemes are
    // read in any letter case.
    static clStreamReader *Create(const char *cpURI);
    // strURI with a "file:" or "http:" scheme in lower case ("HTTP://h/x"
    // names what "http://h/x" does); any other text as it is.
    static clString LowerScheme(const clString &strURI);

    // The virtual operations, in their order of declaration.
    virtual ~clStreamReader() = default;
    // Begins delivering from offset 0.
    virtual void Start() {}
    virtual void Close() = 0;
    // Bytes delivered; 0 at the end.
    virtual size_t Read(void *pBuffer, size_t sizeBytes) = 0;
    // At least one byte, or 0 at the end: a live stream delivers what has
    // come without waiting for the rest (a decoder that takes any amount
    // plays what was received, however a server pauses).
    virtual size_t ReadSome(void *pBuffer, size_t sizeBytes) { return Read(pBuffer, sizeBytes); }
    virtual void Seek(uint64_t) { throw clXStreamReader("clStreamReader::Seek(): stream not seekable"); }
    // A move that may fail on a live stream: HoldPlace keeps where the
    // stream stands (its connection and what came of it) aside while Seek
    // and the reads try the new place, every wait of theirs ending within
    // uLimitMs of the hold (0: their own limits); ReturnToHeldPlace then
    // goes back to it as it was, DropHeldPlace lets it go. A source that
    // moves without waiting on a peer keeps nothing.
    virtual void HoldPlace(unsigned uLimitMs) { (void)uLimitMs; }
    virtual void ReturnToHeldPlace() {}
    virtual void DropHeldPlace() {}
    // The bound a seek on a live stream keeps (see HoldPlace).
    static constexpr unsigned kMoveLimitMs = 5000;
    // The bound in force: kMoveLimitMs unless a test set a shorter one (to
    // see a seek refused without waiting the whole bound out). Kept here,
    // so that the parsers of formats/ read it without this library.
    static unsigned MoveLimitMs() { return MoveLimit().load(std::memory_order_relaxed); }
    static void SetMoveLimitMs(unsigned uMs) { MoveLimit().store(uMs, std::memory_order_relaxed); }
    virtual void Skip(uint64_t) { throw clXStreamReader("clStreamReader::Skip(): not supported"); }
    virtual uint64_t Tell() { throw clXStreamReader("clStreamReader::Tell(): invalid call"); }
    virtual uint64_t Size() { return 0; }
    virtual bool IsEOF() { throw clXStreamReader("clStreamReader::IsEOF(): invalid call"); }
    // A live stream rather than a file.
    virtual bool IsStream() = 0;
    virtual bool CanSeek() = 0;
    virtual const char *GetMimeType() { return "application/octet-stream"; }

    // The URI exactly as given, scheme included.
    clString URI;

private:
    static std::atomic<unsigned> &MoveLimit()
    {
        static std::atomic<unsigned> uLimitMs{kMoveLimitMs};
        return uLimitMs;
    }
};

// A local file, mapped whole into memory: reads are memory copies, with no
// system call on the engine thread.
class clStreamReaderFile : public clStreamReader
{
public:
    // Opens and maps the file at once. "file:///p" and "file:/p" name /p, and
    // their percent escapes are decoded; any other text is the path itself.
    explicit clStreamReaderFile(const clString &strURI);
    ~clStreamReaderFile() override;

    void Close() override;
    size_t Read(void *pBuffer, size_t sizeBytes) override;
    void Seek(uint64_t uSeekOffset) override;
    void Skip(uint64_t sizeSkip) override;
    uint64_t Tell() override;
    uint64_t Size() override;
    bool IsEOF() override;
    bool IsStream() override;
    bool CanSeek() override;

    // The local path a URI names (the rule of the constructor).
    static clString PathOf(const clString &strURI);

private:
    const unsigned char *pData;
    uint64_t uSize;
    uint64_t uPosition;
    clFileIO File;
};
