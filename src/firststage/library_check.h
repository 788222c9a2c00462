// Whether the dynamic loader of this system finds and loads each library the
// carried program needs: each one is opened with dlopen(RTLD_NOW |
// RTLD_LOCAL) in a child process of its own, so that this process never
// maps GTK or WebKitGTK (nor runs their constructors), and the loader's own
// words for a refusal come back through a pipe.
//
// Main thread, before any other thread exists (it forks).
#pragma once

#include <string>
#include <vector>

namespace firststage {

struct MissingLibrary {
  std::string soname;
  // dlerror's text, or what became of the child that tried.
  std::string reason;
};

// The libraries of `sonames` that do not load here, in their order; empty
// when all of them load.
std::vector<MissingLibrary> FindMissingLibraries(const std::vector<std::string>& sonames);

}  // namespace firststage
