#include "NupRotate.h"

// PLACEHOLDER: the N-up markup handling of pictwpstops and cgpdftops documents is
// not built yet; until it is, their lines pass through the first pass unchanged.
void vSupportedMainNupAndRotate180Pictwpstops(char*, char*, int, unsigned char*, unsigned char*,
                                              unsigned char*, int, unsigned char*) {}

// PLACEHOLDER: see above.
void vSupportedMainNupAndRotate180Cgpdftops(int, cups_option_t*, char*, int, unsigned char*, int,
                                            int, unsigned char*, unsigned char*, unsigned char*,
                                            unsigned char*, unsigned char*, unsigned char*,
                                            unsigned char*, unsigned char*, unsigned char*, int,
                                            int) {}
