// Hexadecimal decoding of job-ticket values that the print dialog sends encoded.
#pragma once

#include <cstddef>

// Decodes `length` characters of `hexText`, two per byte, into `output`, which must
// hold length / 2 + 1 bytes, and ends the bytes with a zero at index length / 2. The
// encoder writes upper case: a digit or "A"-"F" decodes as usual; other characters
// follow the same arithmetic (byte - 55 above "@", byte - 48 otherwise, modulo 256),
// so a lower-case letter only decodes correctly first in a pair. An odd `length`
// writes nothing at all, not even the zero byte.
void QXCStringDecode(const char* hexText, char* output, std::size_t length);
