// Splitting a comment's text into tokens at the space character.
#ifndef PX8EPS_READER_TOKENS_H
#define PX8EPS_READER_TOKENS_H

#include <cstring>

// Up to `most` tokens of `text`, separated by runs of spaces; only the space separates, so a
// tab or the line's trailing "\n" belongs to its token. Each token is NUL-terminated in place.
// Returns how many tokens were found.
inline int splitTokens(char* text, char** tokens, int most) {
    int found = 0;
    char* p = text;
    while (found < most) {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        tokens[found++] = p;
        while (*p != ' ' && *p != '\0') ++p;
        if (*p == '\0') break;
        *p++ = '\0';
    }
    return found;
}

#endif
