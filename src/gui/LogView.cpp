/*
 * Shows a log file in a scroll area by reading just the lines on screen, with the top line, the
 * caret and the selection all held as byte offsets into the file. A change in the file, the view's
 * size or its font goes through fileChanged(), which finds the furthest top, corrects the offsets,
 * and then has layoutRows() fill m_rows and updateScrollBars() fit the bars to them. Scrolling by
 * keys, wheel or bars ends in setTop(), which does the same two steps in the same order. Painting
 * and hit testing work from m_rows, so these must match m_top. Screen readers get a second path
 * over the same file, which translates between byte offsets and character offsets.
 */
#include "gui/LogView.h"

#include "delivery/SendLog.h"
#include "platform/Codec.h"
#include "text/Budget.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace gui
{

namespace
{

// Lines up to this many bytes are decoded and painted whole; longer ones (a message body
// without line breaks) a screen-wide slice at a time, by columns.
constexpr qint64 kWholeLineBytes = 4096;
constexpr int kMarginPx = 4;
// How often a visible view looks whether the file has changed.
constexpr int kWatchMs = 1000;

QFont logFont()
{
    // Shift_JIS's double-byte characters take two columns and the others one in these
    // fonts, so a column is a byte and a long line can be cut anywhere. The first the
    // system has, alone: with the whole list Qt would look every missing one up through
    // all installed fonts. One list of the installed families: asking Qt family by family
    // costs a scan of the font database each.
    static const QStringList installed = QFontDatabase::families();
    QFont font;
    // The family that stays when none of the list is installed.
    font.setFamily(QStringLiteral("monospace"));
    for (const char* family : {"ＭＳ ゴシック", "MS Gothic", "IPAGothic", "IPAゴシック",
                               "Noto Sans Mono CJK JP", "VL Gothic", "TakaoGothic"}) {
        if (installed.contains(QString::fromUtf8(family), Qt::CaseInsensitive)) {
            font.setFamily(QString::fromUtf8(family));
            break;
        }
    }
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

// The text as painted: a tab takes one column like any other character, so that character
// positions stay those of the bytes.
QString forPainting(const QByteArray& bytes, bool utf8)
{
    QString text = utf8 ? QString::fromUtf8(bytes) : platform::fromSjis(bytes);
    text.replace(u'\t', u' ');
    return text;
}

// Bytes [from, to) of the log as copied: each line in its record's charset, CR LF as LF.
QString forCopying(delivery::LogReader& reader, qint64 from, qint64 to)
{
    return reader.decode(from, to).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The length in bytes of the character at `at` and the UTF-16 units it decodes to: CR LF
// together, a Shift_JIS lead byte with its trail byte, a UTF-8 sequence whole.
std::pair<int, int> characterAt(const QByteArray& bytes, qsizetype at, bool utf8)
{
    // The caller passes an index inside the bytes; there is no check for an empty array here.
    const auto c = uchar(bytes[at]);
    if (at + 1 < bytes.size() && c == '\r' && bytes[at + 1] == '\n')
        return {2, 1};
    // A lead byte that is the last byte has no trail byte to take, so it counts as one byte and
    // the walk cannot step past the end.
    if (!utf8)
        return {at + 1 < bytes.size() && text::isLeadByte(c) ? 2 : 1, 1};
    const int length = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
    // Bytes from 0xF8 up fell into the three-byte case above. They and a sequence cut off by the
    // end count as one byte, so a caller walking the text still advances.
    if (c >= 0xF8 || at + length > bytes.size())
        return {1, 1};
    // Continuation bytes have the top bits 10. If one is missing, just the first byte is taken and
    // the next call starts at the byte after it.
    for (int k = 1; k < length; ++k) {
        if ((uchar(bytes[at + k]) & 0xC0) != 0x80)
            return {1, 1};
    }
    // A four-byte sequence lies beyond the 16-bit range and becomes a surrogate pair, two units in
    // a QString.
    return {length, length == 4 ? 2 : 1};
}

// A read-only text over a string, for the platform's own rules of words, lines and sentences.
class StringText : public QAccessibleTextInterface
{
public:
    explicit StringText(QString text) : m_text(std::move(text)) {}
    // This and characterCount() are what the inherited boundary searches work from; the members
    // below merely satisfy the interface.
    QString text(int start, int end) const override { return m_text.mid(start, std::max(0, end - start)); }
    int characterCount() const override { return int(m_text.size()); }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override
    {
        *start = *end = 0;
        return {};
    }

private:
    QString m_text;
};

// Screen readers read the whole log, as Select All and Copy give it (CR LF as LF), move the
// caret and select in it. The log is not read when the window opens: the first question
// indexes it in pieces of whole lines (where each piece starts, in bytes and in characters),
// and each answer then decodes only the pieces it needs.
class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    // It has a reader of its own, so that a refresh() made for a screen reader does not use up the
    // change that the view's timer is looking for.
    explicit LogViewAccessible(LogView* view)
        : QAccessibleWidget(view, QAccessible::EditableText), m_reader(view->path())
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast has to be spelled out: the result is a void pointer, and the text interface is
        // a second base class whose address differs from that of the object.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    // QAccessibleWidget::text(QAccessible::Text), the name and description, stays beside this one.
    using QAccessibleWidget::text;
    QString text(int start, int end) const override
    {
        index();
        start = std::clamp(start, 0, int(m_chars));
        // A negative end means the end of the log, and an end before start gives an empty range.
        end = end < 0 ? int(m_chars) : std::clamp(end, start, int(m_chars));
        if (start == end)
            return {};
        const size_t first = pieceAt(start);
        // The piece of the last character wanted, not of `end` itself: a range that stops exactly
        // where a piece starts need not decode that piece.
        const size_t last = pieceAt(end - 1);
        QString joined;
        for (size_t i = first; i <= last; ++i)
            joined += pieceText(i);
        // Offsets count from the start of the log and the joined text from its first piece. With a
        // first piece starting at character 60000, a start of 60010 is index 10 here.
        return joined.mid(start - m_pieces[first].chars, end - start);
    }
    int characterCount() const override
    {
        index();
        return int(m_chars);
    }
    void selection(int selectionIndex, int* start, int* end) const override
    {
        *start = *end = 0;
        const LogView* v = view();
        if (selectionIndex != 0 || !v->hasSelection())
            return;
        *start = offsetOf(std::min(v->anchorPosition(), v->cursorPosition()));
        *end = offsetOf(std::max(v->anchorPosition(), v->cursorPosition()));
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { view()->clearSelection(); }
    // Offsets become bytes here; the view then clamps them to the file and scrolls to the caret if
    // its line is off screen.
    void setSelection(int, int start, int end) override { view()->setSelection(byteOf(start), byteOf(end)); }
    int cursorPosition() const override { return offsetOf(view()->cursorPosition()); }
    void setCursorPosition(int position) override
    {
        // Anchor and cursor at the same byte make a caret with nothing selected.
        const qint64 at = byteOf(position);
        view()->setSelection(at, at);
    }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int start, int) override { setCursorPosition(start); }
    QString attributes(int, int* start, int* end) const override
    {
        *start = *end = 0;
        return {};
    }

    // Words, lines and sentences by the platform's rules, over the piece that holds the
    // offset and its neighbours: pieces end at line ends, so a line never straddles two.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override
    {
        return nearby(
            offset, [&](StringText& t, int at) { return t.textBeforeOffset(at, type, start, end); }, start,
            end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override
    {
        return nearby(
            offset, [&](StringText& t, int at) { return t.textAfterOffset(at, type, start, end); }, start,
            end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return nearby(
            offset, [&](StringText& t, int at) { return t.textAtOffset(at, type, start, end); }, start, end);
    }

private:
    // One entry of the index. The last entry is an end mark that holds the file's size and the
    // total of characters, so entry i + 1 bounds piece i.
    struct Piece {
        qint64 byte = 0;  // its first byte
        qint64 chars = 0; // characters before it
    };
    // The least size of a piece other than the last: it runs on to the end of the line that holds
    // this byte, so a long line makes it larger.
    static constexpr qint64 kPieceBytes = 64 * 1024;

    // The constructor takes nothing but a LogView, which makes the cast valid.
    LogView* view() const { return static_cast<LogView*>(widget()); }

    // (Re)builds the index when the file changed since the last question.
    void index() const
    {
        // refresh() stands first so that it runs for each question; m_indexed forces the first
        // build even when the file has not changed.
        if (!m_reader.refresh() && m_indexed)
            return;
        m_indexed = true;
        // An empty file leaves the end mark alone in the list, so m_pieces is never empty after
        // this and the lookups can rely on an entry.
        m_pieces.clear();
        m_chars = 0;
        const qint64 size = m_reader.size();
        for (qint64 at = 0; at < size;) {
            qint64 next = size;
            if (at + kPieceBytes < size) {
                next = m_reader.nextLineStart(m_reader.lineStart(at + kPieceBytes));
                // With no later line start the rest of the file is one piece. The test also makes
                // sure that `at` moves forward, without which the loop would not end.
                if (next <= at || next < 0)
                    next = size;
            }
            // The piece is stored before its own characters are added, because its count is of
            // those in front of it.
            m_pieces.push_back({at, m_chars});
            m_chars += charsIn(at, next);
            at = next;
        }
        m_pieces.push_back({size, m_chars}); // the end
    }
    // Characters as the copied text counts them: CR LF is one, a double-byte character one.
    qint64 charsIn(qint64 from, qint64 to) const { return forCopying(m_reader, from, to).size(); }

    // The last piece that starts at or before the offset. With pieces at characters 0 and 70000
    // and the end mark at 90000, offset 69999 gives 0, 70000 gives 1 and 90000 gives 2, the end
    // mark.
    size_t pieceAt(qint64 offset) const
    {
        auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                                   [](qint64 o, const Piece& p) { return o < p.chars; });
        return size_t(std::max<ptrdiff_t>(0, (it - m_pieces.begin()) - 1));
    }
    QString pieceText(size_t i) const
    {
        // The end mark has no text, which lets callers run on to it without a test of their own.
        if (i + 1 >= m_pieces.size())
            return {};
        return forCopying(m_reader, m_pieces[i].byte, m_pieces[i + 1].byte);
    }
    // Walks the piece a character at a time until the offset is used up. In "a", CR LF, "b",
    // offset 2 takes one byte for the letter and two for the line break, and so gives byte 3.
    qint64 byteOf(int offset) const
    {
        index();
        offset = std::clamp(offset, 0, int(m_chars));
        const size_t i = pieceAt(offset);
        if (i + 1 >= m_pieces.size())
            return m_reader.size();
        const QByteArray bytes = m_reader.read(m_pieces[i].byte, m_pieces[i + 1].byte - m_pieces[i].byte);
        delivery::RecordCharset charset = m_reader.charsetBefore(m_pieces[i].byte);
        bool utf8 = false;
        qsizetype b = 0;
        qsizetype nextLine = 0; // pieces start at line starts
        for (qint64 left = offset - m_pieces[i].chars; b < bytes.size();) {
            // The charset can change from record to record, so it is settled anew at each line
            // start and fed the lines in order, beginning with what held before the piece.
            if (b == nextLine) {
                const qsizetype lf = bytes.indexOf('\n', b);
                QByteArrayView text(bytes.constData() + b, (lf < 0 ? bytes.size() : lf) - b);
                // The charset is judged on the text of the line alone, without its line end.
                if (text.endsWith('\r'))
                    text.chop(1);
                utf8 = charset.line(text);
                nextLine = lf < 0 ? bytes.size() : lf + 1;
            }
            const auto [length, units] = characterAt(bytes, b, utf8);
            // Stops when the offset is reached, and also in front of a surrogate pair when the
            // offset points between its halves.
            if (units > left)
                break;
            left -= units;
            b += length;
        }
        return m_pieces[i].byte + b;
    }
    // The way back from byteOf(): the characters before the piece, plus those decoded from the
    // piece's start up to the byte. The end mark answers for a byte at the end of the file.
    int offsetOf(qint64 byte) const
    {
        index();
        auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), byte,
                                   [](qint64 b, const Piece& p) { return b < p.byte; });
        const size_t i = size_t(std::max<ptrdiff_t>(0, (it - m_pieces.begin()) - 1));
        if (i + 1 >= m_pieces.size())
            return int(m_chars);
        return int(m_pieces[i].chars + charsIn(m_pieces[i].byte, byte));
    }
    // Puts the question to a short text around the offset and moves the answer back to offsets in
    // the log. With pieces at 0, 70000 and 140000 and offset 140005, the text begins at 70000, the
    // question is asked at 70005, and a start of 70000 comes back as 140000.
    template <typename Ask> QString nearby(int offset, Ask ask, int* start, int* end) const
    {
        index();
        offset = std::clamp(offset, 0, int(m_chars));
        const size_t i = pieceAt(offset);
        const size_t first = i > 0 ? i - 1 : 0;
        // This may be the end mark, which adds nothing to the text.
        const size_t last = std::min(i + 1, m_pieces.size() - 1);
        QString joined;
        for (size_t k = first; k <= last; ++k)
            joined += pieceText(k);
        StringText around(joined);
        const int base = int(m_pieces[first].chars);
        const QString found = ask(around, offset - base);
        // A negative start or end means that nothing was found and must stay negative, so it is
        // not shifted.
        if (*start >= 0)
            *start += base;
        if (*end >= 0)
            *end += base;
        return found;
    }

    // These are mutable because the interface's questions are const, yet the first one, or one
    // after a change in the file, has to build the index.
    mutable delivery::LogReader m_reader;
    mutable bool m_indexed = false;
    mutable std::vector<Piece> m_pieces;
    mutable qint64 m_chars = 0;
};

// Qt asks the installed factories with the object's class name and then those of its base classes;
// null leaves the object to another factory.
QAccessibleInterface* logViewAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(LogView::staticMetaObject.className()) && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView*>(object));
    return nullptr;
}

} // namespace

