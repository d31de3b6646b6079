// The filter's road of one job, from the command line to the exit status.
#pragma once

// Runs one job as a CUPS filter: argv[1] job id, argv[2] user, argv[3] title,
// argv[4] copies, argv[5] options, argv[6] optional file (standard input otherwise).
// Returns the exit status: 0 printed; 1 wrong command line, unreadable input, failed
// fork, or a job that could not be printed at all (reported on standard error).
int iFilterMain(int argc, char** argv);
