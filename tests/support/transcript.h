// What a host sees of one document read through the filter from start to end, as one text: every
// status, the description and every row, in order. Two readings of a document that give the
// same text gave the host the same things.
#ifndef PX8EPS_TESTS_TRANSCRIPT_H
#define PX8EPS_TESTS_TRANSCRIPT_H

#include <string>

// Creates a record over `bytes` (a document of the memory stream), describes it, opens it,
// reads every row in strips of three from row 0, and closes it: the statuses, the header's
// size and depth, and the rows in hex.
std::string transcript(const std::string& bytes);

// Where two transcripts part, with some text of each around it; empty when they are equal.
std::string transcriptDifference(const std::string& seen, const std::string& alone);

#endif
