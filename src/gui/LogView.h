// The log viewer's text: a paging view over the log file that reads only what is on screen.
#pragma once

#include "delivery/LogReader.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>

#include <vector>

namespace gui
{

// A read-only view of a text file of Shift_JIS lines ending CR LF (or LF), shown without
// wrapping; the body lines of a record whose first line ends "==========[UTF-8]" are UTF-8. The file is not
// held in memory: the view keeps the position of its first line on screen and reads, decodes and measures
// only the lines it shows, so opening, scrolling and following a growing file cost what is on screen,
// whatever the file's size. The vertical scroll bar runs over the file's bytes (a log's lines are much alike,
// so that is its lines too). While shown, the view looks at the file once a second and follows its end when
// it was at the end.
class LogView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit LogView(QString path, QWidget* parent = nullptr);

    // Looks at the file now and shows its end (after a record was added or the log cleared).
    // When hidden, the view does so the next time it is shown.
    void showEnd();

    // The whole file as shown: its lines joined by LF, without a line end after the last
    // line. Reads the whole file; for copying everything and for tests.
    QString toPlainText();
    // The lines on screen, top first; a very long line as far as it is painted.
    QStringList visibleLines();
    // The byte position of the first line on screen.
    qint64 topPosition() const { return m_top; }
    bool atEnd() const { return m_top >= m_maxTop; }

    bool hasSelection() const { return m_anchor != m_cursor; }
    // The selected bytes, decoded, CR LF as LF.
    QString selectedText();
    void selectAll();
    void clearSelection();
    void copy();

    // Moves the first line on screen by `lines` lines (down when positive).
    void scrollLines(qint64 lines);

    // The selection as byte positions: from the anchor to the cursor (the caret).
    qint64 anchorPosition() const { return m_anchor; }
    qint64 cursorPosition() const { return m_cursor; }
    // Selects from `anchor` to `cursor` (equal: only the caret moves) and brings the cursor's
    // line on screen.
    void setSelection(qint64 anchor, qint64 cursor);
    const QString& path() const { return m_reader.path(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // One line on screen.
    struct Row {
        qint64 start = 0;    // the line's first byte
        qint64 textEnd = 0;  // after its last byte of text (before CR LF)
        qint64 lineEnd = 0;  // its LF, or the file's end
        bool isLong = false; // painted a slice at a time, by columns
        bool utf8 = false;   // a body line of a UTF-8 record
        QByteArray bytes;    // the text of a line that is not long
        QString shown;       // ... decoded, as painted
        qreal width = 0;
        // Where each character of `shown` starts, in bytes from `start` and in pixels;
        // filled when a selection or a click needs them.
        mutable std::vector<qint64> charBytes;
        mutable std::vector<qreal> charX;
    };

    void syncWithFile();
    void fileChanged(qint64 oldSize);
    void setTop(qint64 start);
    void layoutRows();
    void updateScrollBars();
    void barValueChanged(int value);
    void barActionTriggered(int action);
    int lineHeight() const;
    int fullRows() const;
    qreal columnWidth() const;
    int textLeft() const;
    void measure(const Row& row) const;
    qreal xOf(const Row& row, qint64 pos) const;
    qint64 positionAt(const QPoint& point);
    QString longRowSlice(const Row& row, qint64* sliceStart);

    delivery::LogReader m_reader;
    qint64 m_top = 0;    // start of the first line on screen
    qint64 m_maxTop = 0; // the top that puts the last line at the bottom
    int m_shift = 0;     // scroll bar value = byte position >> m_shift
    bool m_settingBar = false;
    bool m_synced = false;
    bool m_followEnd = true;
    qreal m_widest = 0;
    std::vector<Row> m_rows;
    qint64 m_anchor = 0; // selection: from m_anchor to m_cursor, byte positions
    qint64 m_cursor = 0;
    bool m_selecting = false;
    int m_wheelDelta = 0;
    QBasicTimer m_watch;
};

} // namespace gui
