// The filter's diagnostics sink.
#pragma once

// Discards its message unless OBRENTA_FILTER_DEBUG is set to a non-empty value other
// than "0", in which case the message goes to standard error as a "DEBUG: " line
// (CUPS shows those in the job's log at LogLevel debug).
void vDebugMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reports a job that cannot print at all: one "ERROR: " line on standard error,
// always, so that CUPS shows it to the user and the job does not count as printed.
void vErrorMessage(const char* message);

// Reports something the job prints without: one "WARNING: " line on standard error,
// always (CUPS shows it in the job's state message and log).
void vWarningMessage(const char* message);
