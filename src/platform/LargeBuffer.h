// Memory for the large buffers of a body (megabytes that are written once, front to back).
#pragma once

#include <QByteArray>

namespace platform
{

// `size` bytes, uninitialised. A buffer of many megabytes asks the system for large pages where
// it grants them on request: a fresh buffer is then filled with a few hundred page faults
// instead of one every 4 KB, which costs more than writing the bytes.
QByteArray largeBuffer(qsizetype size);

} // namespace platform
