/*
 * Turns a decoded message into the facts the watch rules look at and decides whether it matches.
 * sightingOf comes first: it reads the fields, asks SenderGrids for the sender's locator and
 * measures from the own station; meetsRules then tests that Sighting. SenderGrids and OncePer
 * carry state from message to message, so messages must pass through them in the order they
 * arrive.
 */
#include "events/watchrules.h"

#include "events/format.h"
#include "events/heard_table.h"
#include "jsonread.h"
#include "locator.h"

namespace {

bool sameLetter(QChar a, QChar b)
{
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

}   // namespace

bool callMatches(QStringView pattern, QStringView call)
{
    // Greedy with one step back: on a mismatch the last '*' takes one
    // character more. Linear in practice, never exponential.
    qsizetype p = 0, c = 0, star = -1, starAt = 0;
    // With "*1A" against "K11A", the star first takes nothing, then "K"; the first "1" fits but
    // "A" fails on the second, so the star takes "K1" and the rest matches.
    while (c < call.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            starAt = c;
        } else if (p < pattern.size()
                   && (pattern[p] == QLatin1Char('?') || sameLetter(pattern[p], call[c]))) {
            ++p;
            ++c;
        } else if (star >= 0) {
            p = star + 1;
            c = ++starAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

bool isLocatorPrefix(QStringView text)
{
    if (text.isEmpty() || text.size() > 8)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i].toUpper().unicode();
        bool ok;
        switch (i) {
        case 0:
        case 1:
            ok = ch >= u'A' && ch <= u'R';
            break;
        case 4:
        case 5:
            ok = ch >= u'A' && ch <= u'X';
            break;
        default:
            ok = ch >= u'0' && ch <= u'9';
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

OwnStation::OwnStation(const QString &call, const QString &grid)
    : call(call), at(locator::centre(grid))
{
    // Set only when centre() accepted the text, so a grid that is no locator leaves both members
    // empty.
    if (at)
        this->grid = heard::normalizedGrid(grid);
}

bool meetsRules(const WatchArgs &rules, const Sighting &s, const OwnStation &own)
{
    if (!rules.calls.isEmpty()) {
        bool any = false;
        for (const QString &pattern : rules.calls)
            any = any || callMatches(pattern, s.from);
        if (!any)
            return false;
    }
    if (!rules.gridPrefix.isEmpty() && !s.grid.startsWith(rules.gridPrefix, Qt::CaseInsensitive))
        return false;
    // A negative withinKm means no such rule. A sighting without a distance fails the rule instead
    // of passing it, and so does one without an SNR below.
    if (rules.withinKm >= 0 && !(s.km && *s.km <= rules.withinKm))
        return false;
    if (rules.snrAboveDb && !(s.snrDb && *s.snrDb > *rules.snrAboveDb))
        return false;
    if (rules.toMe && (own.call.isEmpty() || s.to.compare(own.call, Qt::CaseInsensitive) != 0))
        return false;
    if (!rules.text.isEmpty() && !s.text.contains(rules.text, Qt::CaseInsensitive))
        return false;
    return true;
}

QString SenderGrids::resolve(const QString &from, const QJsonObject &msg)
{
    const std::optional<QString> grid = heard::messageGrid(msg);
    if (from.isEmpty())
        return grid.value_or(QString());   // nobody to remember it for
    if (grid) {
        seen.put(from, *grid);
        return *grid;
    }
    const QString *known = seen.find(from);
    return known ? *known : QString();
}

bool OncePer::allow(const QString &call, qint64 nowMs)
{
    if (windowMs <= 0)
        return true;
    // A refusal stores nothing, so the window runs from the last allowed firing: with 60000 ms and
    // a firing at 1000, 60999 is refused and 61000 allowed.
    if (const qint64 *last = fired.find(call); last && nowMs - *last < windowMs)
        return false;
    fired.put(call, nowMs);
    return true;
}

Sighting sightingOf(const QJsonObject &msg, SenderGrids &grids, const OwnStation &own)
{
    Sighting s;
    s.from = readText(msg, QLatin1String("from"));
    s.to = readText(msg, QLatin1String("to"));
    s.text = decodedText(msg);
    const QJsonValue snr = msg.value(QLatin1String("snr_db"));
    // An integer read that gives the same with either default: a whole number.
    if (snr.toInt(0) == snr.toInt(1))
        s.snrDb = snr.toInt();
    // Resolved before the check of the own locator, since the call also remembers the sender's
    // grid for later messages.
    s.grid = grids.resolve(s.from, msg);
    if (!own.at || s.grid.isEmpty())
        return s;
    if (const auto there = locator::centre(s.grid)) {
        s.km = locator::distanceKm(*own.at, *there);
        s.bearing = locator::bearingDeg(*own.at, *there);
    }
    return s;
}
