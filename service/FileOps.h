// File operations of the service: the writability probe, the property-list write
// and the cancel-file write.
//
// None of them touches the process's file-creation mask, which is process-wide
// while connections run at the same time: a file gets the mode its method gives it
// from the mode it is created with, and fchmod where the mask must not reduce it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace svc {

// Whether the service can open `path` for reading and writing, creating it (with
// mode 0664) when it does not exist. Nothing is written: an existing file keeps its
// content, size, times and mode, and a file made for the probe is removed again.
// False for a path of more than 255 bytes or one holding a zero byte, for a
// directory, a missing parent, no permission, and for a dangling symbolic link
// (which would make the probe create its target).
bool isFilePathWritable_XPC(std::string_view path);

// The file system path of a "file" URL ("file:///p", "file://localhost/p",
// "file:/p"), percent-decoded. Empty for text that is not a valid URL, another
// scheme, another host, a user or port part, a relative reference, or a path that
// decodes to a zero byte. Query and fragment are ignored.
std::optional<std::string> FilePathFromURL(std::string_view url);

// The property-list write: url ":AddURL:END" content. Writes the bytes of content
// (everything after the first marker) to a new file in the target's directory,
// flushes it to disk and renames it over the target, so that the target holds either
// its old content or the whole new one. A symbolic link at the target is followed:
// the file it names is replaced and the link stays. In a sticky directory that
// everyone may write, though, only a link of the service's user or of the
// directory's owner is followed (the rule of the kernel's fs.protected_symlinks,
// whatever that setting says); another user's link there fails the write. A
// replaced file keeps its mode, and its owner and group where the service may set
// them; a new file gets mode 0666 reduced by the process's mask. False without the
// marker, for a URL that FilePathFromURL refuses, for a link refused as above, for a
// target that exists but is not a plain file the service may write, and when
// creating, writing, flushing or renaming fails; then no file has changed and no
// temporary file is left.
bool WriteDictionaryToPlistFile(std::string_view argument);

// The cancel write: cancelFileName ":CancelFileName:". Logs the argument string and
// the name, then appends one byte 0x01 to the existing file (it is never created),
// trying once more when the first write fails. The file is opened without blocking
// and must be a plain file (not a FIFO, a device or a directory). True when the last
// write wrote the byte.
bool CancelFileWrite(std::string_view argument);

// Receives the cancel write's log lines: a syslog priority, a printf format with
// one %s, and its value. The default sends them to syslog.
using LogSink = void (*)(int priority, const char* format, const char* value);
void SetLogSink(LogSink sink);  // null restores the default

}  // namespace svc