LogView::LogView(QString path, QWidget* parent) : QAbstractScrollArea(parent), m_reader(std::move(path))
{
    // Bars that come and go would change the viewport's size, and with it the number of rows and
    // the furthest top. Keeping both shown avoids that.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    setFont(logFont());
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LogView::barValueChanged);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &LogView::barActionTriggered);
    // A static initializer runs once in the process, so the factory is installed once however many
    // views are made.
    static const bool accessible = [] {
        QAccessible::installFactory(logViewAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
}

// ---- following the file ---------------------------------------------------------------

void LogView::showEnd()
{
    // The wish is kept in a flag because a hidden view does not read the file: the next
    // fileChanged() carries it out and clears it.
    m_followEnd = true;
    if (isVisible())
        syncWithFile();
    else
        m_synced = false;
}

void LogView::syncWithFile()
{
    // -1 says that nothing laid out earlier counts, so the widest line is measured from scratch.
    const qint64 oldSize = m_synced ? m_reader.size() : -1;
    if (m_reader.refresh() || !m_synced || m_followEnd)
        fileChanged(oldSize);
    // Set last, since fileChanged() still has to see whether the view was in step before this
    // call.
    m_synced = true;
}

void LogView::fileChanged(qint64 oldSize)
{
    // Taken before m_maxTop is worked out anew. A view that stood at the end then follows a
    // growing log, while one scrolled back stays where it is.
    const bool wasAtEnd = m_synced && m_top >= m_maxTop;
    const qint64 size = m_reader.size();
    // A file that shrank has other contents, and the width of a line that is gone would leave the
    // horizontal bar too long.
    if (oldSize < 0 || size < oldSize)
        m_widest = 0;
    // The top that shows the last line at the bottom: a screenful back from the end.
    qint64 top = m_reader.lastLineStart();
    // The count starts at 1 because the last line takes a row itself: with ten full rows this goes
    // back nine lines. A short log stops at its first line.
    for (int i = 1; i < fullRows(); ++i) {
        const qint64 previous = m_reader.previousLineStart(top);
        if (previous < 0)
            break;
        top = previous;
    }
    m_maxTop = top;
    // The selection may lie beyond the end of a file that shrank.
    m_anchor = std::min(m_anchor, size);
    m_cursor = std::min(m_cursor, size);
    if (m_followEnd || wasAtEnd)
        m_top = m_maxTop;
    else
        m_top = std::min(m_reader.lineStart(std::min(m_top, size)), m_maxTop);
    m_followEnd = false;
    // The rows come first: the bars take their page size and their width from what layoutRows()
    // finds.
    layoutRows();
    updateScrollBars();
    viewport()->update();
}

void LogView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    syncWithFile();
    // The file is watched just while the view is shown; hideEvent() stops the timer, and the call
    // above catches up on what was missed.
    m_watch.start(kWatchMs, this);
}

