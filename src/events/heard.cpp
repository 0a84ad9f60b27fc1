// heard: who is on the air, one row per callsign (events/heard_table.h),
// from the station's message log and then from every decoded message. On a
// terminal a `top`-like table; with --json a compact JSON row each time a
// row changes; into a pipe or file, the tab-separated table once at the end.
//   heard [--grid LOC | --grid=LOC] [--json]
//         [--count N | --count=N] [--wait SECONDS | --wait=SECONDS]
//         [--reconnect] [--idle-timeout SECONDS]...   (events/unattended.cpp)

#include "events/live.h"

#include "commands/families.h"
#include "events/heard_table.h"
#include "events/runlimits.h"
#include "events/screen.h"
#include "events/waterfall_render.h"
#include "jsonread.h"
#include "output.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

bool parseHeard(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    return parseOptions(
               argv, pos, "heard", end, err,
               [&](int &i) {
        QByteArray value;
        if (takeFlag(argv, i, "--date")) {
            args.date = true;
            return OptionRead::Taken;
        }
        if (!takeOption(argv, i, "--grid", &value))
            return takeLiveOption(argv, i, "heard", args, err);
        args.ownGrid = word(value);
        if (locator::isValid(args.ownGrid))
            return OptionRead::Taken;
        *err += "heard: --grid: not a locator (4, 6 or 8 characters, as FN42, FN42ab"
                " or FN42ab12): '"
              + value + "'\n";
        return OptionRead::Bad;
               })
        && dateFitsTheOutput("heard", args, err);
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The table on the terminal. Only the lines that changed are written; a
// frame at most every 250 ms, however many messages come.
class HeardScreen : public TerminalScreen {
public:
    HeardScreen(int fd, const heard::Table &table, bool plain)
        : TerminalScreen(fd), table(table), plain(plain)
    {
        setFrameInterval(0);
        setFrameGap(250);
    }

    void changed() { scheduleRedraw(); }
    void setKey(heard::SortKey key)
    {
        info.key = key;
        scheduleRedraw();
    }
    void setNotice(const QString &line)
    {
        info.notice = line;
        scheduleRedraw();
    }

protected:
    QByteArray compose(int cols, int lines, bool whole) override
    {
        // One column short of the edge: nothing is written into the last
        // one, which some terminals wrap from even with wrapping off.
        const std::vector<QByteArray> now = heard::screenLines(table, info, cols - 1, lines);
        QByteArray out;
        if (whole) {
            drawn.clear();
            out += "\x1b[0m\x1b[2J";
        }
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (!whole && i < drawn.size() && drawn[i] == now[i])
                continue;
            appendf(out, "\x1b[%d;1H", int(i) + 1);
            // The column headings stand out, as in top.
            if (i == 1 && !plain)
                out += "\x1b[7m" + waterfall::fitColumns(now[i], cols - 1) + "\x1b[0m";
            else
                out += now[i] + "\x1b[K";
        }
        drawn = now;
        if (out.isEmpty())
            return out;
        return "\x1b[?2026h" + out + "\x1b[0m\x1b[?2026l";
    }

private:
    const heard::Table &table;
    const bool plain;
    heard::ScreenInfo info;
    std::vector<QByteArray> drawn;
};

enum class Shown { Screen, Json, Table };

// A page of the message log asked for at a time.
constexpr int kLogPage = 500;
// The most entries of the log read on one connection. A station whose log
// never ends (each page full, its count ever higher) would otherwise be
// read for ever, no row printed; this also keeps the page offset small.
constexpr int kMaxLogEntries = 10000;

// "Error: TEXT" of a failed reply, "no reply" of none.
QByteArray failureText(const QJsonObject *reply)
{
    if (!reply)
        return "no reply";
    return "Error: " + stderrField(readText(*reply, QLatin1String("error")));
}

