// darv-tool history: read-only queries of the station history, and the
// import of stream --json / monitor --json files into it. A local family:
// it contacts no station. Every filter is read, and a bad one refused,
// before the database is opened.
//   history heard  [FILTERS] [--sort last|count|best|far] [--limit N]
//   history call CALL [--since D | --from T --to T] [--band B] [--receiver R] [--limit N]
//   history hours  [FILTERS]
//   history export --adif|--csv|--json [--best] [FILTERS]
//   history import [--receiver R] [--grid LOC] [--dial KHZ] FILE...
//   history stats
//   history call CALL --plot [...]: SNR over time under the table
//   history map    [FILTERS] [--square FIELD] [--locator LOC]
//   history report --html FILE|- [--svg DIR] [FILTERS] [--locator LOC]
// FILTERS: [--since DURATION | --from T] [--to T] [--band B] [--call PATTERN]
//          [--grid PREFIX] [--receiver R]; all take --db DB and --json.

#include "history/command.h"

#include "bandplan.h"
#include "cli/stations.h"
#include "commands/families.h"
#include "events/heard_table.h"
#include "history/draw.h"
#include "history/row.h"
#include "history/store.h"
#include "locator.h"
#include "numbers.h"
#include "output.h"
#include "version.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <sys/ioctl.h>
#include <unistd.h>

namespace history {

namespace {

// Typed qint64 so that the products built on it are taken in 64 bits: 200 years in milliseconds is
// about 6.3e12, far past what a 32-bit int holds.
constexpr qint64 kHourMs = 3600 * 1000;

// The words parseHistory accepts. A name added here also needs its case in allowedFor and in
// runHistory: without them it takes no options beyond --db and --json, and runs as stats.
const char *const kSubcommands[] = {"heard",  "call",  "hours", "export",
                                    "import", "stats", "map",   "report"};

// What the words allow, by subcommand.
enum Allow : unsigned {
    // One bit each, so that allowedFor can join them with | and parseHistory can test them with &.
    // A new value must be the next power of two.
    kTime = 1,
    kBandReceiver = 2,
    kCallGrid = 4,
    kLimit = 8,
    kSort = 16,
    kExport = 32,
    kImport = 64,
    kPlot = 128,
    kMap = 256,
    kReport = 512,
};

// Gives the option groups of a subcommand as a set of bits. The filter --grid (kCallGrid) and the
// import --grid (kImport) are read differently, as are the two --receiver options, so no
// subcommand has both kImport and one of the filter groups.
unsigned allowedFor(const QString &sub)
{
    if (sub == QLatin1String("heard"))
        return kTime | kBandReceiver | kCallGrid | kLimit | kSort;
    // No kCallGrid here: the call is a bare word of its own, which runCall puts in the place of
    // the call pattern.
    if (sub == QLatin1String("call"))
        return kTime | kBandReceiver | kLimit | kPlot;
    if (sub == QLatin1String("hours"))
        return kTime | kBandReceiver | kCallGrid;
    if (sub == QLatin1String("export"))
        return kTime | kBandReceiver | kCallGrid | kExport;
    if (sub == QLatin1String("import"))
        return kImport;
    if (sub == QLatin1String("map"))
        return kTime | kBandReceiver | kCallGrid | kMap;
    if (sub == QLatin1String("report"))
        return kTime | kBandReceiver | kCallGrid | kReport;
    return 0;   // stats
}

}   // namespace

// A whole number and one unit letter, in milliseconds: "90m" gives n = 90 and scale = 60000, so
// 5400000. Signs, blanks, fractions and combined forms such as "1h30m" are refused, since
// everything before the last character must be a digit.
std::optional<qint64> parseDurationMs(const QString &text)
{
    // The shortest duration is one digit and its unit, so a lone "h" or "7" stops here, and
    // text.back() below has a character to read.
    if (text.size() < 2)
        return std::nullopt;
    const QChar unit = text.back();
    qint64 scale = 0;
    switch (unit.unicode()) {
    case 's':
        scale = 1000;
        break;
    case 'm':
        scale = 60 * 1000;
        break;
    case 'h':
        scale = kHourMs;
        break;
    case 'd':
        scale = 24 * kHourMs;
        break;
    case 'w':
        scale = 7 * 24 * kHourMs;
        break;
    default:
        return std::nullopt;
    }
    qint64 n = 0;
    for (const QChar c : QStringView(text).chopped(1)) {
        // Compared with the ASCII digits rather than through QChar::isDigit, which also accepts
        // the digits of other scripts, for which the subtraction below would give a wrong value.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + (c.unicode() - u'0');
        // Tested after every digit, so n stays near 1e9 at most however long the text is. Past the
        // loop n is at most 1e8, and times a week's 604800000 ms that is about 6e16, well inside
        // 64 bits.
        if (n > 100000000)
            return std::nullopt;
    }
    // Zero is refused, as it would make --since an empty stretch of time. The upper limit is 73000
    // days: "73000d" passes, "73001d" does not, and in weeks "10428w" (72996 days) is the last
    // that does.
    if (n == 0 || n * scale > qint64(200) * 365 * 24 * kHourMs)
        return std::nullopt;
    return n * scale;
}

std::optional<qint64> parseTimeMs(const QString &text)
{
    QString t = text;
    // A date alone is its midnight, UTC.
    if (t.size() == 10 && t[4] == u'-' && t[7] == u'-')
        t += QLatin1String("T00:00:00Z");
    // The value handed to heardAtMs as its fallback. Getting it back is taken to mean that the
    // text is not a time; the smallest qint64 lies so far from any real date that the two cannot
    // be mixed up.
    constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    // The text is wrapped in an object under "utc_iso" so that times typed on the command line go
    // through the same reader as the times of received messages.
    const qint64 ms = heard::heardAtMs(QJsonObject{{QStringLiteral("utc_iso"), t}}, kNone);
    if (ms == kNone)
        return std::nullopt;
    return ms;
}

bool isGridPrefix(const QString &text)
{
    // At most the eight characters of a full locator. An odd length is accepted, because this is
    // the start of a locator and not a whole one: "FN4" is as good as "FN42".
    if (text.isEmpty() || text.size() > 8)
        return false;
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].toUpper().unicode();
        // Characters are judged by pairs: 0 and 1 are letters A-R, 2 and 3 digits, 4 and 5 letters
        // A-X, 6 and 7 digits. In "FN42ab" the "a" is at i = 4, pair 2, so up to X is allowed; as
        // the first character an "X" is refused.
        const int pair = i / 2;
        const bool ok = pair == 0 ? (c >= u'A' && c <= u'R')
                      : pair == 2 ? (c >= u'A' && c <= u'X')
                                  : (c >= u'0' && c <= u'9');
        if (!ok)
            return false;
    }
    return true;
}

// Reads --db at argv[i]. NotOne means the word is another option and the caller goes on trying;
// Bad means that *err has the reason; Taken means that args.db and args.dbGiven are set.
OptionRead takeDbOption(const ArgList &argv, int &i, const char *where, Args &args, QByteArray *err)
{
    QByteArray value;
    if (!takeOption(argv, i, "--db", &value))
        return OptionRead::NotOne;
    if (value.isEmpty()) {
        // Not the default history: an unset variable in `--db "$DB"` would
        // write elsewhere than meant.
        *err += QByteArray(where)
              + ": --db needs a database: a file, or "
                "postgresql://[USER@]HOST[:PORT]/DBNAME\n";
        return OptionRead::Bad;
    }
    // Parsed only to refuse a bad value while the command line is read. The result is dropped and
    // the text kept in args; runDbSpec parses it again when the command runs.
    DbSpec target;
    QByteArray why;
    if (!parseDbSpec(word(value), &target, &why)) {
        *err += QByteArray(where) + ": --db: " + why + '\n';
        return OptionRead::Bad;
    }
    args.db = word(value);
    args.dbGiven = true;
    return OptionRead::Taken;
}