void LogView::hideEvent(QHideEvent* event)
{
    m_watch.stop();
    QAbstractScrollArea::hideEvent(event);
}

void LogView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_watch.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    // The size has to be noted before refresh() replaces it, or fileChanged() could not tell that
    // the file shrank.
    const qint64 oldSize = m_reader.size();
    if (m_reader.refresh())
        fileChanged(oldSize);
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (m_synced)
        fileChanged(m_reader.size()); // the bottom top depends on the rows that fit
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange && m_synced) {
        // Widths measured in the old font no longer hold.
        m_widest = 0;
        fileChanged(m_reader.size());
    }
}

// ---- the rows on screen -----------------------------------------------------------------

int LogView::lineHeight() const
{
    // At least one pixel, since the row counts and the hit test divide by it.
    return std::max(1, fontMetrics().lineSpacing());
}

int LogView::fullRows() const
{
    // Rows that fit entirely. layoutRows() lays out one more for the part of a row left at the
    // bottom.
    return std::max(1, viewport()->height() / lineHeight());
}

qreal LogView::columnWidth() const
{
    return std::max<qreal>(1.0, fontMetrics().horizontalAdvance(u'x'));
}

int LogView::textLeft() const
{
    // The left edge of the text in viewport coordinates; it goes negative once the bar has moved
    // past the margin, so at a bar value of 100 it is -96.
    return kMarginPx - horizontalScrollBar()->value();
}

