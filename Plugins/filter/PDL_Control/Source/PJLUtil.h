// Job-ticket writer: the PJL lines of the job header and the composition of a
// template into a line, shared with the feature-section writer (PS_DSC).
//
// Every line is written to the stream given, byte for byte by its length. A line that cannot be
// completed (a missing option or argument, an absent template, too few placeholders, more than 2047
// bytes) is left out whole; nothing is reported. A value that the template puts between the double
// quotes of a PJL line is inserted without double quotes and control characters
// (C0, DEL, C1 as UTF-8), unless it is decoded bytes used whole (kValueHexBytes).
#pragma once

#include "plistAccess.h"

#include <cups/cups.h>

#include <cstddef>
#include <cstdio>

// Longest composed line in bytes.
constexpr std::size_t kMaxComposedLine = 2047;

// Writes the PJL job-ticket lines: the PJL records by ascending serial 0...999, records
// of equal serial in table order, each from the value of its own option when the job
// carries it.
void WritePJLHeader_TypeGeneral(int numOptions, cups_option_t* options, FILE* out,
                                PsPjlTables* tables);

// Applies a record's syntax entries to its option's `value`: a single entry is
// composed whatever the value; of several, every entry whose "Value" equals the value
// ("True"/"False" compared as "true"/"false") is composed, by its template or by the
// first matching complex item. Returns the result of the last composition attempted:
// 0 written, -1 not written or none attempted.
int iCreatePjlDetail(PsPjlTables* tables, int syntaxCount, const char* value, SyntaxEntry* first,
                     int numOptions, cups_option_t* options, FILE* out);
// As iCreatePjlDetail; also adds the number of lines written to *written.
int iCreatePjlDetailCounted(PsPjlTables* tables, int syntaxCount, const char* value,
                            SyntaxEntry* first, int numOptions, cups_option_t* options, FILE* out,
                            int* written);

// Composes and writes one entry's template with its first `count` arguments. A missing
// login name ("obrenta.printers.loginName", exactly) is replaced by the job owner.
// 0 written, -1 not.
int iCreatePjlGeneral(PsPjlTables* tables, SyntaxEntry* entry, int numOptions,
                      cups_option_t* options, FILE* out, int count);
// Composes and writes one complex item's template (no job-owner fallback).
int iCreateComplexPjlGeneral(PsPjlTables* tables, ComplexItem* item, int numOptions,
                             cups_option_t* options, FILE* out, int argCount);

// Rewrites the first `length` bytes of `templateText` into `output`, which must hold
// length + 1 bytes: backslash-n becomes LF, and "%" with one or two digits becomes the
// placeholder "%s" unless a "%" precedes it. The output is zero-terminated and never
// longer than the template.
void vSwapArgument(const char* templateText, char* output, std::size_t length);
