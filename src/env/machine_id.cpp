#include "env/machine_id.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include "com/utf16.h"
#include "com/win32_error.h"
#include "env/environment_facts.h"
#include "sys/file_io.h"
#include "sys/unique_fd.h"

// Build settings, given by the build alone so that they have one source.
#if !defined(STUB_MACHINE_ID_ENTROPY) || !defined(STUB_COMMON_DATA_DIR)
#error "STUB_MACHINE_ID_ENTROPY and STUB_COMMON_DATA_DIR come from the build"
#endif

namespace env {
namespace {

constexpr std::size_t kIdLength = 38;    // UTF-16 units
constexpr std::size_t kGuidLength = 36;  // UTF-16 units
constexpr std::size_t kBodyLength = 36;
// What NewGuidString answers when it has no randomness: not an identity.
constexpr std::string_view kNoGuid = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";

struct VirtualMachineRow {
  std::string_view model;
  std::string_view manufacturer;
};
constexpr VirtualMachineRow kVirtualMachines[] = {
    {"VirtualBox", "innotek GmbH"},
    {"VMware Virtual Platform", "VMware, Inc."},
    {"Virtual Machine", "Microsoft Corporation"},
};

constexpr char kFolderName[] = "UniqueId";
constexpr char kFileName[] = "data";
// Shared by every account: anyone may add the file, nobody may remove or
// replace another account's.
constexpr mode_t kSharedFolderMode = 01777;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kDataFileMode = 0644;

constexpr auto kShareWaitLimit = std::chrono::milliseconds(3000);
constexpr auto kShareRetryDelay = std::chrono::milliseconds(5);
constexpr std::size_t kReadChunk = 64;
// The file holds about a hundred bytes (nonce, 76 bytes of text, tag). Any
// account may have put a file there, of any size: nothing beyond this is read.
constexpr std::size_t kMaxStoredFileSize = 4096;
constexpr std::uint32_t kMaxHardwareAddress = 32;

enum class Disposition { kOpenExisting, kCreateAlways };

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A DMI attribute as the firmware reports it; sysfs ends it with a newline.
std::optional<std::string> ReadDmiValue(const std::string& path) {
  sys::Result<std::string> read = sys::ReadWholeFile(path);
  if (!read.ok()) return std::nullopt;
  std::string value = std::move(read).value();
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

std::optional<std::string> ResolvedPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// An interface backed by hardware on a bus that stays with the computer:
// software interfaces live under /devices/virtual or have no device at all,
// and USB and Bluetooth adapters come and go with the dongle.
bool IsPhysicalAdapter(const std::string& interfaceFolder) {
  const std::string deviceLink = interfaceFolder + "/device";
  struct stat linkStat {};
  if (::lstat(deviceLink.c_str(), &linkStat) != 0 || !S_ISLNK(linkStat.st_mode)) return false;
  const auto device = ResolvedPath(deviceLink);
  if (!device) return false;
  if ((*device + "/").find("/devices/virtual/") != std::string::npos) return false;
  if (AsciiLower(*device).find("/usb") != std::string::npos) return false;
  if (const auto subsystem = ResolvedPath(deviceLink + "/subsystem")) {
    const std::string bus = subsystem->substr(subsystem->rfind('/') + 1);
    if (bus == "usb" || bus == "bluetooth") return false;
  }
  return true;
}

// The stored text is the identifier's UTF-16LE bytes, without a terminator.
std::optional<sys::Bytes> Utf8ToUtf16Le(std::string_view text) {
  const auto units = com::Utf8ToUtf16(text);
  if (!units) return std::nullopt;
  sys::Bytes out;
  out.reserve(units->size() * 2);
  for (char16_t unit : *units) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

// Nothing for an odd byte count or an unpaired surrogate: such a file was
// not written by this program.
std::optional<std::string> Utf16LeToUtf8(const sys::Bytes& bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return com::Utf16ToUtf8(units);
}

// Makes one folder level, or accepts one that is already a real directory.
// A symbolic link is refused: in a world-writable parent anyone could have
// planted it to steer the file elsewhere.
bool MakeOrAcceptFolder(const std::string& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) == 0) {
    // mkdir applies the umask, which would take the sharing bits away.
    sys::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd && ::fchmod(fd.Get(), mode) == 0;
  }
  if (com::LastWin32Error() != com::ERROR_ALREADY_EXISTS) return false;
  struct stat folderStat {};
  return ::lstat(folder.c_str(), &folderStat) == 0 && S_ISDIR(folderStat.st_mode);
}

// Whoever owns the shared folder may remove and replace any file in it, and
// without the sticky bit anyone may: only root's folder or our own, shared
// exactly as made, keeps another account from rewriting our identifier.
bool IsTrustedSharedFolder(const std::string& folder) {
  sys::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat folderStat {};
  if (!fd || ::fstat(fd.Get(), &folderStat) != 0) return false;
  return S_ISDIR(folderStat.st_mode) && (folderStat.st_uid == 0 || folderStat.st_uid == ::geteuid()) &&
         (folderStat.st_mode & 07777) == kSharedFolderMode;
}

// The account's own data folder and the folders above it, as the desktop
// would make them.
bool MakeFolderPath(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
  struct stat folderStat {};
  return ::stat(path.c_str(), &folderStat) == 0 && S_ISDIR(folderStat.st_mode);
}

std::string UserDataFolder(const MachineIdSources& sources) {
  if (!sources.userDataFolder.empty()) return sources.userDataFolder;
  // A relative XDG_DATA_HOME is invalid and ignored, as the desktop does.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share";
  return {};
}

// One open and lock attempt; the Win32 code of the failure, ERROR_SUCCESS
// with fd set otherwise.
com::DWORD TryOpenLocked(const std::string& path, int flags, sys::UniqueFd& fd) {
  // O_NONBLOCK keeps a planted FIFO from blocking the open; regular files
  // ignore it.
  sys::UniqueFd opened(::open(path.c_str(), flags | O_NONBLOCK, kDataFileMode));
  if (!opened) return com::LastWin32Error();
  struct stat openedStat {};
  if (::fstat(opened.Get(), &openedStat) != 0) return com::LastWin32Error();
  if (!S_ISREG(openedStat.st_mode)) return com::ERROR_ACCESS_DENIED;
  if (::flock(opened.Get(), LOCK_EX | LOCK_NB) != 0) return com::LastWin32Error();
  // The holder may have removed the file before letting go: the lock would
  // then guard a file that nobody else opens. Try again on the current one.
  struct stat namedStat {};
  if (::lstat(path.c_str(), &namedStat) != 0 || namedStat.st_dev != openedStat.st_dev ||
      namedStat.st_ino != openedStat.st_ino) {
    return com::ERROR_SHARING_VIOLATION;
  }
  const int statusFlags = ::fcntl(opened.Get(), F_GETFL);
  if (statusFlags < 0 || ::fcntl(opened.Get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    return com::LastWin32Error();
  }
  fd = std::move(opened);
  return com::ERROR_SUCCESS;
}

// An exclusive lock on a fresh open stands for opening without sharing: it
// serialises readers and writers of the file, also across processes. A file
// held by someone else is tried again for a while; any other failure ends the
// attempt at once. Links are never followed: the folder is shared. The file
// is only ever read through it: a writer replaces it by a new one, and never
// opens for writing what someone else may have put there.
sys::UniqueFd OpenFileWithRetry(const std::string& path, Disposition disposition) {
  int flags = O_CLOEXEC | O_NOFOLLOW | O_RDONLY;
  if (disposition == Disposition::kCreateAlways) flags |= O_CREAT;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    sys::UniqueFd fd;
    const com::DWORD error = TryOpenLocked(path, flags, fd);
    if (error == com::ERROR_SUCCESS) return fd;
    if (error != com::ERROR_SHARING_VIOLATION) return {};
    if (std::chrono::steady_clock::now() - start >= kShareWaitLimit) return {};
    std::this_thread::sleep_for(kShareRetryDelay);
  }
}

// The shared file, when its folder can be had and trusted.
std::string SharedDataFile(const MachineIdSources& sources) {
  if (sources.commonDataFolder.empty()) return {};
  const std::string folder = sources.commonDataFolder + "/" + kFolderName;
  if (!MakeOrAcceptFolder(folder, kSharedFolderMode) || !IsTrustedSharedFolder(folder)) return {};
  return folder + "/" + kFileName;
}

// The account's own file; its folders are made only when `make` is set, so
// that reading leaves nothing behind in the account's home.
std::string UserDataFile(const MachineIdSources& sources, bool make) {
  const std::string user = UserDataFolder(sources);
  if (user.empty()) return {};
  const std::string folder = user + "/" + kFolderName;
  if (make && (!MakeFolderPath(user) || !MakeOrAcceptFolder(folder, kPrivateFolderMode))) return {};
  return folder + "/" + kFileName;
}

// A file that others may write could say anything by the next run, and one
// larger than this program writes was not written by it.
std::optional<std::string> ReadIdFile(const MachineIdSources& sources, const std::string& path) {
  sys::Bytes blob;
  {
    const sys::UniqueFd fd = OpenFileWithRetry(path, Disposition::kOpenExisting);
    if (!fd) return std::nullopt;
    struct stat fileStat {};
    if (::fstat(fd.Get(), &fileStat) != 0 || (fileStat.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        fileStat.st_size > static_cast<off_t>(kMaxStoredFileSize)) {
      return std::nullopt;
    }
    // Its owner may still make it grow: the count decides, not the size.
    std::uint8_t chunk[kReadChunk];
    while (blob.size() <= kMaxStoredFileSize) {
      const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      blob.insert(blob.end(), chunk, chunk + got);
    }
  }
  if (blob.empty() || blob.size() > kMaxStoredFileSize) return std::nullopt;
  const sys::Result<sys::Bytes> plain = sys::UnprotectData(blob, sources.entropy, sources.keySource);
  if (!plain.ok()) return std::nullopt;
  return Utf16LeToUtf8(plain.value());
}

// The shared file first; the account's own serves when the shared one
// cannot be trusted or did not take our identifier.
std::optional<std::string> FirstStoredId(const MachineIdSources& sources,
                                         const std::function<bool(const std::string&)>& accept) {
  for (const std::string& path : {SharedDataFile(sources), UserDataFile(sources, false)}) {
    if (path.empty()) continue;
    auto id = ReadIdFile(sources, path);
    if (id && accept(*id)) return id;
  }
  return std::nullopt;
}

// Puts a new file in place of the old. Only a file of our own with no other
// name is replaced: through a second name it could be another account's
// file, which writing would truncate and overwrite, and another account's
// file is theirs.
bool StoreIdFile(const std::string& path, const sys::Bytes& blob) {
  // Held until the new file is in place, so that readers and writers of the
  // old one wait, and then find the new one (see TryOpenLocked).
  const sys::UniqueFd held = OpenFileWithRetry(path, Disposition::kCreateAlways);
  if (!held) return false;
  struct stat heldStat {};
  if (::fstat(held.Get(), &heldStat) != 0 || heldStat.st_uid != ::geteuid() || heldStat.st_nlink != 1) return false;

  std::string temporary = path + ".XXXXXX";
  sys::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  const bool madeTemporary = static_cast<bool>(fd);
  // mkostemp makes it 0600, which would hide it from the other accounts.
  bool complete = madeTemporary && ::fchmod(fd.Get(), kDataFileMode) == 0 &&
                  sys::WriteAll(fd.Get(), blob.data(), blob.size()).ok() && ::fsync(fd.Get()) == 0;
  if (madeTemporary && ::close(fd.Release()) != 0) complete = false;
  complete = complete && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!complete) {
    if (madeTemporary) ::unlink(temporary.c_str());
    // Removed while the lock is still held, so that it is this file that
    // goes and not one another run writes next.
    ::unlink(path.c_str());
  }
  return complete;
}

std::optional<std::string> MakeVirtualMachineId(const MachineIdSources& sources) {
  if (!sources.newGuid) return std::nullopt;
  const std::string guid = sources.newGuid();
  if (guid == kNoGuid || com::Utf16Length(guid) != kGuidLength) return std::nullopt;
  std::string id = "V-" + guid;
  // A random identifier that is not kept would change with every run.
  if (!StoreMachineId(sources, id)) return std::nullopt;
  return id;
}

std::optional<std::string> MakePhysicalMachineId(const MachineIdSources& sources) {
  if (!sources.readPermanentAddress) return std::nullopt;
  std::vector<std::string> addresses;
  for (const auto& adapter : ListPhysicalAdapters(sources)) {
    auto address = sources.readPermanentAddress(adapter);
    if (address && !MachineIdBodyFromAddress(*address).empty()) {
      addresses.push_back(std::move(*address));
    }
  }
  if (addresses.empty()) return std::nullopt;
  const auto smallest = std::min_element(addresses.begin(), addresses.end(), com::Utf16Less{});
  std::string id = "P-" + MachineIdBodyFromAddress(*smallest);
  // The same hardware gives the same identifier again, so an identifier that
  // cannot be kept is still good.
  StoreMachineId(sources, id);
  return id;
}

std::optional<std::string> TryComputeMachineId(const MachineIdSources& sources) {
  bool isVirtual = false;
  if (!IsVirtualMachine(sources, isVirtual)) isVirtual = false;
  const auto stored = FirstStoredId(sources, [](const std::string& id) { return com::Utf16Length(id) == kIdLength; });
  if (stored) return stored;
  return isVirtual ? MakeVirtualMachineId(sources) : MakePhysicalMachineId(sources);
}

}  // namespace

MachineIdSources MachineIdSources::System() {
  MachineIdSources sources;
  sources.commonDataFolder = STUB_COMMON_DATA_DIR;
  sources.readPermanentAddress = ReadPermanentAddress;
  sources.entropy = STUB_MACHINE_ID_ENTROPY;
  sources.newGuid = NewGuidString;
  return sources;
}

std::string MachineIdCache::Get(const MachineIdSources& sources) {
  if (!cached_.empty()) return cached_;
  auto id = TryComputeMachineId(sources);
  if (!id) return kFallbackMachineId;
  cached_ = std::move(*id);
  return cached_;
}

std::string GetMachineId() {
  static MachineIdCache cache;
  return cache.Get(MachineIdSources::System());
}

std::string ComputeMachineId(const MachineIdSources& sources) {
  return TryComputeMachineId(sources).value_or(kFallbackMachineId);
}

bool IsVirtualMachine(const MachineIdSources& sources, bool& flag) {
  const auto model = ReadDmiValue(sources.dmiFolder + "/product_name");
  const auto manufacturer = ReadDmiValue(sources.dmiFolder + "/sys_vendor");
  if (!model || !manufacturer) return false;
  flag = std::any_of(std::begin(kVirtualMachines), std::end(kVirtualMachines), [&](const VirtualMachineRow& row) {
    return row.model == *model && row.manufacturer == *manufacturer;
  });
  return true;
}

std::vector<std::string> ListPhysicalAdapters(const MachineIdSources& sources) {
  std::vector<std::string> names;
  // readdir rather than std::filesystem, whose locale and stream code would
  // be most of a small program that reports (src/firststage).
  if (DIR* folder = opendir(sources.netFolder.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(folder);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> adapters;
  for (auto& name : names) {
    if (IsPhysicalAdapter(sources.netFolder + "/" + name)) adapters.push_back(std::move(name));
  }
  return adapters;
}

std::optional<std::string> ReadPermanentAddress(const std::string& ifname) {
  ifreq request{};
  if (ifname.empty() || ifname.size() >= sizeof request.ifr_name || ifname.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  sys::UniqueFd socketFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socketFd) return std::nullopt;

  alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + kMaxHardwareAddress]{};
  auto* query = new (buffer) ethtool_perm_addr{};
  query->cmd = ETHTOOL_GPERMADDR;
  query->size = kMaxHardwareAddress;
  std::memcpy(request.ifr_name, ifname.data(), ifname.size());
  request.ifr_data = reinterpret_cast<char*>(buffer);
  if (::ioctl(socketFd.Get(), SIOCETHTOOL, &request) != 0 || query->size != 6) return std::nullopt;

  const unsigned char* a = query->data;
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return std::string(text);
}

std::string MachineIdBodyFromAddress(const std::string& address) {
  // The walk only ends by finding characters to copy.
  if (std::none_of(address.begin(), address.end(), IsAsciiAlnum)) return {};
  std::string body;
  std::size_t position = 0;
  while (body.size() < kBodyLength) {
    const std::size_t length = body.size();
    if (length == 8 || length == 13 || length == 18 || length == 23) {
      body += '-';
      continue;
    }
    const char c = address[position];
    position = (position + 1) % address.size();
    if (IsAsciiAlnum(c)) body += c;
  }
  return body;
}

bool ReadStoredMachineId(const MachineIdSources& sources, std::string& text) {
  auto id = FirstStoredId(sources, [](const std::string&) { return true; });
  if (!id) return false;
  text = std::move(*id);
  return true;
}

bool StoreMachineId(const MachineIdSources& sources, const std::string& text) {
  const auto plain = Utf8ToUtf16Le(text);
  if (!plain) return false;
  const sys::Result<sys::Bytes> blob = sys::ProtectData(*plain, sources.entropy, sources.keySource);
  if (!blob.ok()) return false;
  const std::string shared = SharedDataFile(sources);
  if (!shared.empty() && StoreIdFile(shared, blob.value())) return true;
  const std::string user = UserDataFile(sources, true);
  return !user.empty() && StoreIdFile(user, blob.value());
}

std::string StoredMachineIdPath(const MachineIdSources& sources) {
  const std::string shared = SharedDataFile(sources);
  return shared.empty() ? UserDataFile(sources, true) : shared;
}

}  // namespace env
