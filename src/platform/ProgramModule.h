// A shared object of the program's own, opened when it is first needed rather than linked: found
// by its file name where the dynamic loader looks for the program's libraries (its run path
// first), and asked for one entry point.
#pragma once

#include <QString>

namespace platform
{

struct ModuleEntry {
    bool opened = false;     // the module was found and opened
    void* address = nullptr; // the entry point; null when the module cannot be opened or lacks it
    QString failure;         // the loader's words when there is no address
};

// Opens `file` (a file name without a directory) and looks up its function `entry`. The module
// stays loaded for the rest of the process.
ModuleEntry programModuleEntry(const char* file, const char* entry);

} // namespace platform
