// N-up line handlers of the first pass: they strip the producing filter's own
// N-up markup from a spooled copy or turn it in place for 180-degree rotation.
#pragma once

#include "FirstPass.h"

// pictwpstops documents. May clear st->echo and write lines of their own.
void vSupportedMainNupAndRotate180Pictwpstops(const FirstPassJob& fp, FirstPassState* st,
                                              const char* line);

// cgpdftops documents. May clear st->echo and write lines of their own.
void vSupportedMainNupAndRotate180Cgpdftops(const FirstPassJob& fp, FirstPassState* st,
                                            const char* line);
