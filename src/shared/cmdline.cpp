/*
 * Matches options at a cursor i that the caller keeps below argv.size(): a match moves it on, a
 * refusal leaves i and *value untouched.
 */
#include "cmdline.h"

#include <cstring>

bool takeOption(const ArgList &argv, int &i, const char *name, QByteArray *value)
{
    const QByteArray &w = argv[i];
    const qsizetype len = qsizetype(std::strlen(name));
    if (w == name) {
        if (i + 1 >= argv.size())
            return false;
        *value = argv[i + 1];
        i += 2;
        return true;
    }
    // The '=' test keeps "--format=x" from matching "--for".
    if (w.size() > len && w.startsWith(name) && w[len] == '=') {
        *value = w.mid(len + 1);
        i += 1;
        return true;
    }
    return false;
}

bool takeFlag(const ArgList &argv, int &i, const char *name)
{
    if (argv[i] != name)
        return false;
    ++i;
    return true;
}
