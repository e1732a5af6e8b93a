// The data phase as it goes to the wire. Every line that begins with "." gets one more "." in
// front (a line begins at the start of the data and after every line end, across calls), and
// every bare CR and bare LF becomes CR LF, so no sequence inside the data can end it early or be
// read by a server as a different line structure than the one the dots were added for.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace mail
{

class DataTransparency
{
public:
    // Starts a new data phase: the next byte begins a line.
    void begin();
    // Appends `data`, made transparent, to `out`. The work is per line end found, not per byte:
    // the text between line ends is copied as it stands.
    void encode(QByteArrayView data, QByteArray& out);
    // Appends whole lines the caller vouches for: each ends with CR LF, holds no other CR or LF
    // and none begins with "." (base64 lines: their alphabet has no "."). They go out as they
    // stand, which is what encode() would make of them, without a look at each line. The ends
    // are checked (the block must start on a fresh line and end with CR LF; otherwise it goes
    // through encode()); the inside is the caller's promise, checked in debug builds.
    void appendLines(QByteArrayView lines, QByteArray& out);
    // Appends text the caller vouches for: its only line ends are CR LF (no other CR, no other
    // LF) and no line inside it begins with "." (Quoted-Printable with soft breaks only). It
    // may start and end in the middle of a line. It goes out as it stands; the ends are checked
    // (a text that begins a line with ".", follows a bare CR or ends with a CR goes through
    // encode()); the inside is the caller's promise, checked in debug builds.
    void appendText(QByteArrayView text, QByteArray& out);
    // For text under appendText's promise that already lies at the end of the output: whether
    // it can stay there as it stands (then the state moves past it); when not, the caller
    // takes it back out and passes it to encode().
    bool acceptText(QByteArrayView text);
    // Ends the data: appends what the last line needs so that a following "." line stands on a
    // line of its own (the LF of a trailing bare CR, or CR LF when a line is left open).
    void finish(QByteArray& out);

private:
    bool m_lineStart = true;
    bool m_afterCR = false; // the last byte written was a CR whose LF is still to be decided
};

} // namespace mail
