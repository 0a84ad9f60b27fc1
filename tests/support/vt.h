// A small terminal for the waterfall's tests: the part of VT100/xterm that
// a full-screen program uses (cursor position, erase, attributes, scroll
// region, insert line, the alternate screen, cursor visibility, line
// wrapping), so that a test can compare what a screen shows instead of the
// bytes that drew it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class VirtualTerminal {
public:
    struct Cell {
        QString text = QStringLiteral(" ");
        QByteArray style;   // the SGR parameters in force, "" for the default
        bool operator==(const Cell &o) const { return text == o.text && style == o.style; }
    };

    VirtualTerminal(int cols, int rows) : cols(cols), rows(rows) { clear(); }

    // The parser's state lives in members, so a sequence or a UTF-8 character split between two
    // calls is completed by the second.
    void feed(const QByteArray &bytes)
    {
        for (const char ch : bytes)
            step(static_cast<unsigned char>(ch));
    }

    // The text of line `row` (0-based), trailing blanks kept.
    QString line(int row) const
    {
        QString s;
        for (const Cell &c : screen[row])
            s += c.text;
        return s;
    }
    QStringList text() const
    {
        QStringList l;
        for (int r = 0; r < rows; ++r)
            l << line(r);
        return l;
    }
    const Cell &at(int row, int col) const { return screen[row][col]; }
    // Compares text and style of the cells only; cursor position and modes may differ.
    bool sameScreen(const VirtualTerminal &o) const { return screen == o.screen; }

    int cols;
    int rows;
    bool altScreen = false;
    bool cursorVisible = true;
    bool autowrap = true;
    int top = 0;   // scroll region, 0-based, inclusive
    int bottom = 0;
    // Kept as the text that arrived, so "1;31" and "31;1" count as different styles.
    QByteArray sgr;
    int row = 0;
    // Equals cols after the last column was written: the wrap is still pending.
    int col = 0;

