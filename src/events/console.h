// What the console shows of the station, kept from its status and its
// pushed events: the lines of traffic written above the prompt (monitor's
// line of a decoded message, marked when it is directed to the station's
// own callsign; the TX lines with the frame count of the burst), the
// status line at the bottom, and the texts that reply and cq send. Pure:
// the driver (run/batch.cpp) writes what it gives and sends what it asks.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class ConsoleModel {
public:
    // How a message to the station's own callsign is marked: bold, or a
    // "> " in front of its line where there is no colour (NO_COLOR, a dumb
    // terminal). Other lines then start with two blanks, so that the
    // columns stay.
    enum class Mark { Bold, Arrow };
    explicit ConsoleModel(Mark mark) : mark(mark) {}

    // A status (status.get's reply data, or a "status" event's): the
    // callsign, grid, dial frequency, TX enabled and queue size.
    void takeStatus(const QJsonObject &status);

    // The lines (with their breaks, escaped for a terminal) that a pushed
    // event shows above the prompt; empty for one that shows none (status,
    // spectrum, ...). A decoded message directed to our callsign makes its
    // sender the last caller.
    QByteArray eventLines(const QString &name, const QJsonObject &data);

    // "CALL TEXT" to the last caller; empty while none has called.
    QString replyText(const QString &text) const;
    // "CQ CQ CQ DE MYCALL MYGRID"; empty before a status gave the callsign.
    QString cqText() const;

    // The status line, without a break, at most `columns` characters:
    // "STATION  CALL GRID  DIAL kHz BAND  TX on|off  queue N  last caller CALL  HH:MM UTC".
    // `station` is the station as the run shows it; `timeUtc` the "HH:MM".
    // `timeUtc` empty: no time; `queue` false: no queue size (the plain
    // line, shown again when what it says changed, is not to follow every
    // frame).
    QByteArray statusLine(const QByteArray &station, const QString &timeUtc, int columns,
                          bool queue = true) const;

    const QString &lastCaller() const { return caller; }
    const QString &callsign() const { return ownCall; }
    bool hasStatus() const { return statusSeen; }

private:
    bool toUs(const QJsonObject &msg) const;

    Mark mark;
    bool statusSeen = false;
    QString ownCall;
    QString grid;
    double dialKhz = -1;   // -1: not known
    bool txEnabled = false;
    int queueSize = 0;
    QString caller;
    int burstTotal = 0;   // frames of the burst on the air (0: none)
    int burstDone = 0;    // of them, finished
};
