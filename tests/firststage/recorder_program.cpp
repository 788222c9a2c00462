// The program a test first stage carries: it writes what it was started
// with (its arguments, the copy's name variable, its own file and folder)
// into the file FIRST_STAGE_RECORD names, and ends with the status
// FIRST_STAGE_STATUS gives (0 without it).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* record = std::getenv("FIRST_STAGE_RECORD");
  if (record == nullptr) return 2;
  FILE* out = std::fopen(record, "w");
  if (out == nullptr) return 3;
  for (int k = 0; k < argc; ++k) std::fprintf(out, "arg %s\n", argv[k]);
  const char* name = std::getenv("STUB_PRIVATE_COPY_NAME");
  std::fprintf(out, "copy-name %s\n", name ? name : "<unset>");
  char path[PATH_MAX] = {};
  if (readlink("/proc/self/exe", path, sizeof path - 1) > 0) std::fprintf(out, "exe %s\n", path);
  if (getcwd(path, sizeof path) != nullptr) std::fprintf(out, "cwd %s\n", path);
  std::fclose(out);
  const char* status = std::getenv("FIRST_STAGE_STATUS");
  return status ? std::atoi(status) : 0;
}
