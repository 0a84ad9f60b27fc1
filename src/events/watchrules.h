// watch's pure parts: what a decoded message is to its rules, the rules
// themselves, the sender locators the run remembers, and the per-station
// rate limit of --once-per. No socket and no process: tests call them.
#pragma once

#include "args.h"
#include "locator.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <list>
#include <optional>

// `call` against a --call pattern, case-insensitively: `*` stands for any
// run of characters (none too), `?` for exactly one; the rest is literal.
// The whole call must match.
bool callMatches(QStringView pattern, QStringView call);

// Whether `text` (1 to 8 characters, either case) could begin a locator:
// each character of the kind its place takes (A-R, A-R, 0-9, 0-9, A-X,
// A-X, 0-9, 0-9). "F", "FN4", "fn42a" are prefixes; "S", "F1", "FN42ab012" are not.
bool isLocatorPrefix(QStringView text);

// What the rules see of one decoded message.
struct Sighting {
    QString from;   // "" when the message names no sender
    QString to;
    QString text;   // body, else raw
    std::optional<int> snrDb;
    QString grid;               // the sender's locator, "" when unknown
    std::optional<double> km;   // from the own locator, when both are known
    std::optional<double> bearing;
};

// The station's own callsign and locator, as the rules need them.
struct OwnStation {
    OwnStation() = default;
    // A grid that is no locator counts as none.
    OwnStation(const QString &call, const QString &grid);

    QString call;                        // "" when unknown (--to-me cannot match)
    QString grid;                        // normalized; "" when unknown
    std::optional<locator::LatLon> at;   // the centre of its square
};

// Whether the message meets every rule given (no rule at all: every one).
bool meetsRules(const WatchArgs &rules, const Sighting &s, const OwnStation &own);

// Keeps the most recently touched entries by callsign (upper-cased), at
// most `limit`: the one touched longest ago goes first.
template <typename V>
class RecentByCall {
public:
    explicit RecentByCall(int limit) : limit(limit) {}

    const V *find(const QString &call) const
    {
        const auto it = index.constFind(call.toUpper());
        return it == index.constEnd() ? nullptr : &(*it)->second;
    }
    void put(const QString &call, V value)
    {
        const QString key = call.toUpper();
        const auto it = index.find(key);
        if (it != index.end())
            order.erase(*it);
        order.emplace_front(key, std::move(value));
        index.insert(key, order.begin());
        if (int(order.size()) > limit) {
            index.remove(order.back().first);
            order.pop_back();
        }
    }
    int size() const { return int(order.size()); }

private:
    int limit;
    std::list<std::pair<QString, V>> order;   // most recent first
    QHash<QString, typename std::list<std::pair<QString, V>>::iterator> index;
};

// The calls a run remembers something about (a locator, a firing): beyond
// this, the one heard longest ago is forgotten, so memory stays flat.
constexpr int kMaxRememberedCalls = 10000;

// The sender's locator: the one the message gives (heard::messageGrid: its
// "grid" member, else its text's last word), else the one last seen for
// that call.
class SenderGrids {
public:
    explicit SenderGrids(int limit = kMaxRememberedCalls) : seen(limit) {}
    // Remembers what this message tells and returns the sender's locator
    // ("" when none is known), normalized as heard::normalizedGrid writes it.
    QString resolve(const QString &from, const QJsonObject &msg);

private:
    RecentByCall<QString> seen;
};

// --once-per: a station fires at most once in `windowMs` (0: every time).
class OncePer {
public:
    explicit OncePer(qint64 windowMs, int limit = kMaxRememberedCalls)
        : windowMs(windowMs), fired(limit)
    {
    }
    // Whether `call` may fire at `nowMs` (a monotonic clock); a yes counts
    // as its firing.
    bool allow(const QString &call, qint64 nowMs);

private:
    qint64 windowMs;
    RecentByCall<qint64> fired;
};

// The facts of a decoded message's data, its sender's locator resolved
// through `grids` and its distance and bearing from `own`.
Sighting sightingOf(const QJsonObject &msg, SenderGrids &grids, const OwnStation &own);