void LogView::layoutRows()
{
    m_rows.clear();
    // With a height of 205 and lines of 20 this is 11: ten whole rows and one cut off at the
    // bottom. An empty file has no rows at all.
    const int wanted = m_reader.size() == 0 ? 0 : viewport()->height() / lineHeight() + 1;
    const QFontMetricsF metrics(font());
    qint64 start = m_top;
    // Each line's charset from its record's first line, carried on from row to row.
    delivery::RecordCharset charset = wanted > 0 ? m_reader.charsetBefore(start) : delivery::RecordCharset();
    while (start >= 0 && int(m_rows.size()) < wanted) {
        Row row;
        row.start = start;
        row.lineEnd = m_reader.lineEnd(start);
        // One byte more than the limit is asked for, so that a longer head shows that the line
        // goes beyond it.
        const QByteArray head = m_reader.lineText(start, kWholeLineBytes + 1);
        // A long line is read whole only when a record's first line could end it.
        const bool whole = head.size() > kWholeLineBytes && head.startsWith(delivery::kRecordStart);
        row.utf8 = charset.line(whole ? m_reader.lineText(start) : head);
        if (head.size() > kWholeLineBytes) {
            // A long row keeps no text. Its width is its bytes times the column width, and its
            // visible part is read whenever it is painted.
            row.isLong = true;
            row.textEnd = m_reader.textEnd(start);
            row.width = qreal(row.textEnd - start) * columnWidth();
        } else {
            row.textEnd = start + head.size();
            row.bytes = head;
            row.shown = forPainting(head, row.utf8);
            row.width = metrics.horizontalAdvance(row.shown);
        }
        // The width grows as wider lines come into view and does not shrink on scrolling, which
        // keeps the horizontal bar from jumping.
        m_widest = std::max(m_widest, row.width);
        m_rows.push_back(std::move(row));
        start = m_reader.nextLineStart(start);
    }
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::VisibleDataChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

// Vertical bar values are byte offsets shifted right by m_shift, and the steps are estimates in
// bytes; moves by whole lines are made in barActionTriggered().
void LogView::updateScrollBars()
{
    // A scroll bar counts in int. A furthest top of 3221225472 exceeds INT_MAX / 2 until it is
    // shifted by 2, giving 805306368; one step of the bar is then 4 bytes.
    m_shift = 0;
    while ((m_maxTop >> m_shift) > INT_MAX / 2)
        ++m_shift;
    const qint64 onScreen = m_rows.empty() ? 1 : std::max<qint64>(1, m_rows.back().lineEnd - m_top);
    QScrollBar* vbar = verticalScrollBar();
    // Setting the range or value emits valueChanged, which would be taken for a drag. With a shift
    // it would also move the top, as the lost low bits can lead to an earlier line.
    m_settingBar = true;
    vbar->setRange(0, int(m_maxTop >> m_shift));
    vbar->setPageStep(int(std::clamp<qint64>(onScreen >> m_shift, 1, INT_MAX / 2)));
    vbar->setSingleStep(int(std::clamp<qint64>((onScreen / fullRows()) >> m_shift, 1, INT_MAX / 2)));
    vbar->setValue(int(m_top >> m_shift));
    m_settingBar = false;
    QScrollBar* hbar = horizontalScrollBar();
    const int width = int(std::min<qreal>(std::ceil(m_widest) + 2 * kMarginPx, INT_MAX / 2));
    hbar->setRange(0, std::max(0, width - viewport()->width()));
    hbar->setPageStep(std::max(1, viewport()->width()));
    hbar->setSingleStep(std::max(1, int(columnWidth() * 2)));
}

// Expects the start of a line: the offset is clamped to the valid range but not moved to a line
// start.
void LogView::setTop(qint64 start)
{
    start = std::clamp<qint64>(start, 0, m_maxTop);
    if (start == m_top && !m_rows.empty())
        return;
    m_top = start;
    layoutRows();
    updateScrollBars();
    viewport()->update();
}

// Positive counts go down the log. The file is looked at first, so that the steps and the furthest
// top fit its present contents.
void LogView::scrollLines(qint64 lines)
{
    const qint64 oldSize = m_reader.size();
    if (m_reader.refresh())
        fileChanged(oldSize);
    qint64 top = m_top;
    for (; lines > 0; --lines) {
        const qint64 next = m_reader.nextLineStart(top);
        // The furthest top ends the way down, so the last line does not rise above the bottom of a
        // full view.
        if (next < 0 || next >= m_maxTop) {
            top = m_maxTop;
            break;
        }
        top = next;
    }
    for (; lines < 0; ++lines) {
        const qint64 previous = m_reader.previousLineStart(top);
        if (previous < 0)
            break;
        top = previous;
    }
    setTop(top);
}

void LogView::barValueChanged(int value)
{
    if (m_settingBar)
        return;
    // A drag lands on the line that holds the byte dragged to.
    setTop(value >= verticalScrollBar()->maximum() ? m_maxTop : m_reader.lineStart(qint64(value) << m_shift));
}

void LogView::barActionTriggered(int action)
{
    // The arrows and the trough move by lines and pages of lines, not by bytes.
    const qint64 page = std::max(1, fullRows() - 1);
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        scrollLines(1);
        break;
    case QAbstractSlider::SliderSingleStepSub:
        scrollLines(-1);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        scrollLines(page);
        break;
    case QAbstractSlider::SliderPageStepSub:
        scrollLines(-page);
        break;
    case QAbstractSlider::SliderToMinimum:
        setTop(0);
        break;
    case QAbstractSlider::SliderToMaximum:
        setTop(m_maxTop);
        break;
    // A drag is left to valueChanged; returning here keeps the bar at the position the user
    // dragged it to.
    default:
        return;
    }
    // The bar goes on to take its slider position as its value: make that the view's.
    m_settingBar = true;
    verticalScrollBar()->setValue(int(m_top >> m_shift));
    m_settingBar = false;
}