// Settles which database the run uses. resolveDb picks the text and any password from what args
// and the profiles give, testing it with the check passed in; then the text is parsed into
// *target. On false, *err holds the reason.
bool runDbSpec(const Args &args, DbSpec *target, QByteArray *err)
{
    QString db;
    QByteArray password;
    // Only the verdict and the reason are wanted here, so the parsed form goes into a local that
    // is dropped.
    const auto check = [](const QString &value, QByteArray *why) {
        DbSpec s;
        return parseDbSpec(value, &s, why);
    };
    if (!resolveDb(args, check, &db, &password, err))
        return false;
    QByteArray why;
    parseDbSpec(db, target, &why);   // checked: --db by its reader, a profile's by resolveDb
    // Set after the parse, which fills *target, so that the password from resolveDb is the one
    // that stays.
    target->password = password;
    return true;
}

// The name receptions are filed under: a station's configured name when one applies, else its
// address as HOST:PORT. The name is looked for in --station's value, then the environment's, then
// the configuration's default; the first that is not empty is the only one tried.
QString receiverName(const Args &args, const QString &envStation, const StationConfig &cfg)
{
    QString name = args.station;
    if (name.isEmpty())
        name = envStation;
    if (name.isEmpty())
        name = cfg.defaultName;
    // An address given on the command line wins over any name: the station then reached need not
    // be the one the configuration knows by that name.
    const bool addressGiven = args.hostGiven || args.portGiven || !args.url.isEmpty();
    if (!name.isEmpty() && !addressGiven && cfg.find(name))
        return name;
    if (!args.url.isEmpty()) {
        const QUrl url(args.url);
        return url.host() + u':'
             + QString::number(url.port(url.scheme() == QLatin1String("wss") ? 443 : 80));
    }
    return QString::fromUtf8(hostPortText(args.host, args.port)).mid(5);   // after "ws://"
}

namespace {

// Reads the words after "history" into args. The subcommand comes first and decides which options
// are known; the checks that need several options together wait until all words are read, so that
// their order on the command line does not matter. On false, *err has one line for the user.
bool parseHistory(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    HistoryArgs &h = args.history;
    // Starts from the defaults, so that nothing of an earlier parse into the same Args remains.
    h = HistoryArgs();
    if (pos >= argv.size() || argv[pos].startsWith('-')) {
        *err += "history: expected one of heard, call, hours, export, import, stats, map, report\n";
        return false;
    }
    const QString sub = word(argv[pos]);
    if (std::none_of(std::begin(kSubcommands), std::end(kSubcommands),
                     [&](const char *s) { return sub == QLatin1String(s); })) {
        *err += "history: unknown subcommand: " + argv[pos]
              + " (heard, call, hours, export, import, stats, map or report)\n";
        return false;
    }
    args.subcommand = sub;
    const unsigned allow = allowedFor(sub);
    const QByteArray where = "history " + sub.toUtf8();
    bool sinceGiven = false;
    bool fromGiven = false;
    // Read once, before the options, so that every --since on the line counts back from the same
    // moment.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Adds the message for a refused value, quoting it, and returns Bad, so that each reader below
    // can refuse in one return statement.
    auto bad = [&](const char *option, const char *what, const QByteArray &value) {
        *err += where + ": " + option + ": " + what + ": '" + value + "'\n";
        return OptionRead::Bad;
    };
    int i = pos + 1;
    // Called with the index of the next word. Each branch either takes its words, moving `at` past
    // them, or leaves `at` alone for the branches below; NotOne at the end means that no branch
    // knew the word.
    const bool ok = parseOptions(argv, i, where.constData(), end, err, [&](int &at) {
        QByteArray v;
        const OptionRead db = takeDbOption(argv, at, where.constData(), args, err);
        if (db != OptionRead::NotOne)
            return db;
        if (takeFlag(argv, at, "--json")) {
            // For export, --json is one of three formats, and the last one given decides: "--json
            // --csv" writes CSV, since runExport looks only at h.format.
            if (allow & kExport)
                h.format = QStringLiteral("json");
            args.json = true;
            return OptionRead::Taken;
        }
        if (allow & kTime) {
            if (takeOption(argv, at, "--since", &v)) {
                const std::optional<qint64> d = parseDurationMs(word(v));
                if (!d)
                    return bad("--since", "not a duration (such as 90m, 24h, 7d)", v);
                // Stored as a point in time, the same field --from sets, so the filter and the
                // queries know nothing of durations.
                h.fromMs = now - *d;
                sinceGiven = true;
                return OptionRead::Taken;
            }
            for (const char *name : {"--from", "--to"}) {
                if (!takeOption(argv, at, name, &v))
                    continue;
                const std::optional<qint64> t = parseTimeMs(word(v));
                if (!t)
                    return bad(name, "not an ISO 8601 time (such as 2026-12-21T18:00Z)", v);
                // The third character tells the two names apart: 'f' for "--from", 't' for "--to".
                if (name[2] == 'f') {
                    h.fromMs = *t;
                    fromGiven = true;
                } else {
                    h.toMs = *t;
                }
                return OptionRead::Taken;
            }
        }
        if (allow & kBandReceiver) {
            if (takeOption(argv, at, "--band", &v)) {
                const bandplan::Band *b = bandplan::bandNamed(word(v));
                if (!b)
                    return bad("--band",
                               "not a band (160m 80m 60m 40m 30m 20m 17m 15m 12m 10m 6m"
                               " 4m 2m 1.25m 70cm)",
                               v);
                // The plan's own spelling is stored, not the user's, so that it compares equal to
                // the band names the plan gives.
                h.band = QLatin1String(b->name);
                return OptionRead::Taken;
            }
            if (takeOption(argv, at, "--receiver", &v)) {
                if (v.isEmpty())
                    return bad("--receiver", "an empty name", v);
                h.receiver = word(v);
                return OptionRead::Taken;
            }
        }
        if (allow & kCallGrid) {
            if (takeOption(argv, at, "--call", &v)) {
                if (v.isEmpty() || v.startsWith('-'))
                    return bad("--call", "not a call pattern", v);
                h.callPattern = word(v);
                return OptionRead::Taken;
            }
            if (takeOption(argv, at, "--grid", &v)) {
                if (!isGridPrefix(word(v)))
                    return bad("--grid", "not the start of a locator (such as FN, FN4, FN42ab)", v);
                h.gridPrefix = word(v);
                return OptionRead::Taken;
            }
        }
        if ((allow & kLimit) && takeOption(argv, at, "--limit", &v)) {
            if (!takeInt(v, (where + ": --limit").constData(), &h.limit, err))
                return OptionRead::Bad;
            // A negative number is refused because runHeard and runCall read a negative limit as
            // "no limit". Zero is allowed and shows no rows.
            if (h.limit < 0)
                return bad("--limit", "not a number of rows", v);
            return OptionRead::Taken;
        }
        if ((allow & kSort) && takeOption(argv, at, "--sort", &v)) {
            static const char *const sorts[] = {"last", "count", "best", "far"};
            if (std::none_of(std::begin(sorts), std::end(sorts),
                             [&](const char *s) { return v == s; }))
                return bad("--sort", "not one of last, count, best, far", v);
            h.sort = word(v);
            return OptionRead::Taken;
        }
        if (allow & kExport) {
            for (const char *f : {"--adif", "--csv"}) {
                if (takeFlag(argv, at, f)) {
                    // Skips the two dashes: "--adif" is stored as "adif", the word runExport
                    // compares with.
                    h.format = QLatin1String(f + 2);
                    return OptionRead::Taken;
                }
            }
            if (takeFlag(argv, at, "--best")) {
                h.best = true;
                return OptionRead::Taken;
            }
        }
        if (allow & kImport) {
            if (takeOption(argv, at, "--receiver", &v)) {
                if (v.isEmpty())
                    return bad("--receiver", "an empty name", v);
                // Not a filter: the name the imported rows are recorded under, in place of the one
                // receiverName would find.
                h.importReceiver = word(v);
                return OptionRead::Taken;
            }
            if (takeOption(argv, at, "--grid", &v)) {
                // A whole locator is needed here, unlike the prefix the filter takes, because it
                // is recorded as the receiver's own place.
                if (!locator::isValid(word(v)))
                    return bad("--grid",
                               "not a locator (4, 6 or 8 characters, as FN42, FN42ab"
                               " or FN42ab12)",
                               v);
                h.importGrid = word(v);
                return OptionRead::Taken;
            }
            if (takeOption(argv, at, "--dial", &v)) {
                double khz = 0;
                if (!takeWholeDouble(v, (where + ": --dial").constData(), "a frequency in kHz",
                                     &khz, err))
                    return OptionRead::Bad;
                // Written as a negation so that NaN, for which every comparison is false, is
                // refused along with zero and negative numbers.
                if (!(khz > 0))
                    return bad("--dial", "not a frequency in kHz", v);
                h.dialKhz = khz;
                return OptionRead::Taken;
            }
            // Any other word is a file name. A lone "-" starts with a dash too but means standard
            // input, so it is let through by name.
            if (!argv[at].startsWith('-') || argv[at] == "-") {
                h.files << word(argv[at]);
                ++at;
                return OptionRead::Taken;
            }
        }
        if ((allow & kPlot) && takeFlag(argv, at, "--plot")) {
            h.plot = true;
            return OptionRead::Taken;
        }
        if ((allow & kMap) && takeOption(argv, at, "--square", &v)) {
            if (!draw::isField(word(v)))
                return bad("--square", "not a field (two letters A-R, such as JO)", v);
            h.square = word(v).toUpper();
            return OptionRead::Taken;
        }
        if ((allow & (kMap | kReport)) && takeOption(argv, at, "--locator", &v)) {
            if (!locator::isValid(word(v)))
                return bad("--locator",
                           "not a locator (4, 6 or 8 characters, as FN42, FN42ab"
                           " or FN42ab12)",
                           v);
            h.locator = heard::normalizedGrid(word(v));
            return OptionRead::Taken;
        }
        if (allow & kReport) {
            if (takeOption(argv, at, "--html", &v)) {
                if (v.isEmpty())
                    return bad("--html", "an empty file name", v);
                h.html = word(v);
                return OptionRead::Taken;
            }
            if (takeOption(argv, at, "--svg", &v)) {
                if (v.isEmpty())
                    return bad("--svg", "an empty folder name", v);
                h.svgDir = word(v);
                return OptionRead::Taken;
            }
        }
        // Reached only when no option took the word, so the value after an option is not mistaken
        // for the call. Only the first bare word is the call; a second one falls through to
        // NotOne.
        if (sub == QLatin1String("call") && h.call.isEmpty() && !argv[at].startsWith('-')) {
            h.call = word(argv[at]);
            ++at;
            return OptionRead::Taken;
        }
        return OptionRead::NotOne;
    });
    if (!ok)
        return false;
    // Both write h.fromMs, so the later of the two would silently win; the flags exist to notice
    // this.
    if (sinceGiven && fromGiven) {
        *err += where + ": --since and --from do not go together\n";
        return false;
    }
    // An end equal to the start is refused as well, as a span with no length. The message names
    // the option that set the start, since --since has become a plain time by now.
    if (h.fromMs && h.toMs && *h.toMs <= *h.fromMs) {
        *err += where + ": --to must come after " + (sinceGiven ? "--since" : "--from") + "\n";
        return false;
    }
    if (sub == QLatin1String("call") && h.call.isEmpty()) {
        *err += where + ": which call? history call CALL\n";
        return false;
    }
    if (sub == QLatin1String("export") && h.format.isEmpty()) {
        *err += where + ": which format? --adif, --csv or --json\n";
        return false;
    }
    // For call, --json prints the receptions themselves and returns before the chart would be
    // drawn, so asking for both is refused rather than half obeyed.
    if (h.plot && args.json) {
        *err += where + ": --plot: a picture has no JSON form (--json prints the receptions)\n";
        return false;
    }
    // Either output is enough: with --svg alone runReport writes the pictures and no page.
    if (sub == QLatin1String("report") && h.html.isEmpty() && h.svgDir.isEmpty()) {
        *err += where + ": where to? --html FILE (or --svg DIR)\n";
        return false;
    }
    if (sub == QLatin1String("report") && args.json) {
        *err += where + ": --json: the report is a page (--html) and pictures (--svg)\n";
        return false;
    }
    if (sub == QLatin1String("import") && h.files.isEmpty()) {
        *err += where + ": which files? history import FILE...\n";
        return false;
    }
    return true;
}

// --- output ---------------------------------------------------------------

// Standard output in pieces of at most this much: an export of millions of
// rows is never held whole.
constexpr int kFlushBytes = 1 << 16;

// Standard output with a buffer. The run functions append to buf, call maybeFlush between rows and
// end with flush, whose result decides the exit status. A failed write is remembered, so callers
// may ignore the result of maybeFlush and still learn of it at the end.
class Sink {
public:
    Sink() : terminal(stdoutIsTerminal()) {}
    QByteArray buf;
    bool failed = false;
    const bool terminal;

