// What a failure of a source means to the person who meets it. Many chains
// of the readers, formats and playlist end in the program's own shorthand
// (a seek past the end: "uSeekOffset > uSize"); the log keeps that, and
// everything a person reads (the status bar, a skipped entry, the remote
// reply) goes through here first.
#pragma once

#include <string>
#include <string_view>

// The words for the innermost detail of a chain and the "Class::Method" it
// came from (as XDetail gives them): a known shorthand in words, an HTTP
// status in words, and any other shorthand of a chain as an internal
// failure. Empty when the detail is already words.
std::string FailureWords(const std::string &strFrom, const std::string &strDetail);

// The innermost detail of a chain as a person reads it: FailureWords where
// it has words, else the detail itself.
std::string PersonDetail(std::string_view svChain);
