/*
 * Cuts one line into words in a single pass from left to right and gives the message for each way
 * that can fail. splitLine gathers a word in `current`: bare, quoted and escaped pieces that touch
 * are joined there, so a'b c'd is the one word "ab cd". The first fault ends the pass with its
 * code, which splitError turns into text.
 */
#include "cli/words.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The characters that a backslash escapes inside double quotes.
bool escapableInDoubleQuotes(char c)
{
    return c == '\\' || c == '"' || c == '$' || c == '`';
}

}   // namespace

SplitResult splitLine(const QByteArray &line, ArgList *words)
{
    // After a failure the list still holds the words completed before the fault, so check the
    // result before using them.
    words->clear();
    QByteArray current;
    bool inWord = false;   // a word has begun (it may still be empty: '')
    const char *p = line.constData();
    const char *const end = p + line.size();
    while (p < end) {
        const char c = *p;
        if (isBlank(c)) {
            if (inWord) {
                words->append(current);
                current.clear();
                inWord = false;
            }
            ++p;
            continue;
        }
        if (c == '#' && !inWord)
            break;   // a comment, to the end of the line
        if (c == '\0')
            return SplitResult::NulByte;
        // Set before the quotes are read, so that '' gives an empty word and the # in a#b is plain
        // text.
        inWord = true;
        if (c == '\'') {
            const void *close = std::memchr(p + 1, '\'', size_t(end - p - 1));
            if (!close)
                return SplitResult::OpenSingleQuote;
            const char *q = static_cast<const char *>(close);
            // memchr jumped over the quoted bytes, so the NUL test above has not seen them.
            if (std::memchr(p + 1, '\0', size_t(q - p - 1)))
                return SplitResult::NulByte;
            current.append(p + 1, q - p - 1);
            p = q + 1;
        } else if (c == '"') {
            ++p;
            for (;;) {
                if (p >= end)
                    return SplitResult::OpenDoubleQuote;
                if (*p == '"') {
                    ++p;
                    break;
                }
                if (*p == '\0')
                    return SplitResult::NulByte;
                if (*p == '\\' && p + 1 < end && escapableInDoubleQuotes(p[1])) {
                    current.append(p[1]);
                    p += 2;
                    continue;
                }
                current.append(*p++);
            }
        } else if (c == '\\') {
            if (p + 1 >= end)
                return SplitResult::TrailingBackslash;
            if (p[1] == '\0')
                return SplitResult::NulByte;
            current.append(p[1]);
            p += 2;
        } else {
            current.append(c);
            ++p;
        }
    }
    // No blank follows the last word to close it.
    if (inWord)
        words->append(current);
    return SplitResult::Ok;
}

const char *splitError(SplitResult result)
{
    switch (result) {
    case SplitResult::Ok:
        break;
    case SplitResult::OpenSingleQuote:
        return "unterminated single quote";
    case SplitResult::OpenDoubleQuote:
        return "unterminated double quote";
    case SplitResult::TrailingBackslash:
        return "backslash at the end of the line";
    case SplitResult::NulByte:
        return "a NUL byte in the line";
    case SplitResult::TooLong:
        return "longer than 1 MiB";
    }
    // Reached for Ok: an empty string, not a null pointer.
    return "";
}