class Heard : public LiveHandler {
public:
    Heard(const Args &args, LiveOut &out, Shown shown)
        : out(out), shown(shown), gridGiven(!args.ownGrid.isEmpty()), dated(args.date)
    {
        if (gridGiven)
            table.setOwnGrid(args.ownGrid);
        if (shown != Shown::Screen)
            return;
        const char *term = std::getenv("TERM");
        screen = std::make_unique<HeardScreen>(STDOUT_FILENO, table,
                                               term && std::strcmp(term, "dumb") == 0);
        // Reported from inside a redraw: the run ends after it has returned.
        QObject::connect(screen.get(), &TerminalScreen::outputFailed, screen.get(),
                         [&out](int error) { out.lost(error); });
        QObject::connect(screen.get(), &TerminalScreen::keyTyped, screen.get(),
                         [this](char key) { onKey(key); });
        screen->watchSignals();
        screen->watchKeys(STDIN_FILENO);
        screen->enter();
    }

    // The messages skipped for their names, said once, when the run ends
    // (after the terminal is given back).
    ~Heard() override
    {
        screen.reset();
        if (const qint64 n = table.skippedMessages(); n > 0) {
            writeAll(stderr, "heard: " + QByteArray::number(n)
                                 + (n == 1 ? " message skipped: its" : " messages skipped: their")
                                 + " callsign or locator is longer than any real one\n");
        }
    }

    // Each connection: the status (unless --grid gave the own locator),
    // then the message log page by page, while the live messages come in.
    void greeted(LiveLink &l) override
    {
        link = &l;
        ++connection;
        if (gridGiven)
            readLog(0);
        else
            readStatus();
    }

    EventResult onEvent(const LiveEvent &event, LiveOut &) override
    {
        if (event.name != QLatin1String("message.decoded"))
            return EventResult::Ignored;
        const heard::Row *row = table.add(event.data, nowMs());
        if (!row)
            return EventResult::Ignored;
        return rowChanged(*row) ? EventResult::Printed : EventResult::OutputLost;
    }

    bool lastWords(LiveOut &o) override
    {
        if (shown != Shown::Table)
            return true;
        const QByteArray date = dated ? heard::isoUtc(nowMs()) : QByteArray();
        return o.writeLine(heard::tsvTable(table, heard::SortKey::LastHeard, date).chopped(1));
    }

    bool showNotice(const QByteArray &line) override
    {
        if (!screen)
            return false;
        screen->setNotice(QString::fromUtf8(line));
        return true;
    }

private:
    // False when the row could not be written.
    bool rowChanged(const heard::Row &row)
    {
        switch (shown) {
        case Shown::Json:
            return out.writeJsonText(heard::rowJson(row));
        case Shown::Screen:
            screen->changed();
            return true;
        case Shown::Table:
            return true;
        }
        return true;
    }

    void readStatus()
    {
        const int asked = connection;
        link->ask(QStringLiteral("status.get"), {}, [this, asked](const QJsonObject *reply) {
            if (asked != connection)
                return;
            if (reply && readFlag(*reply, QLatin1String("ok")))
                ownGridFrom(readObject(*reply, QLatin1String("data")).value(QLatin1String("grid")));
            else
                noOwnGrid("no status from the station (" + failureText(reply) + ")");
            readLog(0);
        });
    }

    // A new own locator changes every row's distance: each is printed
    // again (the rows of live messages that came before the status).
    void ownGridFrom(const QJsonValue &grid)
    {
        const QString text = readText(grid);
        const QString before = table.ownGrid();
        if (!table.setOwnGrid(text))
            noOwnGrid(text.isEmpty()
                          ? QByteArray("the station has no locator of its own")
                          : "the station's locator '" + stderrField(text) + "' is not one");
        if (table.ownGrid() != before)
            printRows(table.sorted(heard::SortKey::LastHeard));
    }

    // Said once in a run (`why` escaped for standard error); on the screen
    // its status line says it.
    void noOwnGrid(const QByteArray &why)
    {
        if (toldNoGrid)
            return;
        toldNoGrid = true;
        if (!screen || !stderrIsTerminal())
            writeAll(stderr, "heard: " + why + ": no distances (--grid LOC gives one)\n");
    }

