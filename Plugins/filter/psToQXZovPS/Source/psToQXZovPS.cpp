// psToQXZovPS: CUPS filter turning a job's PostScript into the printer's PJL job.
#include "FilterDriver.h"
#include "Filter_Debug.h"

#include <exception>

int main(int argc, char** argv) {
    try {
        return iFilterMain(argc, argv);
    } catch (const std::exception& e) {
        vErrorMessage(e.what());
    } catch (...) {
        vErrorMessage("unexpected failure");
    }
    return 1;
}
