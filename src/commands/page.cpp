/*
 * Walks a small table that ties each page option to its Args field, so both share one path for
 * reading and error text.
 */
#include "commands/page.h"

#include "numbers.h"

OptionRead takePageOption(const ArgList &argv, int &i, const char *family, Args &args,
                          QByteArray *err)
{
    struct Option {
        const char *name;
        int *field;
    };
    const Option options[] = {{"--offset", &args.offset}, {"--limit", &args.limit}};
    for (const Option &o : options) {
        QByteArray value;
        // A --limit with no word behind it is not taken either, so the loop ends in NotOne and
        // parseOptions reports an unknown option.
        if (!takeOption(argv, i, o.name, &value))
            continue;
        const QByteArray where = QByteArray(family) + ": " + o.name;
        return takeInt(value, where.constData(), o.field, err) ? OptionRead::Taken
                                                               : OptionRead::Bad;
    }
    return OptionRead::NotOne;
}

QJsonObject pageData(const Args &args)
{
    return {{QStringLiteral("offset"), args.offset}, {QStringLiteral("limit"), args.limit}};
}