    bool flush()
    {
        // After one failure nothing more is written, so the output ends where the error struck and
        // does not go on with a gap in it.
        if (failed)
            return false;
        if (!buf.isEmpty() && !writeAll(stdout, buf))
            failed = true;
        buf.clear();
        return !failed;
    }
    // True while there is nothing to worry about: below 64 KiB it does not write at all, above it
    // the answer is that of flush. False therefore means a failed write, which is how runExport
    // stops the reading.
    bool maybeFlush() { return buf.size() < kFlushBytes || flush(); }
    void json(const QJsonObject &o)
    {
        const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
        // On a terminal, characters that could act on it are escaped. In a pipe or a file the
        // bytes stay exactly the JSON, one object to a line, since the compact form has no line
        // breaks of its own.
        buf += terminal ? terminalSafe(QString::fromUtf8(line)) : line;
        buf += '\n';
    }
};

// A received text as one field of a table line: its controls, tabs and
// line breaks escaped, whatever it holds.
QByteArray field(const QString &text)
{
    return escapeText(text, kEscapeC0 | kEscapeTab | kEscapeC1 | kEscapeBidi);
}

QString iso(qint64 ms)
{
    return QString::fromLatin1(heard::isoUtc(ms));
}

// A value that is not known becomes null and its key stays, so each object of a kind has the same
// keys and a reader need not test for them.
QJsonValue orNull(const std::optional<double> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonValue orNull(const std::optional<int> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonValue orNull(const QString &v)
{
    return v.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(v);
}

QByteArray numberOr(const std::optional<double> &v, int decimals, const char *none = "-")
{
    return v ? QByteArray::number(*v, 'f', decimals) : QByteArray(none);
}

QByteArray signedSnr(const std::optional<int> &v)
{
    if (!v)
        return "-";
    // Zero gets a plus sign as well: 0 is "+0", 7 is "+7", and -12 already carries its own sign.
    return (*v >= 0 ? "+" : "") + QByteArray::number(*v);
}

// Lines of columns, each padded to its widest cell (by bytes of UTF-8 in
// the table's ASCII columns; the last column is not padded).
void writeTable(Sink &s, const std::vector<std::vector<QByteArray>> &rows)
{
    if (rows.empty())
        return;
    // Sized by the first row, which is the heading, so no later row may have more cells than it.
    // The last width stays 0, as that column is not padded.
    std::vector<int> widths(rows.front().size(), 0);
    for (const auto &r : rows)
        for (std::size_t c = 0; c + 1 < r.size(); ++c)
            widths[c] = std::max(widths[c], int(QString::fromUtf8(r[c]).size()));
    for (const auto &r : rows) {
        for (std::size_t c = 0; c < r.size(); ++c) {
            s.buf += r[c];
            // Two blanks part the columns: with a widest cell of 6, a cell of 4 is followed by 6 -
            // 4 + 2 = 4 blanks. The lengths are those of the decoded text, so an accented letter
            // counts once although it takes two bytes.
            if (c + 1 < r.size())
                s.buf += QByteArray(widths[c] - int(QString::fromUtf8(r[c]).size()) + 2, ' ');
        }
        s.buf += '\n';
        s.maybeFlush();
    }
}

QJsonObject rowObject(const Row &r)
{
    QJsonObject o{{"receiver", r.receiver},
                  {"time", iso(r.utcMs)},
                  {"dial_khz", orNull(r.dialKhz)},
                  {"band", orNull(r.band)},
                  {"offset_hz", r.offsetHz},
                  {"rf_hz", orNull(r.rfHz)},
                  {"snr", orNull(r.snr)},
                  {"call", r.call},
                  {"to", orNull(r.to)},
                  {"submode", orNull(r.submode)},
                  {"grid", orNull(r.grid)},
                  {"my_grid", orNull(r.myGrid)},
                  {"km", orNull(r.km)},
                  {"bearing", orNull(r.bearing)},
                  {"text", r.text}};
    // The message as it was received, put in as an object and not as a string. Anything stored
    // that does not parse to an object gives null, and the rest of the row is printed all the
    // same.
    const QJsonDocument raw = QJsonDocument::fromJson(r.rawJson);
    o.insert("raw", raw.isObject() ? QJsonValue(raw.object()) : QJsonValue(QJsonValue::Null));
    return o;
}

// --- ADIF ---------------------------------------------------------------

// ADIF fields hold ASCII only (the byte count in a field's header must be
// what a reader sees): anything else is '?', as in the station's own export.
QByteArray ascii(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    // Goes by UTF-16 units: an accented letter becomes one '?', a character outside the basic
    // plane two. Line breaks and other controls are replaced too, so a text cannot spread over
    // several lines of the record.
    for (const QChar c : text)
        out += (c.unicode() >= 0x20 && c.unicode() < 0x7f) ? char(c.unicode()) : '?';
    return out;
}

void adifField(QByteArray &out, const char *name, const QByteArray &value)
{
    // A field without a value is left out entirely, which is why the callers pass empty texts
    // without testing them.
    if (value.isEmpty())
        return;
    // The length counts the value alone, not the blank after it: band 20m gives <BAND:3>20m and a
    // blank. It is right in bytes only because the value is ASCII by now.
    out += '<' + QByteArray(name) + ':' + QByteArray::number(value.size()) + '>' + value + ' ';
}

QByteArray adifRecord(const Row &r)
{
    QByteArray out;
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(r.utcMs, Qt::UTC);
    adifField(out, "SWL", "Y");
    adifField(out, "CALL", ascii(r.call));
    adifField(out, "QSO_DATE", t.toString(QStringLiteral("yyyyMMdd")).toLatin1());
    adifField(out, "TIME_ON", t.toString(QStringLiteral("HHmmss")).toLatin1());
    adifField(out, "BAND", r.band.toLatin1());
    // Hz to MHz with six decimals, which keeps single hertz: 14079500 becomes 14.079500.
    if (r.rfHz)
        adifField(out, "FREQ", QByteArray::number(*r.rfHz / 1e6, 'f', 6));
    adifField(out, "MODE", "MFSK");
    // A sign and at least two digits: 5 gives +05, -7 gives -07 and -12 stays -12. The width of 3
    // includes the sign.
    if (r.snr)
        adifField(out, "RST_RCVD", QString::asprintf("%+03d", *r.snr).toLatin1());
    adifField(out, "GRIDSQUARE", ascii(r.grid));
    adifField(out, "MY_GRIDSQUARE", ascii(r.myGrid));
    if (r.km)
        adifField(out, "DISTANCE", QByteArray::number(*r.km, 'f', 1));
    adifField(out, "APP_DARV_RECEIVER", ascii(r.receiver));
    adifField(out, "APP_DARV_TO", ascii(r.to));
    adifField(out, "APP_DARV_SUBMODE", ascii(r.submode));
    adifField(out, "APP_DARV_OFFSET_HZ", QByteArray::number(r.offsetHz, 'f', 0));
    if (r.dialKhz)
        adifField(out, "APP_DARV_DIAL_KHZ", QByteArray::number(*r.dialKhz, 'f', 3));
    if (r.bearing)
        adifField(out, "APP_DARV_BEARING", QByteArray::number(*r.bearing, 'f', 1));
    adifField(out, "APP_DARV_TEXT", ascii(r.text));
    return out + "<EOR>\n";
}

QByteArray adifHeader()
{
    // ADIF readers take a file that begins with anything but '<' as one with a header, so this
    // line of plain text has to stay in front of the first field.
    QByteArray out = "Station history exported by darv-tool\n";
    adifField(out, "ADIF_VER", "3.1.4");
    adifField(out, "PROGRAMID", "darv-tool");
    adifField(out, "PROGRAMVERSION", DARV_VERSION);
    adifField(out, "CREATED_TIMESTAMP",
              QDateTime::currentDateTimeUtc()
                  .toString(QStringLiteral("yyyyMMdd HHmmss"))
                  .toLatin1());
    return out + "<EOH>\n";
}

// --- CSV ----------------------------------------------------------------

QByteArray csvField(const QString &text)
{
    QByteArray v = text.toUtf8();
    // Only a text that would break the line apart is quoted; the others are written as they are.
    if (v.contains(',') || v.contains('"') || v.contains('\n') || v.contains('\r')) {
        // The quotes inside are doubled before the outer ones are put on; the other way round the
        // outer pair would be doubled too. For example a"b becomes "a""b".
        v.replace("\"", "\"\"");
        v = '"' + v + '"';
    }
    return v;
}

QByteArray csvNumber(const std::optional<double> &v)
{
    // Fifteen significant digits, since the default of six would turn 14079500 into 1.40795e+07. A
    // missing value is an empty cell, which keeps the later columns in their places.
    return v ? QByteArray::number(*v, 'g', 15) : QByteArray();
}

// The names stand in the order in which csvRecord writes the values; a column added or moved in
// one must be changed in the other.
const char kCsvHeader[] =
    "time,receiver,call,to,band,dial_khz,rf_hz,offset_hz,snr,submode,grid,my_grid,km,bearing,text\n";

QByteArray csvRecord(const Row &r)
{
    QByteArray out = heard::isoUtc(r.utcMs);
    for (const QByteArray &f :
         {csvField(r.receiver), csvField(r.call), csvField(r.to), csvField(r.band),
          csvNumber(r.dialKhz), csvNumber(r.rfHz), csvNumber(r.offsetHz),
          r.snr ? QByteArray::number(*r.snr) : QByteArray(), csvField(r.submode), csvField(r.grid),
          csvField(r.myGrid), csvNumber(r.km), csvNumber(r.bearing), csvField(r.text)}) {
        out += ',';
        out += f;
    }
    return out + '\n';
}

// --- the run ---------------------------------------------------------------

Filter filterOf(const HistoryArgs &h)
{
    // Only what the store itself can select by is copied. The limit is applied by runHeard and
    // runCall to the rows they get, and the call of "history call" is put in by runCall.
    Filter f;
    f.fromMs = h.fromMs;
    f.toMs = h.toMs;
    f.band = h.band;
    f.callPattern = h.callPattern;
    f.gridPrefix = h.gridPrefix;
    f.receiver = h.receiver;
    return f;
}

// The one way a run ends on a store error: its message goes to standard error under the
// subcommand's name, and the result is the exit status.
int refuse(const Args &args, const Error &err)
{
    writeAll(stderr, "history " + args.subcommand.toUtf8() + ": " + err.message + '\n');
    return 1;
}

int writeFailed()
{
    reportWriteError();
    return 1;
}

// --- pictures ------------------------------------------------------------

// The columns the pictures fit in: the terminal's; else COLUMNS when it is
// a number; else 80.
int terminalColumns()
{
    winsize ws = {};
    // A terminal may report a width of 0 when it does not know its size; that counts as no answer
    // and COLUMNS is tried next.
    if (stdoutIsTerminal() && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    // Limited to 10000, so that a wild value in the environment does not ask for a picture of
    // enormous lines.
    return ok && columns > 0 && columns <= 10000 ? columns : 80;
}

// Colour on a terminal that has it (not NO_COLOR, not a dumb one); plain
// text in a pipe or a file.
draw::ColourMode colourMode()
{
    return stdoutIsTerminal() ? waterfall::colourModeFromEnvironment() : draw::ColourMode::None;
}

// The station's own locator: --locator, else the one the receptions were
// recorded with (the first of them that has one, among the first
// kOwnGridRows read). Empty: none known.
constexpr int kOwnGridRows = 10000;

bool ownGrid(const Args &args, Store &store, QString *grid, Error *err)
{
    *grid = args.history.locator;
    // A locator given by the user settles it without reading any row.
    if (!grid->isEmpty())
        return true;
    int read = 0;
    // Takes every reception the filter lets through, not just the best ones. The result is false
    // only for a store error: finding no locator leaves *grid empty and is a success, so the
    // callers must test for empty.
    return store.receptions(
        filterOf(args.history), false,
        [&](const Row &r) {
        if (!r.myGrid.isEmpty() && locator::isValid(r.myGrid))
            *grid = r.myGrid;
        // False ends the reading: as soon as a locator is found, or at the 10000th row without
        // one. The bound keeps a large history recorded without a locator from being read to its
        // end just for this.
        return grid->isEmpty() && ++read < kOwnGridRows;
        },
        err);
}

// Distances and bearings from the own locator, when it is known; else as
// they were recorded.
void measureFrom(const QString &own, std::vector<draw::Spot> &spots)
{
    const std::optional<locator::LatLon> from = locator::centre(own);
    // With no usable own locator the spots keep the distances and bearings they came with.
    if (!from)
        return;
    for (draw::Spot &s : spots) {
        const std::optional<locator::LatLon> at = locator::centre(s.grid);
        // A station whose locator cannot be placed keeps its recorded values, while its neighbours
        // in the list are measured anew.
        if (!at)
            continue;
        s.km = locator::distanceKm(*from, *at);
        s.bearing = locator::bearingDeg(*from, *at);
    }
}

int runMap(const Args &args, Store &store)
{
    const HistoryArgs &h = args.history;
    std::vector<HeardRow> heard;
    Error err;
    QString own;
    // Both reads share err; the second is skipped when the first fails, so the message is that of
    // the read that failed.
    if (!store.heard(filterOf(h), &heard, &err) || !ownGrid(args, store, &own, &err))
        return refuse(args, err);
    Sink s;
    if (heard.empty())
        return 0;
    std::vector<draw::Spot> spots = draw::spotsOf(heard, {});
    if (args.json) {
        // A line per field (or square) with any station, A to R.
        std::map<QString, QSet<QString>> calls;
        for (const draw::Spot &sp : spots) {
            if (!locator::isValid(sp.grid))
                continue;
            // Cut to the square, so that "FN42ab" and "FN42" count as the same place.
            const QString g = sp.grid.left(4).toUpper();
            // Without --square the stations are gathered by field ("FN"); with it, only those
            // inside that field are, by square ("FN42"). The sets count a station once in a place
            // however many spots it has there.
            if (h.square.isEmpty())
                calls[g.left(2)].insert(sp.call);
            else if (g.startsWith(h.square))
                calls[g].insert(sp.call);
        }
        for (const auto &[place, set] : calls) {
            // The place is a prefix of the longer own locator: for own "JO62qm" the field "JO" and
            // the square "JO62" are both marked as own.
            s.json(QJsonObject{{h.square.isEmpty() ? "field" : "square", place},
                               {"stations", qint64(set.size())},
                               {"own", !own.isEmpty() && own.toUpper().startsWith(place)}});
        }
        return s.flush() ? 0 : writeFailed();
    }
    s.buf += draw::fieldMap(spots, own, terminalColumns(), colourMode(), h.square);
    return s.flush() ? 0 : writeFailed();
}

// A file written whole or not at all (a page a web server publishes is
// never seen half written).
bool writeFile(const QString &path, const QByteArray &bytes, QByteArray *why)
{
    if (path == QLatin1String("-")) {
        if (writeAll(stdout, bytes))
            return true;
        *why = "cannot write output";
        return false;
    }
    // Something there that is not a file (a FIFO, a device): written
    // into, never replaced by a file of the same name.
    const QFileInfo info(path);
    // A folder is let past this test and fails below in QSaveFile, which refuses to open one and
    // gives the reason.
    if (info.exists() && !info.isFile() && !info.isDir()) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush())
            return true;
        *why = "cannot write " + field(path) + ": " + f.errorString().toUtf8();
        return false;
    }
    // QSaveFile writes to a temporary file and commit renames it over the target. If a write falls
    // short, commit is not reached, the temporary file is dropped and an older file of that name
    // stays as it was.
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit())
        return true;
    *why = "cannot write " + field(path) + ": " + f.errorString().toUtf8();
    return false;
}

// What was asked, in words, for the page: "from 2027-01-01 00:00, band 20m".
QString selectionOf(const HistoryArgs &h)
{
    QStringList parts;
    // --since shows up here as well, as the time it was turned into when the command line was
    // read. With no filter at all the result is empty.
    if (h.fromMs)
        parts << QLatin1String("from ") + QString::fromLatin1(draw::utcMinute(*h.fromMs));
    if (h.toMs)
        parts << QLatin1String("to ") + QString::fromLatin1(draw::utcMinute(*h.toMs));
    if (!h.band.isEmpty())
        parts << QLatin1String("band ") + h.band;
    if (!h.receiver.isEmpty())
        parts << QLatin1String("receiver ") + h.receiver;
    if (!h.callPattern.isEmpty())
        parts << QLatin1String("calls ") + h.callPattern;
    if (!h.gridPrefix.isEmpty())
        parts << QLatin1String("locators ") + h.gridPrefix;
    return parts.join(QLatin1String(", "));
}

// The points of one call's chart: at most this many; a call heard more
// often keeps per band the lowest and highest SNR of each of as many
// slices of the span.
constexpr std::size_t kMaxPoints = 1200;

// Gathers everything into one draw::Report before writing anything. The order matters: the heard
// rows give the most heard calls and the first and last times, these times are needed to thin the
// charts, and the own locator must be settled before the spots are measured.
int runReport(const Args &args, Store &store)
{
    const HistoryArgs &h = args.history;
    const Filter filter = filterOf(h);
    draw::Report r;
    // SOURCE_DATE_EPOCH (seconds), as for reproducible builds, makes the
    // same history give the same page.
    bool fixed = false;
    const qint64 epoch = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&fixed);
    // Used only when the variable is a number within the range; unset, not numeric, negative or
    // too large, the clock is used. The range test comes before the multiplication, which
    // therefore cannot overflow.
    r.madeMs = fixed && epoch >= 0 && epoch < 253402300800 ? epoch * 1000
                                                           : QDateTime::currentMSecsSinceEpoch();
    Error err;
    std::vector<Row> best;
    // Three reads with one error between them: the first that fails stops the rest. The last one
    // asks for the best receptions only, as --best does for an export.
    if (!store.heard(filter, &r.heard, &err) || !store.hours(filter, &r.cells, &r.allBands, &err)
        || !store.receptions(
            filter, true,
            [&](const Row &row) {
        // The raw message and the text are dropped because the report does not use them, and one
        // row for each call and band stays in memory until the end.
        Row b = row;
        b.rawJson.clear();
        b.text.clear();
        best.push_back(std::move(b));
        return true;
            },
            &err))
        return refuse(args, err);
    // The receivers and the own locator from the best reception of each
    // call and band: the locator most of them were recorded with (receivers
    // in several places: --receiver or --locator chooses), the latest of
    // equally many.
    QString own = h.locator;
    QSet<QString> receivers;
    std::map<QString, std::pair<qint64, qint64>> grids;   // count, latest
    for (const Row &row : best) {
        receivers.insert(row.receiver);
        if (!locator::isValid(row.myGrid))
            continue;
        // A locator seen for the first time starts at a count of 0 and a time of 0. Locators are
        // told apart as written, so "FN42" and "FN42ab" are counted separately.
        auto &g = grids[row.myGrid];
        ++g.first;
        g.second = std::max(g.second, row.utcMs);
    }
    if (own.isEmpty()) {
        std::pair<qint64, qint64> most{0, 0};
        for (const auto &[grid, seen] : grids) {
            // Pairs compare by count first and by the latest time when the counts are equal: (5,
            // t) beats (3, later), and (3, later) beats (3, t). When both are equal the first in
            // alphabetical order stays, as the test is strict.
            if (seen > most) {
                most = seen;
                own = grid;
            }
        }
    }
    // Each of the most heard calls read on its own, through the index on
    // calls (the pattern matches the call; a call with * or ? in it may
    // match more: only the call itself is kept).
    const QStringList top = draw::mostHeard(r.heard, 10);
    std::map<QString, std::vector<draw::SnrPoint>> points;
    for (const QString &call : top) {
        // The user's time span, band and other filters still hold; only the call pattern is
        // replaced.
        Filter one = filter;
        one.callPattern = call;
        std::vector<draw::SnrPoint> &p = points[call];
        if (!store.receptions(
                one, false,
                [&](const Row &row) {
            // A reception without an SNR has no height on the chart and is left out.
            if (row.call == call && row.snr)
                p.push_back({row.utcMs, *row.snr, row.band});
            return true;
                },
                &err))
            return refuse(args, err);
    }
    r.ownGrid = own;
    r.receivers = QStringList(receivers.begin(), receivers.end());
    // A QSet has no fixed order; sorted, the names come out the same from run to run.
    r.receivers.sort();
    for (const HeardRow &row : r.heard) {
        // Zero stands for "no time yet", so the first row sets the value and later ones can only
        // lower it.
        r.firstMs = r.firstMs && r.firstMs < row.firstMs ? r.firstMs : row.firstMs;
        r.lastMs = std::max(r.lastMs, row.lastMs);
    }
    // Thinned only now, because the slices are cut from the whole span shown, not from the time of
    // the one call.
    for (const QString &call : top)
        r.series.push_back({call, draw::thinned(points[call], r.firstMs, r.lastMs, kMaxPoints)});
    r.spots = draw::spotsOf(r.heard, best);
    // Has to follow spotsOf, whose spots carry the recorded distances that this replaces.
    measureFrom(own, r.spots);
    r.selection = selectionOf(h);
    QByteArray why;
    if (!h.svgDir.isEmpty()) {
        // Makes missing parent folders too, and is content with a folder that is already there.
        if (!QDir().mkpath(h.svgDir)) {
            writeAll(stderr,
                     "history report: --svg: cannot make the folder " + field(h.svgDir) + '\n');
            return 1;
        }
        const QDir dir(h.svgDir);
        // All four pictures are drawn before the first is written, so the writing loop has only
        // file errors to deal with.
        const std::pair<const char *, QByteArray> files[] = {
            {"hours.svg", draw::heatmapSvg(r.cells, r.allBands, true)},
            {"snr.svg", draw::snrPanelsSvg(r.series, r.firstMs, r.lastMs)},
            {"azimuthal.svg", draw::azimuthalSvg(r.spots, r.ownGrid, true)},
            {"fields.svg", draw::fieldMapSvg(r.spots, r.ownGrid, true)},
        };
        for (const auto &[name, bytes] : files) {
            if (!writeFile(dir.filePath(QLatin1String(name)), bytes, &why)) {
                writeAll(stderr, "history report: " + why + '\n');
                return 1;
            }
        }
    }
    if (!h.html.isEmpty() && !writeFile(h.html, draw::reportHtml(r), &why)) {
        // For standard output the failure is reported by the same function the other subcommands
        // use, without a file name.
        if (h.html == QLatin1String("-"))
            return writeFailed();
        writeAll(stderr, "history report: " + why + '\n');
        return 1;
    }
    return 0;
}

