/*
 * Fetches the dashboard's password from a file or from the environment, returning false when that
 * source yields none.
 */
#include "dashboard_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sys/unique_fd.h"

namespace dashboard {

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  sys::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) {
    error = "the dashboard's password file " + path + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  // Asked of the open descriptor, not of the path, so the type and mode checked belong to the very
  // file that is read below.
  struct stat status {};
  if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "the dashboard's password file " + path + " is not a regular file";
    return false;
  }
  // One group or other bit is enough to refuse: 0640 leaves 040, while 0600 leaves 0 and passes.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    error = "the dashboard's password file " + path + " may be read or changed by others: chmod 600 it";
    return false;
  }
  std::string content;
  char chunk[512];
  for (ssize_t n; (n = read(file.Get(), chunk, sizeof chunk)) > 0 && content.size() < 4096;) content.append(chunk, n);
  // "secret\r\nnote" gives "secret"; without a line break find_first_of returns npos and substr
  // takes the whole content.
  password = content.substr(0, content.find_first_of("\r\n"));
  std::fill(content.begin(), content.end(), '\0');
  if (password.empty()) {
    error = "the dashboard's password file " + path + " holds no password on its first line";
    return false;
  }
  return true;
}

bool TakePasswordFromEnvironment(std::string& password) {
  const char* value = std::getenv(kPasswordVariable);
  if (value == nullptr || *value == '\0') return false;
  password = value;
  // Only after the copy above, because value points into the environment itself.
  unsetenv(kPasswordVariable);
  return true;
}

}  // namespace dashboard
