// The three checks that every command family's table-driven tests run:
// the exact request a command line sends, the output a reply gives, and
// the rejection of a bad command line before anything is contacted.
#pragma once

#include "support/runner.h"
#include "support/station.h"

#include <QJsonDocument>
#include <QtTest>

// Tables read better with JSON literals than with nested initialisers.
inline QJsonObject jsonObject(const QByteArray &text)
{
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &e);
    if (!doc.isObject())
        qFatal("test table holds bad JSON: %s", text.constData());
    return doc.object();
}

// The run sent exactly one frame: a "cmd" envelope with an 8-character id,
// `method`, and `data` exactly (no "data" member at all when it is empty).
inline void checkRequest(const QStringList &args, const QString &method, const QByteArray &data)
{
    ScriptedStation st;
    const RunResult r = runTool(args, &st);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QCOMPARE(r.frames.size(), 1);
    const QJsonObject req = r.request();
    QCOMPARE(req.value("id").toString().size(), 8);
    QJsonObject expected{{"type", "cmd"}, {"id", req.value("id")}, {"cmd", method}};
    if (!data.isEmpty())
        expected.insert("data", jsonObject(data));
    QCOMPARE(r.frames.first().toUtf8(), QJsonDocument(expected).toJson(QJsonDocument::Compact));
}

// The station answers with `reply` (a whole reply object; its "id" is
// filled in). Standard output and standard error must be exactly `out` and
// `err`; the status is 1 when something went to standard error, else 0.
inline void checkRendering(const QStringList &args, const QByteArray &reply,
                           const QByteArray &out, const QByteArray &err)
{
    ScriptedStation st;
    st.replyWithObject(jsonObject(reply));
    const RunResult r = runTool(args, &st);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, err.isEmpty() ? 0 : 1);
}

// The command line is refused with `err` and status 1, and the station is
// never contacted.
inline void checkRejected(const QStringList &args, const QByteArray &err)
{
    ScriptedStation st;
    const RunResult r = runTool(args, &st);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.status, 1);
    QCOMPARE(st.connections, 0);
}
