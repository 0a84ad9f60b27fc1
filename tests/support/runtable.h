// Table-driven end-to-end runs: each row names the command line, the reply
// the scripted station gives, the exact request frame it must receive, and
// the expected stdout, stderr and exit status. Also the replies such rows
// use, the check for command lines refused before connecting, and a
// family's rendering on a terminal.
#pragma once

#include "commands/family.h"
#include "output.h"
#include "support/runner.h"
#include "support/station.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

// The frame column of a row the command line must reject before connecting.
inline const QString kNoConnection = QStringLiteral("<no connection>");

// The request frame with its identifier replaced by "ID". Only an
// identifier of 8 lowercase hex digits is replaced, so a malformed one
// makes the comparison fail.
inline QString maskedId(const QString &frame)
{
    static const QRegularExpression id(QStringLiteral("\"id\":\"[0-9a-f]{8}\""));
    QString masked = frame;
    return masked.replace(id, QStringLiteral("\"id\":\"ID\""));
}

// maskedId of every frame, in order.
inline QStringList maskedIds(const QStringList &frames)
{
    QStringList masked;
    for (const QString &f : frames)
        masked.append(maskedId(f));
    return masked;
}

// The frame a request for `method` is, with `data` as compact JSON text
// (empty: no "data" member).
inline QString requestFrame(const char *method, const char *data = "")
{
    QString frame = QStringLiteral("{\"cmd\":\"%1\",").arg(QLatin1String(method));
    if (*data)
        frame += QStringLiteral("\"data\":%1,").arg(QString::fromUtf8(data));
    return frame + QStringLiteral("\"id\":\"ID\",\"type\":\"cmd\"}");
}

// The reply of a request that succeeded with no "data" member.
inline const char kOk[] = R"({"ok":true})";

// The reply of a request that succeeded, with `data` (JSON text) as its "data".
inline QByteArray ok(const QByteArray &data)
{
    return R"({"ok":true,"data":)" + data + "}";
}

inline void addRunColumns()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reply");   // JSON text; "type" and "id" are added
    QTest::addColumn<QString>("frame");   // requestFrame(), "" for none sent, or kNoConnection
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");
}

inline void addRun(const char *name, const QStringList &args, const char *reply,
                   const QString &frame, const QByteArray &out, const QByteArray &err = {},
                   int status = 0)
{
    QTest::newRow(name) << args << QString::fromUtf8(reply) << frame << out << err << status;
}

// A command-line error: one message, status 1, no connection.
inline void addRejected(const char *name, const QStringList &args, const QByteArray &err)
{
    addRun(name, args, "{}", kNoConnection, {}, err, 1);
}

// Runs the current row of a table made with addRunColumns().
inline void verifyRun()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reply);
    QFETCH(QString, frame);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, status);

    ScriptedStation station;
    QJsonParseError parsed;
    QJsonObject whole = QJsonDocument::fromJson(reply.toUtf8(), &parsed).object();
    QVERIFY2(parsed.error == QJsonParseError::NoError, "the row's reply is not JSON");
    whole.insert(QStringLiteral("type"), QStringLiteral("reply"));
    station.replyWithObject(whole);
    const RunResult r = runTool(args, &station);

    QVERIFY(!r.crashed);
    QVERIFY(!r.timedOut);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.status, status);
    if (frame == kNoConnection) {
        QCOMPARE(station.connections, 0);
        return;
    }
    QCOMPARE(station.connections, 1);
    if (frame.isEmpty()) {
        QCOMPARE(r.frames, QStringList());
        return;
    }
    QCOMPARE(r.frames.size(), 1);
    QCOMPARE(maskedId(r.frames.first()), frame);
}

// The columns of a table of command lines refused before connecting:
// "args" and the exact "err" text.
inline void addRejectedColumns()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("err");
}

// Runs the current row of a table made with addRejectedColumns(): the
// command line is refused before connecting, with exactly that message on
// stderr, nothing on stdout and status 1.
inline void verifyRejectedRun()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);
    ScriptedStation st;
    const RunResult r = runTool(args, &st);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.status, 1);
    QCOMPARE(st.connections, 0);
}

// What `family` prints on standard output for the successful reply
// {"ok":true,"data":DATA} to its `subcommand` when both streams are
// terminals (so every server text goes through the terminal escaping).
inline QByteArray renderedOnTerminal(const Family &family, const char *subcommand,
                                     const QJsonObject &data)
{
    Args args;
    args.subcommand = QString::fromUtf8(subcommand);
    const QJsonObject reply{{"ok", true}, {"data", data}};
    Out out(true, true);
    family.render(args, Reply{reply, true, data}, out);
    return out.stdoutText;
}
