/*
 * Turns the argument list into a SimOptions and a verdict: run, print the help, or stop with an
 * error text. parseSimOptions walks the arguments and hands each to takeOne, which matches it
 * against the known names, checks the value, stores it in its field and moves the index on.
 * Parsing ends at the first error, whose text collects in the result's message, and main prints
 * that as it stands. Fields of options not given keep the initial values from SimOptions, and an
 * option given twice keeps its last value.
 */
#include "options.h"

#include "cmdline.h"
#include "numbers.h"

// The defaults named here are written by hand and must follow the initial values in SimOptions.
// The header's extern declaration gives this const array external linkage; without it, the name
// would be local to its source file.
const char kSimUsage[] =
    "Usage: darv-sim [options]\n"
    "A local stand-in for the Vorlen station server, for learning, scripting and\n"
    "benchmarking darv-tool. Everything it holds lives in memory for the run.\n"
    "\n"
    "Options:\n"
    "  --port N         port to listen on (default 2102; 0 picks a free one).\n"
    "                   The first line of output is always \"listening on PORT\".\n"
    "  --listen ADDR    address to listen on (default 127.0.0.1)\n"
    "  --traffic N      generated on-air messages a minute (default 6; 0: none)\n"
    "  --seed S         make the generated traffic repeat from run to run\n"
    "  --speed F        transmit F times faster than real air time (default 1)\n"
    "  --flood N        greet each client, push N decoded messages as fast as it\n"
    "                   reads them, then close (for throughput benchmarks)\n"
    "  --flood-unique   with --flood: each round of its messages heard a second\n"
    "                   after the last, so that no message comes twice\n"
    "  --flood-rate N   with --flood: push N messages a second instead, paced\n"
    "                   from the first (for comparisons at one same rate)\n"
    "  --max-clients N  clients connected at a time (default 1024); a new one\n"
    "                   takes the place of the client idle the longest\n"
    "  --max-handshakes N\n"
    "                   connections in their handshake at a time (default 256);\n"
    "                   one that waits drops the one in its handshake the longest\n"
    "  --idle-timeout S close a connection that has sent nothing, not even the\n"
    "                   answer to a ping, for S seconds (default 60; 0: never)\n"
    "  --handshake-timeout S\n"
    "                   drop a connection whose WebSocket handshake has not\n"
    "                   finished after S seconds (default 10)\n"
    "  --output-budget MIB\n"
    "                   unsent output held for all clients together (default\n"
    "                   256); past it the clients holding the most are closed\n"
    "  --tls-cert FILE  serve wss:// with this PEM certificate ...\n"
    "  --tls-key FILE   ... and its PEM private key\n"
    "  --basic-auth-file FILE\n"
    "                   ask for HTTP basic authentication with the user:password\n"
    "                   in FILE (not readable by group or others)\n"
    "  --verbose        log connections and requests on standard error\n"
    "  -h, --help       show this help\n"
    "\n"
    "Ctrl-C or SIGTERM stops it.\n";