void LogView::scrollContentsBy(int, int)
{
    viewport()->update(); // the rows are painted from the bars' values
}

// ---- painting ---------------------------------------------------------------------------

QString LogView::longRowSlice(const Row& row, qint64* sliceStart)
{
    const qreal column = columnWidth();
    // A few columns more than the width are taken on either side, for characters cut by the edges.
    // At a bar value of 1000 and columns of 8 pixels the slice starts at column 124 - 2 = 122.
    const qint64 first =
        std::max<qint64>(0, qint64((horizontalScrollBar()->value() - kMarginPx) / column) - 2);
    const qint64 count = qint64(viewport()->width() / column) + 6;
    qint64 from = std::min(row.start + first, row.textEnd);
    // A column may fall inside a multibyte character, so the cut moves to where that character
    // starts. The caller needs the resulting start to place the slice.
    from = m_reader.characterStart(row.start, from, row.utf8);
    qint64 to = std::min(row.textEnd, from + count);
    if (to < row.textEnd)
        to = m_reader.characterStart(row.start, to, row.utf8);
    *sliceStart = from;
    return forPainting(m_reader.read(from, to - from), row.utf8);
}

// Fills the row's tables of character boundaries, in bytes and in pixels, when one is first
// needed. Both have an entry per UTF-16 unit plus one for the end of the line.
void LogView::measure(const Row& row) const
{
    if (!row.charBytes.empty() || row.isLong)
        return;
    // Where each character starts in bytes, by the byte classes; a line with bytes the
    // decoder did not take one for one is decoded a character at a time instead.
    std::vector<qint64> starts;
    for (qsizetype i = 0; i < row.bytes.size();) {
        starts.push_back(i);
        i += row.utf8 ? characterAt(row.bytes, i, true).first : text::isLeadByte(row.bytes.at(i)) ? 2 : 1;
    }
    QString shown = row.shown;
    std::vector<qint64> charBytes;
    // Equal counts mean one unit for each character found, so the starts can serve as they are.
    if (qsizetype(starts.size()) == shown.size()) {
        charBytes = starts;
    } else {
        shown.clear();
        // Each character is decoded alone, and the units it yields all point to its first byte. A
        // surrogate pair thus has two entries with the same byte.
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const qint64 end = k + 1 < starts.size() ? starts[k + 1] : row.bytes.size();
            const QString piece = forPainting(row.bytes.mid(starts[k], end - starts[k]), row.utf8);
            for (qsizetype c = 0; c < piece.size(); ++c)
                charBytes.push_back(starts[k]);
            shown += piece;
        }
    }
    // The end of the line is a boundary too, and it makes the table non-empty even for an empty
    // line, which marks the row as measured.
    charBytes.push_back(row.bytes.size());
    const QFontMetricsF metrics(font());
    std::vector<qreal> xs;
    xs.reserve(charBytes.size());
    qreal x = 0;
    for (qsizetype c = 0; c < shown.size(); ++c) {
        xs.push_back(x);
        x += metrics.horizontalAdvance(shown.at(c));
    }
    xs.push_back(x);
    row.charBytes = std::move(charBytes);
    row.charX = std::move(xs);
}