int runHeard(const Args &args, Store &store)
{
    const HistoryArgs &h = args.history;
    std::vector<HeardRow> rows;
    Error err;
    if (!store.heard(filterOf(h), &rows, &err))
        return refuse(args, err);
    const QString &sort = h.sort;
    // A tie under the chosen key falls through to the latest reception, then to the name, so equal
    // rows do not change places between runs. "last" has no test of its own: it is what remains
    // when none of the others applies.
    std::stable_sort(rows.begin(), rows.end(), [&](const HeardRow &a, const HeardRow &b) {
        if (sort == QLatin1String("count") && a.count != b.count)
            return a.count > b.count;
        // An empty optional compares below every number, so in this falling order calls without an
        // SNR come last.
        if (sort == QLatin1String("best") && a.bestSnr != b.bestSnr)
            return a.bestSnr > b.bestSnr;
        if (sort == QLatin1String("far") && a.km != b.km)
            return a.km > b.km;   // none last
        if (a.lastMs != b.lastMs)
            return a.lastMs > b.lastMs;
        return a.call < b.call;
    });
    // Cut after the sort, so the limit keeps the top of the chosen order. A limit of 0 leaves no
    // rows.
    if (h.limit >= 0 && rows.size() > std::size_t(h.limit))
        rows.resize(std::size_t(h.limit));
    Sink s;
    if (args.json) {
        for (const HeardRow &r : rows) {
            s.json(QJsonObject{{"call", r.call},
                               {"grid", orNull(r.grid)},
                               {"km", orNull(r.km)},
                               {"bearing", orNull(r.bearing)},
                               {"count", r.count},
                               {"best_snr", orNull(r.bestSnr)},
                               {"bands", QJsonArray::fromStringList(r.bands)},
                               {"first", iso(r.firstMs)},
                               {"last", iso(r.lastMs)}});
            s.maybeFlush();
        }
        return s.flush() ? 0 : writeFailed();
    }
    if (rows.empty())
        return 0;
    std::vector<std::vector<QByteArray>> table = {
        {"CALL", "GRID", "KM", "BRG", "COUNT", "BEST", "BANDS", "FIRST", "LAST"}};
    for (const HeardRow &r : rows) {
        QStringList bands = r.bands;
        // A reception outside the known bands has an empty band name, which would leave a bare
        // comma in the list. Only the table's copy is changed; the JSON form above passes the list
        // on as it is.
        for (QString &b : bands)
            if (b.isEmpty())
                b = QStringLiteral("-");
        table.push_back({field(r.call), r.grid.isEmpty() ? "-" : r.grid.toLatin1(),
                         numberOr(r.km, 0), numberOr(r.bearing, 0), QByteArray::number(r.count),
                         signedSnr(r.bestSnr), field(bands.join(u',')), iso(r.firstMs).toLatin1(),
                         iso(r.lastMs).toLatin1()});
    }
    writeTable(s, table);
    return s.flush() ? 0 : writeFailed();
}

