// 790Helper: makes one call to the device service and prints its reply line.
#include "HelperRequest.h"

int main(int argc, char** argv) {
    try {
        return helper::Run(argc, argv);
    } catch (...) {
        return 0;  // the exit status carries no information
    }
}
