// The root side's whole run, once pkexec has authorised it: the package
// copied into a fresh root-owned folder and checked there against the
// digest the user side passed, unpacked there, setup started from there and
// waited for, its logs handed back, the folder removed.
#pragma once

#include <string>
#include <vector>

#include "rootside/root_setup_request.h"

namespace rootside {

// The root side's exit status: setup ran (its own end is in the reports),
// or it did not, and the reports' last note says why.
inline constexpr int kRootSetupRan = 0;
inline constexpr int kRootSetupRefused = 1;

// Runs `request` as root, writing the reports to `reportFd`. `environment`
// is the root side's own (NAME=VALUE entries), from which setup's is taken.
// `workBase` is where the run's folder is made.
int RunRootSetup(const RootSetupRequest& request, int reportFd, const std::vector<std::string>& environment,
                 const std::string& workBase);

// The build's base folder for the runs' folders (STUB_ROOT_WORK_DIR).
std::string RootWorkBase();

// The root-setup role of the program: when argv[1] names it, runs it (the
// reports on standard output) and gives its exit status in `exitStatus`.
// False for every other start.
bool MaybeRunRootSetup(int argc, char** argv, int& exitStatus);

}  // namespace rootside
