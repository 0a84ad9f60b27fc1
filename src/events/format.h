// The lines of decoded messages and single received frames: pure
// functions, shared by monitor, messages and stream, and callable from
// tests without a process.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class Out;

// A decoded message's text: "body", else "raw", else empty; the first of
// them that is a string ends the search, even an empty one.
QString decodedText(const QJsonObject &msg);

// "[TIME] +FREQHz  SNR±N  FROM → TO  TEXT" with its line break, as UTF-8:
// monitor's line of a decoded message, and (indented) each entry of a
// messages page. The server texts go through `o`, so they are escaped when
// its standard output is a terminal. In each line below, TIME is the
// message's "time", or `stamp` when that is not empty (--date).
QByteArray decodedLine(const QJsonObject &msg, const Out &o, const QString &stamp = QString());

// stream's line of a decoded message, "[TIME] +FREQHz  SNR±N  RX  FROM → TO
// TEXT", and of a single frame, "[TIME] +FREQHz  SNR±N  [TYPE]  TEXT":
// without a line break, the texts unescaped.
QString streamMessageLine(const QJsonObject &msg, const QString &stamp = QString());
QString streamFrameLine(const QJsonObject &frame, const QString &stamp = QString());

// The UTC date and time now, as --date writes it in the brackets:
// "2026-12-21 02:42:27".
QString arrivalStamp();
