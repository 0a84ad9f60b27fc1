// The live waterfall on a terminal: owns what the screen shows (the
// picture's state and what of it was drawn), takes the pushed "spectrum"
// and "message.decoded" events, and draws with the pure functions of
// events/waterfall_render.h. How frames reach the terminal, and how the
// terminal is taken and given back, is TerminalScreen's (events/screen.h).
#pragma once

#include "events/screen.h"
#include "events/waterfall_render.h"

#include <QJsonObject>

class WaterfallScreen : public TerminalScreen {
    Q_OBJECT
public:
    WaterfallScreen(int fd, const waterfall::Settings &settings, QObject *parent = nullptr);

    // A whole frame from the server: {"type":"event","event":NAME,"data":{}}.
    // "spectrum" and "message.decoded" events are drawn, anything else is
    // ignored.
    void handleEvent(const QJsonObject &frame);
    // The data of a "spectrum" event: a new row, labelled with the UTC time.
    void addSpectrum(const QJsonObject &data);
    // The data of a "message.decoded" event: listed and marked.
    void addDecoded(const QJsonObject &data);
    // A line of the tool's own, listed with the decoded messages.
    void addNotice(const QString &text);

    const waterfall::State &state() const { return picture; }

signals:
    // "q" or "Q" was typed (with watchKeys): the user asks the run to end,
    // as in less and top. Other keys are dropped.
    void quitKey();

protected:
    QByteArray compose(int cols, int lines, bool whole) override;

private:
    waterfall::State picture;
    waterfall::Drawn drawn;
};
