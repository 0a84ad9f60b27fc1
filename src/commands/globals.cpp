/*
 * Keeps the global options as one table whose rows pair an option's help with a small reader, and
 * answers questions about a word from that same table. A reader stores its value in Args and
 * returns true, or appends its reason to *err and returns false. Word matching and the help list
 * both walk the rows in order, so a new row reaches them without further edits.
 */
#include "commands/globals.h"

#include "numbers.h"

namespace {

// The longest --timeout: a day.
constexpr double kMaxTimeoutSeconds = 24 * 60 * 60;

bool readHost(const QByteArray &value, Args &args, QByteArray *)
{
    args.host = word(value);
    args.hostGiven = true;
    return true;
}

bool readPort(const QByteArray &value, Args &args, QByteArray *err)
{
    // Set before the number is read, so it records that the option was given even when takeInt
    // refuses the value.
    args.portGiven = true;
    return takeInt(value, "darv-tool: --port", &args.port, err);
}

bool readStation(const QByteArray &value, Args &args, QByteArray *err)
{
    if (value.isEmpty()) {
        *err += "darv-tool: --station needs a station name\n";
        return false;
    }
    args.station = word(value);
    return true;
}

bool readUrl(const QByteArray &value, Args &args, QByteArray *err)
{
    if (value.isEmpty()) {
        *err += "darv-tool: --url needs a ws:// or wss:// URL\n";
        return false;
    }
    args.url = word(value);
    return true;
}

bool readCaCert(const QByteArray &value, Args &args, QByteArray *err)
{
    if (value.isEmpty()) {
        *err += "darv-tool: --cacert needs a file\n";
        return false;
    }
    args.caCert = word(value);
    return true;
}

bool readInsecure(const QByteArray &, Args &args, QByteArray *)
{
    args.insecure = true;
    return true;
}

bool readJson(const QByteArray &, Args &args, QByteArray *)
{
    args.json = true;
    return true;
}

bool readTimeout(const QByteArray &value, Args &args, QByteArray *err)
{
    args.timeoutGiven = true;
    return takeSeconds(value, "darv-tool: --timeout", kMaxTimeoutSeconds, &args.timeoutSeconds,
                       err);
}

bool readRetry(const QByteArray &value, Args &args, QByteArray *err)
{
    // takeInt stores into args.retry before the range check, so a refused --retry 0 leaves 0
    // there; after false the field must not be used.
    if (!takeInt(value, "darv-tool: --retry", &args.retry, err))
        return false;
    if (args.retry < 1) {
        *err += "darv-tool: --retry: must be 1 or more: '" + value + "'\n";
        return false;
    }
    return true;
}

}   // namespace

const std::initializer_list<GlobalOption> &globalOptions()
{
    // Made on the first call and kept for the rest of the run, so the rows do not depend on the
    // order in which source files set up their statics, and the returned reference stays valid.
    static const std::initializer_list<GlobalOption> kGlobalOptions = {
        {{"--host", "HOST", "Vorlen host (default: localhost)"}, readHost},
        {{"--port", "PORT", "WebSocket port (default: 2102)"}, readPort},
        {{"--json", nullptr, "Print replies and events as JSON, one object a line"}, readJson},
        {{"--timeout", "SECONDS", "Time limit for the greeting and the reply (default: 10)"},
         readTimeout},
        {{"--retry", "N", "Try to connect up to N more times, 1, 2, 4 ... s apart"}, readRetry},
        {{"--station", "NAME", "Talk to the station profile NAME (darv-tool stations)"},
         readStation},
        {{"--url", "URL", "Talk to the station at this ws:// or wss:// URL"}, readUrl},
        {{"--cacert", "FILE", "wss://: trust the certificates in FILE"}, readCaCert},
        {{"--insecure", nullptr, "wss://: do not check the station's certificate"}, readInsecure},
    };
    return kGlobalOptions;
}

const char *globalOptionWord(const QByteArray &w)
{
    for (const GlobalOption &o : globalOptions()) {
        const char *name = o.help.name;
        const qsizetype len = qsizetype(qstrlen(name));
        // The prefix alone would take --portable for --port: at index 6 it has 'a', neither the
        // end nor '='. The length test comes first so that w[len] is not read at the end of the
        // word.
        if (w.startsWith(name) && (w.size() == len || w[len] == '='))
            return name;
    }
    return nullptr;
}

QList<HelpOption> globalOptionHelp()
{
    QList<HelpOption> options;
    for (const GlobalOption &o : globalOptions())
        options.append(o.help);
    return options;
}

bool stopsAtGlobalOption(const ArgList &argv, int k, int *end)
{
    // k must be a valid index; *end is written only when the answer is true.
    if (!globalOptionWord(argv[k]))
        return false;
    *end = k;
    return true;
}
