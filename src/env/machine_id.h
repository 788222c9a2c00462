// The stable 38-character machine identifier: "P-" and a body made from the
// smallest permanent address of a physical network adapter, "V-" and a GUID
// on a recognised virtual machine, or the fallback
// "X-XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX". Once made it is stored, protected,
// in a machine-wide file and read back by every later run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/data_protection.h"

namespace env {

constexpr char kFallbackMachineId[] = "X-XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";

// Where the identifier's inputs and its stored file live. The defaults are
// the system's; tests point them into a scratch tree.
struct MachineIdSources {
  std::string dmiFolder = "/sys/class/dmi/id";  // product_name, sys_vendor
  std::string netFolder = "/sys/class/net";     // one entry per interface
  // Machine-wide data folder (build-time setting) and the per-user fallback
  // used when "UniqueId" cannot be made in it. Empty fallback: computed from
  // XDG_DATA_HOME or HOME.
  std::string commonDataFolder;
  std::string userDataFolder;
  // The permanent hardware address of an interface by name, as
  // "%02X:%02X:%02X:%02X:%02X:%02X", or nothing.
  std::function<std::optional<std::string>(const std::string& ifname)> readPermanentAddress;
  sys::DataProtectionKeySource keySource;
  std::string entropy;                   // 7 bytes; the build-time setting by default
  std::function<std::string()> newGuid;  // NewGuidString by default

  static MachineIdSources System();
};

// The identifier, cached for the rest of the process once read or made. Runs
// on the caller's thread; callers do not run it concurrently.
std::string GetMachineId();

// The cache behind GetMachineId, which owns one for the whole process over
// the system's sources. Only a successful computation is kept; the fallback
// is answered without being kept, so that a later call tries again. Not
// locked, like GetMachineId.
class MachineIdCache {
 public:
  std::string Get(const MachineIdSources& sources);

 private:
  std::string cached_;
};

// Helpers of GetMachineId, exposed for tests. None of them caches.
std::string ComputeMachineId(const MachineIdSources& sources);
bool IsVirtualMachine(const MachineIdSources& sources, bool& flag);
std::vector<std::string> ListPhysicalAdapters(const MachineIdSources& sources);
std::optional<std::string> ReadPermanentAddress(const std::string& ifname);  // ETHTOOL_GPERMADDR
// The 36-character body made by walking the address's letters and digits
// cyclically; empty when it has none, so such an address names nothing.
std::string MachineIdBodyFromAddress(const std::string& address);
// The shared "data" file is used only in a "UniqueId" folder owned by root
// or by us with mode 01777, is read only when nobody else may write it and
// it is at most a few KiB, and is replaced only when it is our own file with
// a single name; anything else leaves the account's own folder. Reading
// answers the first file that reads, the shared one first.
bool ReadStoredMachineId(const MachineIdSources& sources, std::string& text);
bool StoreMachineId(const MachineIdSources& sources, const std::string& text);
// The "data" file's path: the shared one when its folder can be trusted,
// else the account's own; makes the "UniqueId" folder if needed. Empty when
// no folder can be had.
std::string StoredMachineIdPath(const MachineIdSources& sources);

}  // namespace env
