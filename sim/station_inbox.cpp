// The inbox: messages received for this station and messages stored for
// other stations to retrieve.
#include "station.h"

#include "params.h"

// The whole inbox goes out in stored order, with no paging. Ids are sent as text and times as UTC.
bool Station::inboxGet(const QJsonObject &, QJsonObject *out, QString *)
{
    QJsonArray list;
    for (const InboxEntry &e : inbox)
        list.append(QJsonObject{{"id", QString::number(e.id)},
                                {"utc_iso", e.when.toUTC().toString(Qt::ISODate)},
                                {"from", e.from},
                                {"to", e.to},
                                {"body", e.body},
                                {"read", e.read}});
    *out = QJsonObject{{"messages", list}};
    return true;
}

namespace {

// Shared by inboxSend and inboxStore. Trimming serves only the test for blank text, so both values
// are passed on with any surrounding spaces they came with.
bool addressAndBody(const QJsonObject &in, QString *to, QString *body, QString *error)
{
    if (!getTextUpTo(in, "to", Need::Required, Station::kMaxText, to, error)
        || !getTextUpTo(in, "body", Need::Required, Station::kMaxInboxBody, body, error))
        return false;
    if (to->trimmed().isEmpty() || body->trimmed().isEmpty()) {
        *error = QStringLiteral("'to' and 'body' must not be empty");
        return false;
    }
    return true;
}

}   // namespace

bool Station::inboxSend(const QJsonObject &in, QJsonObject *out, QString *error)
{
    QString to;
    QString body;
    if (!addressAndBody(in, &to, &body, error))
        return false;
    const int submode = 0;
    // For example, "k1xyz" and "HELLO" give "K1XYZ MSG HELLO"; queueText then puts this station's
    // callsign in front. The body keeps its case here.
    return queueText(to.toUpper() + QStringLiteral(" MSG ") + body, submode, out, error);
}

bool Station::inboxStore(const QJsonObject &in, QJsonObject *out, QString *error)
{
    QString to;
    QString body;
    if (!addressAndBody(in, &to, &body, error))
        return false;
    // A full inbox refuses a stored message, whereas hear() drops the oldest entry to make room.
    // Both limits are tested before an id is drawn, so a refusal uses up none.
    if (inbox.size() >= kMaxInbox) {
        *error = QStringLiteral("inbox full (at most %1 messages)").arg(kMaxInbox);
        return false;
    }
    // The sum starts with the new body, so the limit applies to the inbox as it would become. At
    // 4096 characters each, 64 bodies fill the 262144 exactly and a 65th is refused.
    qsizetype total = body.size();
    for (const InboxEntry &e : std::as_const(inbox))
        total += e.body.size();
    if (total > kMaxInboxTotal) {
        *error = QStringLiteral("inbox full (at most %1 characters of message bodies)")
                     .arg(kMaxInboxTotal);
        return false;
    }
    const InboxEntry e{nextInboxId++, QDateTime::currentDateTimeUtc(),
                       callsign(),    to.toUpper(),
                       body,          false};
    inbox.append(e);
    *out = QJsonObject{{"id", QString::number(e.id)}};
    return true;
}

// The result points into the inbox list itself, which lets inboxMarkRead change the stored entry.
// It holds only until the list is next altered. On null, the caller just passes the failure on.
InboxEntry *Station::findInbox(const QJsonObject &in, QString *error)
{
    int id = 0;
    if (!getInt(in, "id", Need::Required, &id, error))
        return nullptr;
    for (InboxEntry &e : inbox)
        if (e.id == id)
            return &e;
    *error = QStringLiteral("no inbox message with id %1").arg(id);
    return nullptr;
}

bool Station::inboxDelete(const QJsonObject &in, QJsonObject *out, QString *error)
{
    const InboxEntry *e = findInbox(in, error);
    if (!e)
        return false;
    // The id is copied out because removing the entry leaves the pointer dangling, and the reply
    // still needs it.
    const int id = e->id;
    inbox.removeIf([id](const InboxEntry &x) { return x.id == id; });
    *out = QJsonObject{{"id", QString::number(id)}};
    return true;
}

bool Station::inboxMarkRead(const QJsonObject &in, QJsonObject *out, QString *error)
{
    InboxEntry *e = findInbox(in, error);
    if (!e)
        return false;
    e->read = true;
    *out = QJsonObject{{"id", QString::number(e->id)}, {"read", true}};
    return true;
}