    // A page of the log from `offset`. The reading ends with a page that
    // is not full, with the entries the first page announced ("count"), or
    // with the kMaxLogEntries-th entry, whatever the station says (a line
    // tells that the log was cut there); the live messages go on.
    void readLog(int offset, int announced = 0)
    {
        if (offset == 0)
            table.beginLogReading();
        const int asked = connection;
        const QJsonObject page{{QStringLiteral("offset"), offset},
                               {QStringLiteral("limit"), kLogPage}};
        link->ask(QStringLiteral("messages.get"), page,
                  [this, asked, offset, announced](const QJsonObject *reply) {
            if (asked != connection)
                return;
            if (!reply || !readFlag(*reply, QLatin1String("ok"))) {
                if (!screen || !stderrIsTerminal())
                    writeAll(stderr, "heard: the message log could not be read ("
                                         + failureText(reply) + ")\n");
                logDone();
                return;
            }
            const QJsonObject data = readObject(*reply, QLatin1String("data"));
            const QJsonArray entries = readArray(data, QLatin1String("messages"));
            const int taken = int(std::min<qsizetype>(entries.size(), kMaxLogEntries - offset));
            const qint64 now = nowMs();
            for (int i = 0; i < taken; ++i) {
                if (const heard::Row *row = table.addLogged(readObject(entries[i]), now))
                    fromLog.insert(row->call);
            }
            const int next = offset + taken;
            const int total = readInt(data, QLatin1String("count"), next);
            const bool more = taken < entries.size()
                           || (entries.size() == kLogPage && next < total);
            const int until = offset == 0 ? total : announced;   // what the first page announced
            if (more && next >= kMaxLogEntries) {
                if (!screen || !stderrIsTerminal())
                    writeAll(stderr, "heard: the message log was cut after "
                                         + QByteArray::number(kMaxLogEntries) + " entries\n");
            } else if (more && next < until) {
                readLog(next, until);
                return;
            }
            logDone();
        });
    }

    // The rows the log made or changed: printed once, oldest first.
    void logDone()
    {
        std::vector<const heard::Row *> rows;
        for (const heard::Row *row : table.sorted(heard::SortKey::LastHeard)) {
            if (fromLog.contains(row->call))
                rows.push_back(row);
        }
        fromLog.clear();
        printRows(rows);
    }

    // Rows changed outside an event, given latest first: printed oldest
    // first, each counted for --count.
    void printRows(const std::vector<const heard::Row *> &rows)
    {
        for (auto it = rows.rbegin(); it != rows.rend() && !link->over(); ++it) {
            if (!rowChanged(**it)) {
                out.lost(errno);
                return;
            }
            link->printed();
        }
    }

    void onKey(char key)
    {
        if (key == 'q' || key == 'Q') {
            out.quit();   // as in less and top, and the waterfall
            return;
        }
        if (const std::optional<heard::SortKey> sort = heard::sortKeyFor(key))
            screen->setKey(*sort);
    }

    LiveOut &out;
    const Shown shown;
    const bool gridGiven;
    const bool dated;   // --date: the table's first field is when it was written
    heard::Table table;
    std::unique_ptr<HeardScreen> screen;
    LiveLink *link = nullptr;
    int connection = 0;   // greetings so far: a reply of an earlier one is dropped
    bool toldNoGrid = false;
    QSet<QString> fromLog;   // calls the log reading made or changed
};

std::unique_ptr<LiveHandler> startHeard(const Args &args, LiveOut &out)
{
    const Shown shown = args.json ? Shown::Json : out.toTerminal() ? Shown::Screen : Shown::Table;
    return std::make_unique<Heard>(args, out, shown);
}

}   // namespace

const Family kHeard = liveFamily("heard", parseHeard, startHeard);
