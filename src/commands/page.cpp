#include "commands/page.h"

#include "numbers.h"

PageOption takePageOption(const ArgList &argv, int &i, const char *family, Args &args,
                          QByteArray *err)
{
    struct Option { const char *name; int *field; };
    const Option options[] = {{"--offset", &args.offset}, {"--limit", &args.limit}};
    for (const Option &o : options) {
        QByteArray value;
        if (!takeOption(argv, i, o.name, &value))
            continue;
        const QByteArray where = QByteArray(family) + ": " + o.name;
        return takeInt(value, where.constData(), o.field, err) ? PageOption::Taken
                                                               : PageOption::Bad;
    }
    return PageOption::NotOne;
}