// The distance from the start of the row's text, without margin or scrolling. Positions outside
// the line give its start or its end.
qreal LogView::xOf(const Row& row, qint64 pos) const
{
    if (row.isLong)
        return qreal(std::clamp(pos, row.start, row.textEnd) - row.start) * columnWidth();
    measure(row);
    const qint64 offset = std::clamp(pos, row.start, row.textEnd) - row.start;
    // An offset inside a character goes to the next boundary: with boundaries at bytes 0, 1 and 3,
    // offset 2 gives the x of byte 3. The clamp above guarantees a match.
    const auto at = std::lower_bound(row.charBytes.begin(), row.charBytes.end(), offset);
    return row.charX[std::size_t(at - row.charBytes.begin())];
}

void LogView::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    p.setClipRegion(event->region());
    p.setFont(font());
    const QPalette& pal = palette();
    const int height = lineHeight();
    const int ascent = fontMetrics().ascent();
    const int left = textLeft();
    const qint64 selFrom = std::min(m_anchor, m_cursor);
    const qint64 selTo = std::max(m_anchor, m_cursor);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const Row& row = m_rows[i];
        const int y = int(i) * height;
        qreal x = left;
        QString shown = row.shown;
        if (row.isLong) {
            qint64 sliceStart = row.start;
            shown = longRowSlice(row, &sliceStart);
            // The slice is painted at its own column, so it stays in line with the whole row.
            x += qreal(sliceStart - row.start) * columnWidth();
        }
        p.setPen(pal.color(QPalette::Text));
        p.drawText(QPointF(x, y + ascent), shown);
        // The selection: its part of this line, and the line break when it is selected too.
        if (selFrom < selTo && selFrom <= row.lineEnd && selTo > row.start) {
            const qreal x0 = left + xOf(row, selFrom);
            qreal x1 = left + xOf(row, selTo);
            if (selTo > row.textEnd)
                x1 += columnWidth();
            // At least a pixel wide, so that a selected part without width can still be seen.
            const QRectF band(x0, y, std::max<qreal>(x1 - x0, 1), height);
            p.save();
            p.setClipRect(band, Qt::IntersectClip);
            p.fillRect(band, pal.color(QPalette::Highlight));
            p.setPen(pal.color(QPalette::HighlightedText));
            // The same text is drawn again at the same place, clipped to the band. The letters do
            // not shift, and a character half inside the band changes colour just there.
            p.drawText(QPointF(x, y + ascent), shown);
            p.restore();
        }
    }
}