namespace {

// Returns false in every case, so that a check can end in "|| rangeError(...)" and both report and
// fail in one expression.
bool rangeError(const char *option, const char *range, QByteArray *err)
{
    *err += "darv-sim: " + QByteArray(option) + ": must be " + range + "\n";
    return false;
}

// Bounds are inclusive. `range` is only the wording for the error and is not derived from `lo` and
// `hi`, so a changed bound needs its text changed too.
bool takeIntIn(const QByteArray &value, const char *option, int lo, int hi, const char *range,
               int *out, QByteArray *err)
{
    const QByteArray where = "darv-sim: " + QByteArray(option);
    if (!takeInt(value, where.constData(), out, err))
        return false;
    // The value is already in *out when its range is checked: "--port 70000" leaves 70000 in the
    // field and returns false. The options are thus usable only when parsing succeeded.
    return (*out >= lo && *out <= hi) || rangeError(option, range, err);
}

// The options whose value names a file, which may not be empty.
struct FileOption {
    const char *name;
    // A pointer to member, so one loop can fill whichever field belongs to the name.
    QString SimOptions::*path;
};
const FileOption kFileOptions[] = {
    {"--tls-cert", &SimOptions::tlsCert},
    {"--tls-key", &SimOptions::tlsKey},
    {"--basic-auth-file", &SimOptions::basicAuthFile},
};

// One option at argv[i]; moves i past it.
bool takeOne(const QList<QByteArray> &argv, int &i, SimOptions *o, QByteArray *err)
{
    QByteArray v;
    if (takeOption(argv, i, "--port", &v))
        return takeIntIn(v, "--port", 0, 65535, "0-65535", &o->port, err);
    if (takeOption(argv, i, "--traffic", &v))
        return takeIntIn(v, "--traffic", 0, 60000, "0-60000", &o->trafficPerMinute, err);
    // 0 is a valid count and differs from the initial -1, which means no flood at all. The upper
    // bound is the largest int, so only negative numbers fall outside the range.
    if (takeOption(argv, i, "--flood", &v))
        return takeIntIn(v, "--flood", 0, 2147483647, "0 or more", &o->flood, err);
    // Starts at 1 because 0 in the field stands for an unpaced flood.
    if (takeOption(argv, i, "--flood-rate", &v))
        return takeIntIn(v, "--flood-rate", 1, 10000000, "1-10000000", &o->floodRate, err);
    if (takeOption(argv, i, "--max-clients", &v))
        return takeIntIn(v, "--max-clients", 1, 1000000, "1-1000000", &o->maxClients, err);
    if (takeOption(argv, i, "--max-handshakes", &v))
        return takeIntIn(v, "--max-handshakes", 1, 1000000, "1-1000000", &o->maxHandshakes, err);
    if (takeOption(argv, i, "--idle-timeout", &v))
        return takeIntIn(v, "--idle-timeout", 0, 86400, "0-86400", &o->idleSeconds, err);
    for (const FileOption &f : kFileOptions) {
        if (!takeOption(argv, i, f.name, &v))
            continue;
        // Only the name is stored here; main later passes it to loadSimAccess, which reads the
        // file.
        o->*f.path = QString::fromLocal8Bit(v);
        if (v.isEmpty())
            *err += "darv-sim: " + QByteArray(f.name) + ": needs a file name\n";
        return !v.isEmpty();
    }
    if (takeOption(argv, i, "--output-budget", &v))
        return takeIntIn(v, "--output-budget", 1, 65536, "1-65536", &o->outputBudgetMiB, err);
    if (takeOption(argv, i, "--handshake-timeout", &v))
        return takeIntIn(v, "--handshake-timeout", 1, 3600, "1-3600", &o->handshakeSeconds, err);
    if (takeOption(argv, i, "--seed", &v)) {
        int seed = 0;
        // Needed because a seed of 0 equals the field's initial value: without the flag, main
        // would replace it with the clock.
        o->seedGiven = true;
        if (!takeInt(v, "darv-sim: --seed", &seed, err))
            return false;
        // Widened with its sign first, so negative seeds are accepted and stay distinct: -1
        // becomes 2^64 - 1.
        o->seed = std::uint64_t(std::int64_t(seed));
        return true;
    }
    if (takeOption(argv, i, "--speed", &v)) {
        if (!takeDouble(v, "darv-sim: --speed", &o->speed, err))
            return false;
        // Written as what is allowed rather than what is refused, so a NaN would fail both
        // comparisons and be rejected.
        return (o->speed >= 0.01 && o->speed <= 10000) || rangeError("--speed", "0.01-10000", err);
    }
    if (takeOption(argv, i, "--listen", &v)) {
        // Takes numeric addresses only; a host name such as "localhost" is refused.
        if (!o->listen.setAddress(QString::fromUtf8(v))) {
            *err += "darv-sim: --listen: not an IP address: '" + v + "'\n";
            return false;
        }
        return true;
    }
    if (argv[i] == "--verbose") {
        o->verbose = true;
        // A flag has no value and does not go through takeOption, so the index is moved by hand;
        // otherwise the caller's loop would see the same argument for ever.
        ++i;
        return true;
    }
    if (argv[i] == "--flood-unique") {
        o->floodUnique = true;
        ++i;
        return true;
    }
    // Reached when nothing above took the argument. A name known here must have lacked its value,
    // for instance "--port" at the end of the line. Each new option with a value belongs in this
    // list too, or it would be reported as unknown.
    const bool valued = argv[i] == "--port" || argv[i] == "--traffic" || argv[i] == "--flood"
                     || argv[i] == "--flood-rate" || argv[i] == "--seed" || argv[i] == "--speed"
                     || argv[i] == "--listen" || argv[i] == "--max-clients"
                     || argv[i] == "--max-handshakes" || argv[i] == "--idle-timeout"
                     || argv[i] == "--handshake-timeout" || argv[i] == "--output-budget"
                     || argv[i] == "--tls-cert" || argv[i] == "--tls-key"
                     || argv[i] == "--basic-auth-file";
    if (valued)
        *err += "darv-sim: " + argv[i] + " needs a value\n";
    else
        *err += "darv-sim: unknown option: " + argv[i] + " (see darv-sim --help)\n";
    return false;
}

}   // namespace

SimParse parseSimOptions(const QList<QByteArray> &argv, SimOptions *opts)
{
    SimParse r;
    // Starts after the program name. The loop has no increment of its own, since takeOne moves `i`
    // by as many arguments as it used.
    for (int i = 1; i < argv.size();) {
        // Help counts from its place in the line: an error in an earlier option is reported
        // instead, and whatever follows is not looked at.
        if (argv[i] == "--help" || argv[i] == "-h") {
            r.outcome = SimParse::Help;
            r.message = kSimUsage;
            return r;
        }
        if (!takeOne(argv, i, opts, &r.message)) {
            r.outcome = SimParse::Error;
            return r;
        }
    }
    // Checked after the loop so that the two options may come in either order. "--flood 0" counts
    // as given, as only the initial -1 is below zero.
    if (opts->floodRate > 0 && opts->flood < 0) {
        r.outcome = SimParse::Error;
        r.message = "darv-sim: --flood-rate needs --flood\n";
    }
    return r;
}
