#include "platform/ProgramModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform
{

namespace
{

// The directories the loader searches for the program itself, in its order (LD_LIBRARY_PATH,
// the run path, the system's). dlopen by a bare name searches the run path of whatever calls
// it, which is the program only when nothing stands between: a sanitizer's interceptor or a
// library such as Qt's QLibrary would make the search theirs and miss the program's module. So
// the program's own list is read and the module opened by its full path, in every build alike.
std::vector<std::string> programSearchPath()
{
    std::vector<std::string> directories;
    void* program = ::dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size;
    if (!program || ::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0)
        return directories;
    std::vector<char> buffer(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (::dlinfo(program, RTLD_DI_SERINFO, info) != 0)
        return directories;
    for (unsigned i = 0; i < info->dls_cnt; ++i)
        directories.emplace_back(info->dls_serpath[i].dls_name);
    return directories;
}

QString loaderWords()
{
    const char* words = ::dlerror();
    return words ? QString::fromLocal8Bit(words) : QString();
}

} // namespace

ModuleEntry programModuleEntry(const char* file, const char* entry)
{
    ModuleEntry result;
    void* handle = nullptr;
    bool found = false;
    for (const std::string& directory : programSearchPath()) {
        const std::string path = directory + '/' + file;
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        found = true;
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        break;
    }
    // Not in a listed directory: the loader's own search by name (its cache of the system's
    // libraries among it).
    if (!found)
        handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        result.failure = loaderWords();
        return result;
    }
    result.opened = true;
    result.address = ::dlsym(handle, entry);
    if (!result.address)
        result.failure = loaderWords();
    return result;
}

} // namespace platform