QStringList LogView::visibleLines()
{
    QStringList lines;
    const int rows = std::min<int>(int(m_rows.size()), viewport()->height() / lineHeight() + 1);
    for (int i = 0; i < rows; ++i) {
        const Row& row = m_rows[std::size_t(i)];
        // A long row contributes the part on screen, not the whole line.
        if (row.isLong) {
            qint64 sliceStart = 0;
            lines << longRowSlice(row, &sliceStart);
        } else {
            lines << row.shown;
        }
    }
    return lines;
}

QString LogView::toPlainText()
{
    // The whole file is decoded into one string here, so the cost grows with the log.
    m_reader.refresh();
    QString text = forCopying(m_reader, 0, m_reader.size());
    if (text.endsWith(u'\n'))
        text.chop(1); // the last line's end starts no further line
    return text;
}

// ---- selection and copying --------------------------------------------------------------

qint64 LogView::positionAt(const QPoint& point)
{
    if (m_rows.empty())
        return 0;
    // Negative heights are tested apart because integer division rounds toward zero: -5 / 20 would
    // give row 0.
    const int index = point.y() < 0 ? -1 : point.y() / lineHeight();
    if (index < 0)
        return m_rows.front().start;
    // Below the last row the position is the start of the following line, so that a drag takes in
    // the line break; at the end of the file it is the file's size.
    if (index >= int(m_rows.size()))
        return m_rows.back().lineEnd < m_reader.size() ? m_rows.back().lineEnd + 1 : m_reader.size();
    const Row& row = m_rows[std::size_t(index)];
    const qreal x = point.x() - textLeft();
    if (row.isLong) {
        // Rounded to the nearest column, then moved back to a character start so that a selection
        // does not split a character.
        const qint64 column = std::max<qint64>(0, qint64(std::lround(x / columnWidth())));
        return m_reader.characterStart(row.start, std::min(row.start + column, row.textEnd), row.utf8);
    }
    measure(row);
    // The character boundary nearest to x.
    const auto after = std::lower_bound(row.charX.begin(), row.charX.end(), x);
    // The first boundary at or after x, unless the one before is nearer. With boundaries at 0, 8
    // and 24 and x at 14, the distances are 6 and 10, so 8 is taken.
    std::size_t k = std::size_t(after - row.charX.begin());
    if (k >= row.charX.size())
        k = row.charX.size() - 1;
    else if (k > 0 && x - row.charX[k - 1] < row.charX[k] - x)
        --k;
    return row.start + row.charBytes[k];
}

