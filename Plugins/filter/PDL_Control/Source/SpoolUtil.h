// Line input, spool files and output routing of the filter.
//
// Every byte the first pass writes goes through vWrappedFwrite / vWrappedFprintf,
// which send it to the stream (standard output) or, for a job that needs a second
// pass, to spool file A. The spool side keeps nothing in user space beyond one
// fixed buffer, flushed before the file is closed, so the bytes in the file at its
// close are exactly the bytes written.
#pragma once

#include <cstddef>
#include <cstdio>

// Path of spool file A / B (heap strings, null until vCreateSpoolFileName).
extern char* cpSpoolFileAwithPID;
extern char* cpSpoolFileBwithPID;
// Descriptor of spool file A while the first pass writes it, -1 otherwise.
extern int giSpoolHandle;

// Reads one line (or a piece of at most *length - 1 bytes) from `fp` into `buf`,
// byte-exact: the terminator (LF, CR LF or a lone CR) is kept, NUL bytes are kept,
// and a zero byte is stored after the bytes. On entry *length is the capacity of
// `buf`; on return it is the number of bytes stored. Returns `buf`, or null at the
// end of the input when no byte was stored (and always for a capacity below 2).
char* psgets(char* buf, std::size_t* length, FILE* fp);

// The bytes `fp` already holds in its buffer (read, not yet consumed), without
// reading more; null when it holds none. vSkipBufferedInput consumes n of them,
// exactly as n calls of getc would.
const char* pcBufferedInput(FILE* fp, std::size_t* avail);
void vSkipBufferedInput(FILE* fp, std::size_t n);

// Makes both spool file names: the fixed spool directory and name, the process id,
// "." and six random letters and digits, drawn anew for each name and each call, so
// that nobody can guess them ahead and two jobs of one process never share them.
// The names are null when no random bytes could be had.
void vCreateSpoolFileName();
// Makes fresh names and creates file A at its name (mode 0664), never using what is
// already there (a file or a link); a name that is taken is drawn again, a few
// times. File B is not created: its name is known to nobody until the booklet makes
// it. On failure giSpoolHandle stays -1.
void vCreateSpoolFile();
// Flushes and closes spool file A; giSpoolHandle keeps its value.
void vCloseSpoolFile();
// True when spool file A was created and every write to it so far succeeded.
bool bSpoolFileHealthy();

// Writes size * count bytes to spool file A when spoolFlag is 1, else to `stream`.
void vWrappedFwrite(const void* bytes, std::size_t size, std::size_t count, FILE* stream,
                    int spoolFlag);
// Writes the zero-terminated `text` (no formatting) like vWrappedFwrite.
void vWrappedFprintf(FILE* stream, const char* text, int spoolFlag);
