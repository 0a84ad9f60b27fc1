// Prints the command table's completion points for the completion check of
// test_docs.sh, one a line: the words before, a tab, the words offered.
#include "cli/completion.h"

#include <cstdio>

int main()
{
    for (const CompletionPoint &p : completionPoints()) {
        const QByteArray line = p.before.join(QLatin1Char(' ')).toUtf8() + '\t'
                              + p.offered.join(QLatin1Char(' ')).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    return 0;
}
