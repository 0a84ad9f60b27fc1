// The request/reply envelope on the simulator's side: one JSON object per
// text frame, {"type":"cmd","id":ID,"cmd":METHOD[,"data":{...}]} in and
// {"type":"reply","id":ID,"ok":...,"data"|"error":...} out.
#pragma once

#include <QJsonObject>
#include <QString>

class Station;

struct Answer {
    QString frame;    // the reply frame, compact JSON
    QString method;   // the method asked for (empty when the frame was unusable)
    bool ok = false;
};

// Answers one received text frame. Never throws and never fails to answer:
// a frame that is not a usable request gets an "ok": false reply.
Answer answerFrame(Station &station, const QString &text);

// An event frame {"type":"event","event":NAME,"data":{...}}.
QString eventFrame(const QString &name, const QJsonObject &data);