private:
    enum class Mode { Ground, Escape, Csi };

    // Blanks all cells in the default style and makes the whole screen the scroll region. The
    // cursor stays where it is.
    void clear()
    {
        screen = QList<QList<Cell>>(rows, QList<Cell>(cols));
        top = 0;
        bottom = rows - 1;
    }

    QList<Cell> blankLine() const
    {
        Cell blank;
        blank.style = sgr;
        return QList<Cell>(cols, blank);
    }

    void lineFeed()
    {
        if (row == bottom) {
            screen.removeAt(top);
            screen.insert(bottom, blankLine());
        } else if (row < rows - 1) {
            ++row;
        }
    }

    void put(const QString &ch)
    {
        // The wrap waits for the next character: on 80 columns the 80th leaves col at 80, and only
        // the 81st moves to a new line. A line filled exactly therefore does not scroll the
        // screen.
        if (col >= cols) {
            if (autowrap) {
                col = 0;
                lineFeed();
            } else {
                col = cols - 1;
            }
        }
        screen[row][col] = Cell{ch, sgr};
        ++col;
    }

    void step(unsigned char b)
    {
        if (b == 0x18 || b == 0x1a) {   // CAN, SUB: any sequence ends
            mode = Mode::Ground;
            utf8.clear();
            return;
        }
        switch (mode) {
        case Mode::Ground:
            ground(b);
            return;
        case Mode::Escape:
            if (b == '[') {
                mode = Mode::Csi;
                params.clear();
            } else {
                // The byte after ESC is swallowed here, so a two-byte sequence such as ESC 7 draws
                // nothing.
                mode = Mode::Ground;
            }
            return;
        case Mode::Csi:
            // A byte from 0x40 to 0x7e ends the sequence; whatever comes before it, a leading '?'
            // included, is gathered in params.
            if (b >= 0x40 && b <= 0x7e) {
                mode = Mode::Ground;
                csi(char(b));
            } else {
                params += char(b);
            }
            return;
        }
    }

    void ground(unsigned char b)
    {
        if (b == 0x1b) {
            mode = Mode::Escape;
            utf8.clear();
        } else if (b == '\r') {
            col = 0;
        } else if (b == '\n') {
            lineFeed();
        } else if (b < 0x20 || b == 0x7f) {
            // other controls draw nothing
        } else if (b < 0x80) {
            put(QString(QChar(b)));
        } else {
            utf8 += char(b);
            const unsigned char lead = static_cast<unsigned char>(utf8[0]);
            // The lead byte tells the length: 0xe2 asks for 3 bytes, so nothing is drawn until two
            // more have come.
            const int need = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
            if (utf8.size() >= need) {
                put(QString::fromUtf8(utf8));
                utf8.clear();
            }
        }
    }

    QList<int> numbers() const
    {
        QList<int> n;
        QByteArray p = params;
        if (p.startsWith('?'))
            p.remove(0, 1);
        for (const QByteArray &part : p.split(';'))
            n << (part.isEmpty() ? 0 : part.toInt());
        return n;
    }

    int num(int i, int def) const
    {
        const QList<int> n = numbers();
        return i < n.size() && n[i] > 0 ? n[i] : def;
    }

    void csi(char final)
    {
        const bool priv = params.startsWith('?');
        if (priv && (final == 'h' || final == 'l')) {
            const bool on = final == 'h';
            for (const int mode : numbers()) {
                // Switching either way gives a blank screen and a full scroll region; the cursor
                // does not move.
                if (mode == 1049) {
                    altScreen = on;
                    const QByteArray keep = sgr;
                    sgr.clear();
                    clear();
                    sgr = keep;
                } else if (mode == 25) {
                    cursorVisible = on;
                } else if (mode == 7) {
                    autowrap = on;
                }
            }
            return;
        }
        switch (final) {
        case 'H':
        case 'f':
            // Parameters count from 1, cells from 0, and the result is kept on the screen: "5;200"
            // on 80 columns gives row 4, col 79.
            row = qBound(0, num(0, 1) - 1, rows - 1);
            col = qBound(0, num(1, 1) - 1, cols - 1);
            break;
        case 'K': {
            const Cell blank{QStringLiteral(" "), sgr};
            // col may be cols while a wrap is pending; the last cell is then the one erased.
            for (int c = qMin(col, cols - 1); c < cols; ++c)
                screen[row][c] = blank;
            break;
        }
        case 'J':
            if (num(0, 0) == 2)
                screen = QList<QList<Cell>>(rows, blankLine());
            break;
        case 'm':
            // Each sequence replaces the style instead of adding to it. A leading reset is dropped
            // so that equal looks compare equal: "0;1;31" is stored as "1;31", and "0" as the
            // default.
            sgr = params;
            if (sgr == "0")
                sgr.clear();
            else if (sgr.startsWith("0;"))
                sgr.remove(0, 2);
            break;
        case 'r':
            // "2;5" gives top 1 and bottom 4. A region of fewer than two lines, or one that passes
            // the last row, becomes the whole screen.
            top = num(0, 1) - 1;
            bottom = num(1, rows) - 1;
            if (top >= bottom || bottom >= rows) {
                top = 0;
                bottom = rows - 1;
            }
            row = 0;
            col = 0;
            break;
        case 'L':
            if (row >= top && row <= bottom) {
                // Each turn drops the region's last line and puts a blank at the cursor's, so
                // lines below the region stay. The count is capped at the lines from the cursor to
                // bottom.
                for (int i = 0; i < qMin(num(0, 1), bottom - row + 1); ++i) {
                    screen.removeAt(bottom);
                    screen.insert(row, blankLine());
                }
            }
            break;
        default:
            break;
        }
    }

    QList<QList<Cell>> screen;
    Mode mode = Mode::Ground;
    QByteArray params;
    QByteArray utf8;
};
