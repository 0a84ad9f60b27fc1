// The two live modes' rendering of one pushed event.
#pragma once

#include "args.h"

#include <QJsonObject>
#include <QString>

class QFile;

// monitor: one line (or indented JSON) per event whose lower-cased name
// holds `lowerFilter`; "error" events go to standard error. Flushes.
// False when standard output could not be written; errno tells why.
bool renderMonitorEvent(const QString &lowerFilter, const QString &name,
                        const QJsonObject &data, const QJsonObject &event);

// stream: decoded messages (and with --frames single frames) as text or
// compact JSON lines, into `file` when there is one, else on standard
// output. Each line is flushed as soon as it is written. False when the
// line could not be written; errno tells why.
bool renderStreamEvent(const Args &args, QFile *file, const QString &name,
                       const QJsonObject &data);