int runCall(const Args &args, Store &store)
{
    const HistoryArgs &h = args.history;
    Filter f = filterOf(h);
    // The call takes the place of the pattern, so * and ? in it work as they do for --call.
    f.callPattern = h.call;
    // Only the latest --limit N are shown: a ring of them.
    std::vector<Row> rows;
    Error err;
    // Where the next row goes in the ring; once the ring is full this is also the oldest row in
    // it.
    std::size_t next = 0;
    const bool ring = h.limit >= 0;
    const bool ok = store.receptions(
        f, false,
        [&](const Row &r) {
        if (!ring) {
            // Without a limit every reception is kept in memory, since the table needs all of them
            // to find its column widths.
            rows.push_back(r);
        } else if (h.limit > 0) {
            // Reached only for a limit above 0, which also keeps the remainder below from dividing
            // by zero. With a limit of 3 and rows 1 to 5, the slots fill as 1 2 3, then 4 replaces
            // 1 and 5 replaces 2, leaving 4 5 3 and next at 2.
            if (rows.size() < std::size_t(h.limit))
                rows.push_back(r);
            else
                rows[next] = r;
            next = (next + 1) % std::size_t(h.limit);
        }
        return true;
        },
        &err);
    if (!ok)
        return refuse(args, err);
    // Turns a full ring so that the oldest row is first: 4 5 3 with next at 2 becomes 3 4 5. A
    // ring that did not fill up is already in order, and must not be turned, since next then
    // points past its last row.
    if (ring && rows.size() == std::size_t(h.limit))
        std::rotate(rows.begin(), rows.begin() + std::ptrdiff_t(next), rows.end());
    Sink s;
    if (args.json) {
        for (const Row &r : rows) {
            s.json(rowObject(r));
            s.maybeFlush();
        }
        return s.flush() ? 0 : writeFailed();
    }
    if (rows.empty())
        return 0;
    std::vector<std::vector<QByteArray>> table = {
        {"TIME", "BAND", "SNR", "OFFSET", "RECEIVER", "TEXT"}};
    for (const Row &r : rows)
        table.push_back({iso(r.utcMs).toLatin1(), r.band.isEmpty() ? "-" : r.band.toLatin1(),
                         signedSnr(r.snr), QByteArray::number(r.offsetHz, 'f', 0),
                         field(r.receiver), field(r.text)});
    writeTable(s, table);
    if (h.plot) {
        // The chart is made from the rows of the table, so --limit shortens both.
        std::vector<draw::SnrPoint> points;
        for (const Row &r : rows) {
            if (r.snr)
                points.push_back({r.utcMs, *r.snr, r.band});
        }
        s.buf += '\n';
        s.buf += draw::snrChart(points, terminalColumns(), colourMode());
    }
    return s.flush() ? 0 : writeFailed();
}

