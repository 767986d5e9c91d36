// What ALSA says when it refuses: alsa-lib tells its reasons ("Unknown PCM
// mydac", a line of a configuration file it cannot parse) through its error
// handler, not through the error codes its calls return. The layer's handler
// keeps them for the thread that asked while a clAlsaWords lives on it, and
// writes them to the log otherwise (never to the error stream: the person
// reads the layer's own words).
#pragma once

#include <string>
#include <vector>

class clAlsaWords
{
public:
    // Collects what ALSA says on this thread from now on.
    clAlsaWords();
    ~clAlsaWords();
    clAlsaWords(const clAlsaWords &) = delete;
    clAlsaWords &operator=(const clAlsaWords &) = delete;

    const std::vector<std::string> &Lines() const { return vLines; }
    // ALSA's first words of a failed call, or the error code's text.
    std::string Reason(int iError) const;

private:
    std::vector<std::string> vLines;
    std::vector<std::string> *pOuter;
};

// Whether ALSA's configuration (its own files, ~/.asoundrc, ALSA_CONFIG_PATH)
// reads; strWords: where and why not, in ALSA's words.
bool AlsaConfigReads(std::string &strWords);
