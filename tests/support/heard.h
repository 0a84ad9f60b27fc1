// For heard's tests: decoded messages at fixed times, and a scripted
// station that answers heard's two requests (its status, its message log
// page by page).
#pragma once

#include "support/station.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <utility>

// A decoded message from `call` at 2026-12-21T10:MM:00Z.
inline QJsonObject msg(const char *call, int minute, const char *grid = nullptr, int snr = 0,
                       const char *body = "CQ")
{
    QJsonObject m{{"from", call},
                  {"utc_iso",
                   QStringLiteral("2026-12-21T10:%1:00Z").arg(minute, 2, 10, QLatin1Char('0'))},
                  {"time", QStringLiteral("10:%1:00").arg(minute, 2, 10, QLatin1Char('0'))},
                  {"snr_db", snr},
                  {"freq_hz", 1000 + minute},
                  {"body", body}};
    if (grid)
        m.insert("grid", grid);
    return m;
}

inline QString decodedEvent(const QJsonObject &m)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"type", "event"}, {"event", "message.decoded"}, {"data", m}})
            .toJson(QJsonDocument::Compact));
}

// A station that answers status.get with `status` (a reply's data; a
// missing one fails it) and messages.get with its page of `log`. The
// frames of beforeLog and afterLog are pushed right before and right after
// the next reply to the log's first page, once; those of beforeStatus
// right before the next status reply.
struct HeardStation {
    ScriptedStation st;
    QJsonArray log;
    QJsonValue status = QJsonObject{{"callsign", "N0CALL"}, {"grid", "FN42"}};
    bool logFails = false;
    QStringList beforeLog;
    QStringList afterLog;
    QStringList beforeStatus;

    HeardStation()
    {
        st.script = [this](const QJsonObject &req) -> QStringList {
            const QString cmd = req.value("cmd").toString();
            if (cmd == "status.get") {
                return std::exchange(beforeStatus, {})
                    << (status.isObject() ? ScriptedStation::reply(req, status.toObject())
                                          : ScriptedStation::reply(req, {}, false, "radio busy"));
            }
            if (cmd == "messages.get") {
                const QJsonObject d = req.value("data").toObject();
                const int offset = d.value("offset").toInt();
                const int limit = d.value("limit").toInt();
                QJsonArray page;
                for (int i = offset; i < log.size() && i < offset + limit; ++i)
                    page.append(log[i]);
                QStringList frames;
                if (offset == 0)
                    frames = std::exchange(beforeLog, {});
                frames << (logFails ? ScriptedStation::reply(req, {}, false, "log locked")
                                    : ScriptedStation::reply(req, {{"messages", page},
                                                                   {"count", log.size()}}));
                if (offset == 0)
                    frames += std::exchange(afterLog, {});
                return frames;
            }
            return {ScriptedStation::reply(req, {}, false, "unknown command")};
        };
    }

    // The requests received, as "cmd data" (data compact, or nothing).
    QStringList requests() const
    {
        QStringList out;
        for (const QString &f : st.received) {
            const QJsonObject o = QJsonDocument::fromJson(f.toUtf8()).object();
            QString line = o.value("cmd").toString();
            if (o.contains("data"))
                line += ' '
                      + QString::fromUtf8(QJsonDocument(o.value("data").toObject())
                                              .toJson(QJsonDocument::Compact));
            out << line;
        }
        return out;
    }
};
