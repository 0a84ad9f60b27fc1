// The usage text and the help of one command, both made from the command
// table and the global options.
#include "cli/cli.h"
#include "commands/globals.h"

namespace {

// The lines of one entry: "  SYNOPSIS", blanks up to `column`, then the
// description; see HelpForm for the line breaks.
void appendEntry(QByteArray &out, const char *synopsis, const char *description, int column)
{
    const QList<QByteArray> syn = QByteArray(synopsis).split('\n');
    const QList<QByteArray> desc = QByteArray(description).split('\n');
    QByteArray first = "  " + syn.first();
    qsizetype d = 0;
    if (first.size() + 2 <= column)
        first += QByteArray(column - first.size(), ' ') + desc.at(d++);
    out += first + '\n';
    // The synopsis goes on under its second word.
    const QByteArray under(2 + syn.first().indexOf(' ') + 1, ' ');
    for (qsizetype i = 1; i < syn.size(); ++i)
        out += under + syn.at(i) + '\n';
    for (; d < desc.size(); ++d)
        out += QByteArray(column, ' ') + desc.at(d) + '\n';
}

QByteArray optionSynopsis(const HelpOption &o)
{
    return o.value ? QByteArray(o.name) + ' ' + o.value : QByteArray(o.name);
}

}   // namespace

QByteArray usageText()
{
    QByteArray out = "Usage: darv-tool [--host HOST] [--port PORT] <command> [args...]\n"
                     "\n"
                     "Commands:\n";
    for (const Command &c : commandTable()) {
        for (const HelpForm &f : c.help.forms)
            appendEntry(out, f.synopsis, f.description, f.column);
    }
    out += "\nOptions:\n";
    // The global options, then the two that stand alone.
    const QList<HelpOption> options = globalOptionHelp() + standAloneOptionHelp();
    for (const HelpOption &o : options)
        appendEntry(out, optionSynopsis(o).constData(), o.description, 17);
    out += "\n"
           "Examples:\n"
           "  darv-tool status\n"
           "  darv-tool config set callsign=W5XYZ grid=DM79AA\n"
           "  darv-tool send \"W4ABC HELLO\" --submode fast\n"
           "  darv-tool radio connect --model 3073 --port /dev/ttyUSB0 --baud 9600 --ptt 1\n"
           "  darv-tool radio freq 14078.0\n"
           "  darv-tool messages --limit 20\n"
           "  darv-tool monitor --filter message.decoded\n"
           "  darv-tool stream --output /tmp/rx.log\n"
           "  darv-tool help monitor\n";
    return out;
}

QByteArray shellHelpText(bool console)
{
    // What the shell refuses is left out: the live modes, batch, shell and
    // stations, the global options (given before "shell").
    QByteArray out = "Commands:\n";
    for (const Command &c : commandTable()) {
        if (c.family && c.family->kind != Family::Kind::Request)
            continue;
        for (const HelpForm &f : c.help.forms) {
            // A guarded PTT holds a connection of its own: not in a batch.
            if (QByteArray(f.synopsis).contains(" --for "))
                continue;
            appendEntry(out, f.synopsis, f.description, f.column);
        }
    }
    if (console) {
        appendEntry(out, "reply TEXT", "Send \"CALL TEXT\" to the last station that called us", 38);
        appendEntry(out, "cq", "Send \"CQ CQ CQ DE MYCALL MYGRID\" (from the status)", 38);
    }
    appendEntry(out, "quit, exit", "End the shell (Ctrl-D on an empty line does the same)", 38);
    out += "\n"
           "help COMMAND shows the forms and options of one command.\n";
    return out;
}

QByteArray commandHelp(const Command &command)
{
    const CommandHelp &h = command.help;
    QByteArray out = "Usage:\n";
    for (const HelpForm &f : h.forms)
        appendEntry(out, f.synopsis, f.description, f.column);
    if (h.options.size() > 0) {
        qsizetype width = 0;
        for (const HelpOption &o : h.options)
            width = qMax(width, optionSynopsis(o).size());
        out += "\nOptions:\n";
        for (const HelpOption &o : h.options) {
            const QByteArray syn = optionSynopsis(o);
            out += "  " + syn + QByteArray(width - syn.size() + 2, ' ') + o.description + '\n';
        }
        QByteArray values;
        for (const HelpOption &o : h.options) {
            if (!o.values)
                continue;
            values += "  " + optionSynopsis(o) + ':';
            for (const char *const *v = o.values; *v; ++v)
                values += QByteArray(" ") + *v;
            values += '\n';
        }
        if (!values.isEmpty())
            out += "\nValues:\n" + values;
    }
    out += "\nExample:\n  darv-tool " + QByteArray(h.example)
         + "\n"
           "\nGlobal options (darv-tool --help) go before the command word.\n";
    return out;
}
