// Where the program's files live (Quillpod.Ini, Quillpod.log, telnum.dat).
// $QUILLPOD_HOME when set; else the executable's directory when it is writable and not
// the bin directory of an installed tree (a portable install); else
// $XDG_CONFIG_HOME/Quillpod (~/.config/Quillpod), created on first use. Needs a
// QCoreApplication for the executable's directory.
#pragma once

#include <QString>

namespace platform
{

// The home directory with its trailing separator.
QString directory();

// directory() + name.
QString filePath(const QString& name);

// A read-only data file: the home's copy when there is one, else the installed
// data directory's, else the home path (which then does not exist).
QString dataFilePath(const QString& name);

// The data directory (share/quillpod, with its trailing separator) of the installed tree
// whose bin directory is exeDir, or an empty string when exeDir is not in one. Looked up
// beside the executable so that a staged or moved tree finds its own data; root can write
// to /usr/bin, so writability alone would make every installed program portable.
QString installedDataDirectory(const QString& exeDir);

// Makes the home directory when it is missing, private to the user (0700): it holds the log of
// every message sent and the outbox. An existing directory is made private too when
// tightenExisting (the XDG directory, the program's own); a directory the user named, or a
// portable install's, is left as the user set it (the files in it are private themselves).
void makeHome(const QString& dir, bool tightenExisting);

// For tests and for the command line's --home: use this directory from now on.
void setOverride(const QString& dir);

inline const QString kIniName = QStringLiteral("Quillpod.Ini");
inline const QString kLogName = QStringLiteral("Quillpod.log");
inline const QString kPrefixTableName = QStringLiteral("telnum.dat");

} // namespace platform