QString LogView::selectedText()
{
    // The cursor lies before the anchor after a selection made backwards, so the two are put in
    // order.
    const qint64 from = std::min(m_anchor, m_cursor);
    const qint64 to = std::max(m_anchor, m_cursor);
    return forCopying(m_reader, from, to);
}

void LogView::selectAll()
{
    m_reader.refresh();
    // Set directly and not through setSelection(), which would scroll to the cursor at the end of
    // the log.
    m_anchor = 0;
    m_cursor = m_reader.size();
    viewport()->update();
}

void LogView::setSelection(qint64 anchor, qint64 cursor)
{
    m_reader.refresh();
    m_anchor = std::clamp<qint64>(anchor, 0, m_reader.size());
    m_cursor = std::clamp<qint64>(cursor, 0, m_reader.size());
    const qint64 line = m_reader.lineStart(m_cursor);
    // The last row does not count as on screen, since it may be cut off at the bottom.
    const bool onScreen = !m_rows.empty() && line >= m_rows.front().start && line < m_rows.back().start;
    if (!onScreen)
        setTop(line);
    viewport()->update();
}

void LogView::clearSelection()
{
    // The caret goes back to the start of the log along with the selection.
    m_anchor = m_cursor = 0;
    viewport()->update();
}

void LogView::copy()
{
    // Without a selection the clipboard keeps what it has.
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // A press drops the old selection and sets the fixed end of a new one; moving the mouse then
    // changes the cursor alone.
    m_anchor = m_cursor = positionAt(event->position().toPoint());
    m_selecting = true;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting)
        return;
    const QPoint at = event->position().toPoint();
    // Outside the view each move of the mouse scrolls one line. This comes before the position is
    // looked up, because positionAt() works on the rows as they are after scrolling.
    if (at.y() < 0)
        scrollLines(-1);
    else if (at.y() >= viewport()->height())
        scrollLines(1);
    m_cursor = positionAt(at);
    viewport()->update();
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_selecting = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The whole line under the pointer.
    const qint64 at = positionAt(event->position().toPoint());
    m_anchor = m_reader.lineStart(at);
    // The line break is left out of the selection.
    m_cursor = m_reader.textEnd(m_anchor);
    // The button is still down, and without this the slightest move would pull the cursor away
    // from the end of the line.
    m_selecting = false;
    viewport()->update();
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyItem = menu.addAction(QStringLiteral("コピー(&C)"), this, &LogView::copy);
    copyItem->setEnabled(hasSelection());
    menu.addSeparator();
    menu.addAction(QStringLiteral("すべて選択(&L)"), this, &LogView::selectAll);
    menu.exec(event->globalPos());
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    // A page is one line short of the full rows, so a line stays in sight from one page to the
    // next: 20 rows move by 19.
    const qint64 page = std::max(1, fullRows() - 1);
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->key() == Qt::Key_Up) {
        scrollLines(-1);
    } else if (event->key() == Qt::Key_Down) {
        scrollLines(1);
    } else if (event->key() == Qt::Key_PageUp) {
        scrollLines(-page);
    } else if (event->key() == Qt::Key_PageDown) {
        scrollLines(page);
    } else if (event->key() == Qt::Key_Home) {
        setTop(0);
    } else if (event->key() == Qt::Key_End) {
        setTop(m_maxTop);
    } else if (event->key() == Qt::Key_Left) {
        // Horizontal keys go through the bar, whose value the painting reads.
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (event->key() == Qt::Key_Right) {
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogView::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    // Sideways movement, or a turn with Alt held, is left to the base class.
    if (std::abs(delta.y()) < std::abs(delta.x()) || event->modifiers() & Qt::AltModifier) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Fine-grained wheels (touchpads) add up to whole lines.
    const int unit = std::max(1, 120 / std::max(1, QApplication::wheelScrollLines()));
    // With three lines to a notch of 120 the unit is 40: a delta of 50 scrolls one line and keeps
    // 10 for the next event. Division toward zero makes -50 do the same in the other direction.
    m_wheelDelta += delta.y();
    const int lines = m_wheelDelta / unit;
    m_wheelDelta -= lines * unit;
    // A positive delta means turning the wheel away from the user, which goes up the log; hence
    // the minus sign.
    if (lines != 0)
        scrollLines(-lines);
    event->accept();
}

} // namespace gui
