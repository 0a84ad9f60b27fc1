// A text as a JSON string, written as the framework's JSON writer writes it,
// for the hot paths that write their JSON by hand (heard's rows, the MQTT
// bridge's spots) instead of through the framework's object model.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

enum class JsonControls {
    C0,        // '"', '\\', \b \f \n \r \t and the other C0 controls as \u00xx
    C0AndC1,   // the same, and DEL and the C1 controls as \u00xx too
};

// `text` quoted and escaped, appended to `out`; everything else as UTF-8.
void appendJsonString(QByteArray &out, const QString &text,
                      JsonControls controls = JsonControls::C0);

// `object` as compact JSON, appended to `out`: byte for byte what the
// framework's writer makes of it (QJsonDocument::toJson(Compact)), without
// the copy into a document and the framework's slower writer.
void appendCompactJson(QByteArray &out, const QJsonObject &object);