int runHours(const Args &args, Store &store)
{
    std::vector<HourCell> cells, all;
    Error err;
    // Two results: the stations of each hour and band, and those of each hour over all bands. The
    // second cannot be had by adding up the first, as a station heard on two bands in an hour
    // would count twice.
    if (!store.hours(filterOf(args.history), &cells, &all, &err))
        return refuse(args, err);
    Sink s;
    if (all.empty())
        return 0;
    // On a terminal, the picture; in a pipe or a file, the table.
    if (!args.json && s.terminal) {
        s.buf += draw::hoursHeatmap(cells, all, terminalColumns(), colourMode());
        return s.flush() ? 0 : writeFailed();
    }
    // The bands heard, in the plan's order; "-" for none.
    QStringList bands;
    for (const HourCell &c : cells)
        if (!bands.contains(c.band))
            bands << c.band;
    std::sort(bands.begin(), bands.end(), [](const QString &a, const QString &b) {
        // An empty band name gets an index beyond those of the plan, so its column comes last,
        // before the total. Names with the same index are put in alphabetical order.
        const int ia = a.isEmpty() ? 1000 : bandplan::bandIndex(a);
        const int ib = b.isEmpty() ? 1000 : bandplan::bandIndex(b);
        return ia != ib ? ia < ib : a < b;
    });
    std::map<std::pair<int, QString>, qint64> count;
    for (const HourCell &c : cells)
        count[{c.hour, c.band}] = c.stations;
    std::map<int, qint64> total;
    for (const HourCell &c : all)
        total[c.hour] = c.stations;
    if (args.json) {
        // Every hour gets a line, also one in which nothing was heard: its "bands" is then empty
        // and its "all" 0. Within an hour only the bands with an entry are listed.
        for (int hour = 0; hour < 24; ++hour) {
            QJsonObject perBand;
            for (const QString &b : bands) {
                const auto it = count.find({hour, b});
                if (it != count.end())
                    perBand.insert(b.isEmpty() ? QStringLiteral("-") : b, it->second);
            }
            const auto t = total.find(hour);
            s.json(QJsonObject{{"hour", hour},
                               {"bands", perBand},
                               {"all", t == total.end() ? 0 : t->second}});
        }
        return s.flush() ? 0 : writeFailed();
    }
    std::vector<std::vector<QByteArray>> table;
    std::vector<QByteArray> head = {"UTC"};
    for (const QString &b : bands)
        head.push_back(b.isEmpty() ? "-" : b.toLatin1());
    head.push_back("ALL");
    table.push_back(head);
    for (int hour = 0; hour < 24; ++hour) {
        std::vector<QByteArray> line = {QString::asprintf("%02d", hour).toLatin1()};
        for (const QString &b : bands) {
            const auto it = count.find({hour, b});
            // A dot for an hour without an entry makes the gaps easy to see among the numbers.
            line.push_back(it == count.end() ? QByteArray(".") : QByteArray::number(it->second));
        }
        const auto t = total.find(hour);
        line.push_back(t == total.end() ? QByteArray(".") : QByteArray::number(t->second));
        table.push_back(line);
    }
    // Numbers right-aligned under their band.
    std::vector<int> widths(head.size(), 0);
    for (const auto &r : table)
        for (std::size_t c = 0; c < r.size(); ++c)
            widths[c] = std::max(widths[c], int(r[c].size()));
    for (const auto &r : table) {
        QByteArray l = r[0];
        for (std::size_t c = 1; c < r.size(); ++c)
            l += QByteArray(widths[c] - int(r[c].size()) + 2, ' ') + r[c];
        s.buf += l + '\n';
    }
    return s.flush() ? 0 : writeFailed();
}

