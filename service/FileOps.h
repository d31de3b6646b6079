// File operations of the service: the writability probe, the property-list write
// and the cancel-file write.
//
// The probe and the cancel write set the process's file-creation mask to 002 and
// leave it there (the SNMP query does the same). The mask is process-wide and
// connections run at the same time, which is harmless only because every setter
// sets this one value; nothing here ever clears the mask.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace svc {

// Whether the service can open `path` for reading and writing, creating it with
// mode 0664 when it does not exist. Nothing is written: an existing file keeps its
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

// The property-list write: url ":AddURL:END" content. Creates the file the URL
// names or replaces its whole content with the bytes of content (everything after
// the first marker), with mode 0666 reduced by the current mask. False without the
// marker, for a URL that FilePathFromURL refuses, or when opening, writing or
// closing fails.
bool WriteDictionaryToPlistFile(std::string_view argument);

// The cancel write: cancelFileName ":CancelFileName:". Logs the argument string and
// the name, then appends one byte 0x01 to the existing file (it is never created),
// trying once more when the first write fails. True when the last write wrote the
// byte.
bool CancelFileWrite(std::string_view argument);

// Receives the cancel write's log lines: a syslog priority, a printf format with
// one %s, and its value. The default sends them to syslog.
using LogSink = void (*)(int priority, const char* format, const char* value);
void SetLogSink(LogSink sink);  // null restores the default

}  // namespace svc
