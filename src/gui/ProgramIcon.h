// The program's own icon (resources/quillpod-32.png and quillpod.png, drawn from
// resources/quillpod.svg; their pixels compiled into the program).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace gui
{

// Every size the program carries, for window and task-bar use.
QIcon programIcon();

// The icon at 32 x 32, as the about window shows it.
QPixmap programPixmap32();

} // namespace gui