// Writes the rows as the store hands them over, without collecting them. ADIF and CSV begin with
// their header even when no row follows; JSON is one object to a line and has none.
int runExport(const Args &args, Store &store)
{
    const HistoryArgs &h = args.history;
    Sink s;
    if (h.format == QLatin1String("adif"))
        s.buf += adifHeader();
    else if (h.format == QLatin1String("csv"))
        s.buf += kCsvHeader;
    Error err;
    const bool ok = store.receptions(
        filterOf(h), h.best,
        [&](const Row &r) {
        if (h.format == QLatin1String("adif"))
            s.buf += adifRecord(r);
        else if (h.format == QLatin1String("csv"))
            s.buf += csvRecord(r);
        else
            s.json(rowObject(r));
        // False after a failed write ends the reading, so a closed pipe does not cost a pass
        // through the whole history.
        return s.maybeFlush();
        },
        &err);
    // Tested before ok, so that a reading stopped by a failed write is reported as the write error
    // it is and not as a fault of the database.
    if (s.failed)
        return writeFailed();
    if (!ok)
        return refuse(args, err);
    return s.flush() ? 0 : writeFailed();
}

// The only query that takes no filter: one line for each receiver, over all that is recorded.
int runStats(const Args &args, Store &store)
{
    std::vector<ReceiverStats> stats;
    Error err;
    if (!store.stats(&stats, &err))
        return refuse(args, err);
    Sink s;
    if (args.json) {
        for (const ReceiverStats &r : stats)
            s.json(QJsonObject{{"receiver", r.receiver},
                               {"rows", r.rows},
                               {"calls", r.calls},
                               {"first", iso(r.firstMs)},
                               {"last", iso(r.lastMs)}});
        return s.flush() ? 0 : writeFailed();
    }
    if (stats.empty())
        return 0;
    std::vector<std::vector<QByteArray>> table = {{"RECEIVER", "ROWS", "CALLS", "FIRST", "LAST"}};
    for (const ReceiverStats &r : stats)
        table.push_back({field(r.receiver), QByteArray::number(r.rows), QByteArray::number(r.calls),
                         iso(r.firstMs).toLatin1(), iso(r.lastMs).toLatin1()});
    writeTable(s, table);
    return s.flush() ? 0 : writeFailed();
}

// Rows to a transaction while importing.
constexpr std::size_t kImportBatch = 1000;

// Works in stages: open every file, settle the receiver's name, open the store, then go through
// the files one by one. A failure in the first two stages leaves the history untouched.
int runImport(const Args &args, const DbSpec &target)
{
    const HistoryArgs &h = args.history;
    // Every file is read before the history is opened, so that a name
    // typed wrong changes nothing.
    std::vector<std::unique_ptr<QFile>> files;
    for (const QString &name : h.files) {
        // Held by pointer because a QFile can be neither copied nor moved, and the open files have
        // to stay in the list until their turn.
        auto f = std::make_unique<QFile>();
        const bool ok = name == QLatin1String("-")
                          ? f->open(stdin, QIODevice::ReadOnly)
                          : (f->setFileName(name), f->open(QIODevice::ReadOnly));
        if (!ok || QFileInfo(name).isDir()) {
            writeAll(stderr, "history import: cannot read " + name.toUtf8() + ": "
                                 + (QFileInfo(name).isDir() ? QByteArray("a folder")
                                                            : f->errorString().toUtf8())
                                 + '\n');
            return 1;
        }
        files.push_back(std::move(f));
    }
    Context ctx;
    // The station configuration is loaded only when no name was given, so --receiver works even
    // where that file cannot be read.
    if (!h.importReceiver.isEmpty()) {
        ctx.receiver = h.importReceiver;
    } else {
        StationConfig cfg;
        QByteArray err;
        if (!loadStationConfig(stationConfigPath(), &cfg, &err)) {
            writeAll(stderr, err);
            return 1;
        }
        ctx.receiver = receiverName(args, qEnvironmentVariable("DARV_TOOL_STATION"), cfg);
    }
    ctx.ownGrid = h.importGrid;
    ctx.dialKhz = h.dialKhz;
    Error err;
    std::unique_ptr<Store> store = openStore(target, Access::Write, &err);
    if (!store)
        return refuse(args, err);
    Sink s;
    for (std::size_t i = 0; i < files.size(); ++i) {
        QFile &f = *files[i];
        // A message with a time of day only is placed on the day the file
        // was last written to.
        const QDateTime modified = f.fileTime(QFileDevice::FileModificationTime);
        // Standard input has no date of its own, so there, and where the file system gives none,
        // the present time is used.
        ctx.nowMs = modified.isValid() && h.files[int(i)] != QLatin1String("-")
                      ? modified.toMSecsSinceEpoch()
                      : QDateTime::currentMSecsSinceEpoch();
        qint64 messages = 0, added = 0, other = 0;
        std::vector<Row> batch;
        // Writes the batch and empties it, adding the number insert returns to the new ones; a
        // negative number is a failure, with the reason in err. An empty batch is a success, so
        // the call after the loop needs no test.
        auto flush = [&]() {
            if (batch.empty())
                return true;
            const qint64 n = store->insert(batch, &err);
            batch.clear();
            if (n < 0)
                return false;
            added += n;
            return true;
        };
        while (!f.atEnd()) {
            QByteArray line = f.readLine();
            if (line.endsWith('\n'))
                line.chop(1);
            if (line.trimmed().isEmpty())
                continue;
            const std::optional<QJsonObject> msg = messageOfLine(line);
            std::optional<Row> row = msg ? rowFromMessage(*msg, ctx) : std::nullopt;
            // A blank line is passed over without being counted; a line that is no message, or a
            // message that makes no row, is counted and skipped. Neither stops the import, so a
            // file may hold other events between the messages.
            if (!row) {
                ++other;
                continue;
            }
            ++messages;
            batch.push_back(std::move(*row));
            // A file with 2500 messages is written as 1000, 1000 and, after the loop, 500. The
            // size is tested first, so flush runs only for a full batch.
            if (batch.size() >= kImportBatch && !flush())
                return refuse(args, err);
        }
        // Writes what is left over. Each file ends with an empty batch, so its counts are its own.
        if (!flush())
            return refuse(args, err);
        const QString name = h.files[int(i)];
        if (args.json) {
            s.json(QJsonObject{{"file", name},
                               {"messages", messages},
                               {"new", added},
                               {"other_lines", other}});
        } else {
            s.buf += field(name) + ": " + QByteArray::number(messages) + " message"
                   + (messages == 1 ? "" : "s") + ", " + QByteArray::number(added) + " new";
            if (other)
                s.buf += ", " + QByteArray::number(other) + " other line" + (other == 1 ? "" : "s");
            s.buf += '\n';
        }
        // Written out after each file, so a long import shows its progress and the files already
        // done have been reported when a later one fails.
        if (!s.flush())
            return writeFailed();
    }
    return 0;
}

int runHistory(const Args &args, Out &)
{
    DbSpec target;
    QByteArray why;
    if (!runDbSpec(args, &target, &why)) {
        writeAll(stderr, why);
        return 1;
    }
    const QString &sub = args.subcommand;
    // Branches off before the store is opened: import needs it for writing, and opens it itself
    // once its files have proved readable.
    if (sub == QLatin1String("import"))
        return runImport(args, target);
    Error err;
    std::unique_ptr<Store> store = openStore(target, Access::Read, &err);
    if (!store) {
        // Nothing recorded yet into the default history: an empty result.
        if (target.defaultPath && !QFileInfo::exists(target.path))
            return 0;
        return refuse(args, err);
    }
    if (sub == QLatin1String("heard"))
        return runHeard(args, *store);
    if (sub == QLatin1String("call"))
        return runCall(args, *store);
    if (sub == QLatin1String("hours"))
        return runHours(args, *store);
    if (sub == QLatin1String("export"))
        return runExport(args, *store);
    if (sub == QLatin1String("map"))
        return runMap(args, *store);
    if (sub == QLatin1String("report"))
        return runReport(args, *store);
    // What remains is stats, since parseHistory lets through only the names in kSubcommands.
    return runStats(args, *store);
}

}   // namespace

}   // namespace history

// Ties the two halves together under the word "history": parseHistory fills the Args and
// runHistory works from them alone, ignoring the Out it is handed and writing through its own
// Sink.
const Family kHistory = localFamily("history", history::parseHistory, history::runHistory);
