/*
 * Tests how a computer gets its 38-character identifier, keeps it in a protected file and caches
 * it. A valid stored value comes first; otherwise a physical machine derives one from its smallest
 * network address and a virtual machine draws a GUID that counts only once stored, with a fixed
 * fallback when neither works. FakeMachine puts all inputs of that computation into a scratch
 * tree. FileHolder and the fork helpers play other processes that lock, plant or read the file,
 * and some tests need root to act as a second account.
 */
#include "env/machine_id.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

namespace env {
namespace {

namespace fs = std::filesystem;

// Mixed into the protection of the stored file; a file protected with another value cannot be read
// back, which the "other entropy" case relies on.
constexpr char kEntropy[] = "Dlm0x7E";
constexpr char kFirstAddress[] = "00:1A:2B:3C:4D:5E";
// The address without its colons, repeated until the 32 places of the 8-4-4-4-12 pattern are full.
// After 001A2B3C and 4D5E the twelve digits are used up, so the third group starts again with
// 001A.
constexpr char kFirstAddressId[] = "P-001A2B3C-4D5E-001A-2B3C-4D5E001A2B3C";
// Sorts before kFirstAddress at the second byte, 0C against 1A, so it wins when both adapters are
// present.
constexpr char kSmallerAddress[] = "00:0C:29:00:00:01";
constexpr char kSmallerAddressId[] = "P-000C2900-0001-000C-2900-0001000C2900";
// What a virtual machine gets from the first GUID that FakeMachine hands out: the call counter is
// the first group. A 2 there therefore shows that a second GUID was drawn.
constexpr char kFirstGuidId[] = "V-00000001-0000-4000-8000-000000000000";
constexpr char kSecondGuidId[] = "V-00000002-0000-4000-8000-000000000000";

// How one network interface looks in the fake sysfs tree.
struct Adapter {
  std::string name;
  std::string devicePath;  // under devices/; empty: the interface has no device link
  std::string subsystem;   // bus or class the device belongs to; empty: none
  // Without a value the fake address reader answers nothing for this interface, which is a
  // different case from an empty address.
  std::optional<std::string> address;
};

// The slot may be a longer path for a device behind a bridge, such as "0000:00:1c.0/0000:03:00.0".
Adapter PciAdapter(const std::string& name, const std::string& slot, const std::optional<std::string>& address) {
  return {name, "pci0000:00/" + slot, "pci", address};
}

// Writes each unit low byte first, so 'Z' becomes 5A 00. Units are copied unchecked, which lets
// the tests store lone surrogates that a real conversion might refuse.
sys::Bytes Utf16Le(std::u16string_view text) {
  sys::Bytes bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// Reads to the end of the stream. On a pipe that end comes when the last write end is closed, so a
// caller must close its own copy first.
std::string ReadAll(int fd) {
  std::string text;
  char chunk[128];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

// Runs body in a forked child and answers its exit status (-1 when it did
// not exit normally).
int RunInChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit leaves without running the exit handlers, or flushing the output buffers, that the child
  // inherited from the test program. An expectation that fails in the child does not reach the
  // parent's results, so body has to report through its return value.
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What a forked child computes and writes to a pipe: another process on the
// same computer.
std::string ComputeInChild(const std::function<std::string()>& body) {
  int fds[2];
  // No identifier looks like this text, so the caller's comparison fails and shows the reason.
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string id = body();
    const bool sent = ::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  // The parent has just closed its own write end; with it open this read would wait forever.
  // Reading comes before waitpid so that a child with more text than the pipe can hold is not left
  // blocked in its write.
  const std::string text = ReadAll(fds[0]);
  ::close(fds[0]);
  // Needed to reap the child and not looked at: a child that fails sends missing or different
  // text, which the comparison in the test shows.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// A child that opens a file (read and write, which does not wait even on a
// FIFO), takes the lock unless told not to, lets the parent know, runs
// whileHeld and exits, which lets the file go.
class FileHolder {
 public:
  // kLeave is for holding a FIFO, where the open end matters and not a lock.
  enum class Lock { kTake, kLeave };

  // Returns once the child holds the file or has failed. The child works on a copy of the parent's
  // memory, so whileHeld may use variables captured by reference, but changes it makes to them
  // stay in the child.
  FileHolder(const fs::path& path, std::function<int(int fd, int control)> whileHeld, Lock lock = Lock::kTake) {
    // From child to parent: one byte says that the file is open and, if asked for, locked.
    int ready[2];
    // From parent to child: nothing is written to it, and its closing is the signal to let go.
    int control[2];
    if (::pipe(ready) != 0 || ::pipe(control) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(control[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      // On failure the child leaves without sending its byte, so the parent finds the pipe at its
      // end and Ready() is false.
      if (fd < 0 || (lock == Lock::kTake && ::flock(fd, LOCK_EX) != 0)) ::_exit(10);
      // Has to follow the lock. Sent earlier, it would let the test touch the file before anyone
      // holds it.
      if (::write(ready[1], "r", 1) != 1) ::_exit(11);
      ::_exit(whileHeld(fd, control[0]));
    }
    ::close(ready[1]);
    ::close(control[0]);
    control_ = control[1];
    char byte = 0;
    // Cannot hang on a dead child, because the parent closed its copy of the write end above: the
    // read then gives 0 and not 1.
    ready_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  // Declare a holder after its FakeMachine, so that the child is gone before the scratch tree is
  // taken down.
  ~FileHolder() { Wait(); }

  bool Ready() const { return ready_; }
  // Closes the control pipe, which the child may wait on (a read of it ends
  // then), and answers the child's exit status.
  int Wait() {
    // Must come before waitpid: a child in HoldUntilReleased waits for this very close, and both
    // processes would wait for each other.
    if (control_ >= 0) ::close(control_);
    control_ = -1;
    // Lets a test call Wait() itself and the destructor call it again; the second call finds no
    // child and returns the status kept from the first.
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  bool ready_ = false;
  // Stays -1 until the child has exited normally, so a child ended by a signal cannot pass for
  // success.
  int status_ = -1;
};

// A computer in a scratch tree: DMI strings, network interfaces with their
// devices, the data folders and a machine identity. Its sources answer
// addresses by interface name and count the GUIDs they hand out.
class FakeMachine {
 public:
  // Builds a physical machine without adapters and with both data folders empty. The UniqueId
  // folders are left out on purpose of the layout: making them is the job of the code under test.
  FakeMachine() {
    root = scratch.path();
    for (const char* folder : {"dmi", "net", "sys/devices", "sys/bus", "common", "user"}) {
      fs::create_directories(root / folder);
    }
    WriteFile(root / "machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    SetDmi("Laptop 14\n", "Example Computers\n");

    sources.dmiFolder = (root / "dmi").string();
    sources.netFolder = (root / "net").string();
    sources.commonDataFolder = (root / "common").string();
    sources.userDataFolder = (root / "user").string();
    sources.keySource.machineIdFiles = {(root / "machine-id").string()};
    sources.entropy = kEntropy;
    // Looks in the map at each call, so a test can change an adapter's address after adding it. An
    // interface without an entry has no readable address.
    sources.readPermanentAddress = [this](const std::string& ifname) -> std::optional<std::string> {
      const auto found = addresses.find(ifname);
      if (found == addresses.end()) return std::nullopt;
      return found->second;
    };
    // Counts from 1, so the first GUID begins with 00000001. The text has 36 characters and fits
    // the 40-byte buffer with its terminator.
    sources.newGuid = [this] {
      char guid[40];
      std::snprintf(guid, sizeof guid, "%08X-0000-4000-8000-000000000000", ++guidCalls);
      return std::string(guid);
    };
  }
  // The two functions in sources capture this; in a copy they would go on using the first
  // machine's addresses and counter.
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  static void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  // Raw file contents; nothing: the file is missing.
  void SetDmi(const std::optional<std::string>& model, const std::optional<std::string>& vendor) {
    // A missing string is a missing file, which differs from an empty one: the first makes the
    // machine's kind unknown, the second is an answer that matches no virtual machine.
    for (const auto& [name, value] : {std::pair{"product_name", model}, std::pair{"sys_vendor", vendor}}) {
      if (value) {
        WriteFile(root / "dmi" / name, *value);
      } else {
        fs::remove(root / "dmi" / name);
      }
    }
  }
  void SetVirtualBox() { SetDmi("VirtualBox\n", "innotek GmbH\n"); }

  // Rebuilds the links of sysfs: net/<name>/device leads to the device's folder, and subsystem
  // inside that leads to a folder named after its bus. Names and device paths must be new to this
  // machine, since create_symlink throws when the link exists.
  void Add(const Adapter& adapter) {
    const fs::path interface = root / "net" / adapter.name;
    fs::create_directories(interface);
    if (!adapter.devicePath.empty()) {
      const fs::path device = root / "sys/devices" / adapter.devicePath;
      fs::create_directories(device);
      if (!adapter.subsystem.empty()) {
        const fs::path bus = root / "sys/bus" / adapter.subsystem;
        fs::create_directories(bus);
        fs::create_symlink(bus, device / "subsystem");
      }
      fs::create_symlink(device, interface / "device");
    }
    // The address does not go into the tree; the fake reader finds it in this map by interface
    // name.
    if (adapter.address) addresses[adapter.name] = *adapter.address;
  }

  fs::path CommonFolder() const { return root / "common" / "UniqueId"; }
  fs::path DataFile() const { return CommonFolder() / "data"; }
  fs::path UserDataFile() const { return root / "user" / "UniqueId" / "data"; }

  // Lets a second account reach the tree, as every account reaches
  // /var/tmp, and add to the common folder as it may there.
  void ShareWithOtherAccounts() {
    // Leaves out CommonFolder(), whose mode the code under test has set and the tests want to see
    // in effect. The sticky bit in 01777 lets any account add entries to common but not remove
    // those of others.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path() != CommonFolder()) ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    ::chmod(root.c_str(), 0755);
    ::chmod((root / "common").c_str(), 01777);
  }

  // Puts bytes in the data file as another program might have left them.
  void WriteData(const sys::Bytes& bytes) {
    // The call also creates the UniqueId folder that the next line writes into. A failed ASSERT
    // here leaves this helper, not the test that called it.
    ASSERT_EQ(StoredMachineIdPath(sources), DataFile().string());
    WriteFile(DataFile(), std::string(bytes.begin(), bytes.end()));
  }
  // Uses the same machine identity as the code under test, so with the default entropy the result
  // can be read back; value() throws if the data could not be protected.
  sys::Bytes Protect(const sys::Bytes& plain, const std::string& entropy = kEntropy) const {
    return sys::ProtectData(plain, entropy, sources.keySource).value();
  }
  // Keeps a file that cannot be read, no value, apart from one that holds an empty text.
  std::optional<std::string> Stored() const {
    std::string text;
    if (!ReadStoredMachineId(sources, text)) return std::nullopt;
    return text;
  }

  testing_support::ScratchFolder scratch;
  fs::path root;
  MachineIdSources sources;
  std::map<std::string, std::string> addresses;
  // A forked child raises its own copy, so GUIDs drawn in a child do not show up here.
  unsigned guidCalls = 0;
};

// Keeps ASCII letters and digits in their case and starts over at the end of the address. A long
// one is cut: of the 36 characters in the third case, 32 are used and WXYZ is left out. The bytes
// C3 A9 count as neither letter nor digit, so "::1-" followed by them yields ones alone.
TEST(MachineIdBodyTest, WalksTheAddressCyclicallyWithHyphensAtFixedLengths) {
  const struct {
    std::string address;
    std::string body;
  } kCases[] = {
      {kFirstAddress, "001A2B3C-4D5E-001A-2B3C-4D5E001A2B3C"},
      {kSmallerAddress, "000C2900-0001-000C-2900-0001000C2900"},
      {"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "01234567-89AB-CDEF-GHIJ-KLMNOPQRSTUV"},
      {"a", "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa"},
      {"::1-\xC3\xA9", "11111111-1111-1111-1111-111111111111"},
      // Nothing to copy: the walk would never end.
      {"", ""},
      {"::-:", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MachineIdBodyFromAddress(c.address), c.body) << c.address;
  }
}

// The adapter that must survive in the cases below. Where it stands next to a left-out one, its
// address decides the result.
const Adapter kPhysical = PciAdapter("enp0s31f6", "0000:00:1f.6", kFirstAddress);
// Each left-out adapter has the smallest address, so keeping it would show.
constexpr char kLowest[] = "00:00:00:00:00:01";

TEST(MachineIdTest, PhysicalIdComesFromTheSmallestAddressOfAKeptAdapter) {
  const struct {
    const char* name;
    std::vector<Adapter> adapters;
    std::string id;
  } kCases[] = {
      {"one adapter", {kPhysical}, kFirstAddressId},
      {"smaller address wins",
       {kPhysical, PciAdapter("enp3s0", "0000:00:1c.0/0000:03:00.0", kSmallerAddress)},
       kSmallerAddressId},
      {"no adapters", {}, kFallbackMachineId},
      {"only a USB adapter",
       {{"enx001122334455", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0", "usb", kLowest}},
       kFallbackMachineId},
      {"USB adapter next to a PCI one",
       {kPhysical, {"enx001122334455", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0", "usb", kLowest}},
       kFirstAddressId},
      {"USB by path alone, any case",
       {kPhysical, {"eth9", "platform/soc/USB3/3-1", "platform", kLowest}},
       kFirstAddressId},
      {"USB by bus alone", {kPhysical, {"eth9", "platform/gadget0", "usb", kLowest}}, kFirstAddressId},
      {"Bluetooth",
       {kPhysical, {"bnep0", "platform/serial8250/tty/ttyS1/hci0", "bluetooth", kLowest}},
       kFirstAddressId},
      {"virtual device", {kPhysical, {"veth0", "virtual/net/veth0", "net", kLowest}}, kFirstAddressId},
      {"no device link", {kPhysical, {"tun0", "", "", kLowest}}, kFirstAddressId},
      {"unreadable address",
       {kPhysical, PciAdapter("eno1", "0000:00:19.0", std::nullopt), PciAdapter("eno2", "0000:00:19.1", "")},
       kFirstAddressId},
      {"address without letters or digits", {kPhysical, PciAdapter("eno1", "0000:00:19.0", "--:--")}, kFirstAddressId},
      {"only an address without letters or digits", {PciAdapter("eno1", "0000:00:19.0", "::")}, kFallbackMachineId},
  };
  for (const auto& c : kCases) {
    // A new machine for each case; otherwise the identifier stored by one case would answer the
    // next.
    FakeMachine machine;
    for (const auto& adapter : c.adapters) machine.Add(adapter);
    EXPECT_EQ(ComputeMachineId(machine.sources), c.id) << c.name;
    EXPECT_EQ(machine.guidCalls, 0u) << c.name;
    // A derived identifier is written to the file, but the fallback is not, so a later run can
    // still find a better answer.
    if (c.id != kFallbackMachineId) {
      EXPECT_EQ(machine.Stored(), c.id) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(machine.DataFile())) << c.name;
    }
  }
}

// Choice and order do not depend on addresses: eth1 has none and is still listed, and wlp2s0 comes
// last although it was added first. A missing folder of interfaces gives an empty list, not an
// error.
TEST(MachineIdTest, ListsKeptAdaptersByNameInOrder) {
  FakeMachine machine;
  machine.Add(PciAdapter("wlp2s0", "0000:00:1c.0/0000:02:00.0", kFirstAddress));
  machine.Add({"lo", "", "", std::nullopt});
  machine.Add({"enx0", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0", "usb", std::nullopt});
  machine.Add(PciAdapter("enp0s31f6", "0000:00:1f.6", kSmallerAddress));
  machine.Add({"bnep0", "platform/serial8250/tty/ttyS1/hci0", "bluetooth", std::nullopt});
  // A device whose bus cannot be told is kept: only known buses are left out.
  machine.Add({"eth1", "platform/ethernet0", "", std::nullopt});

  EXPECT_EQ(ListPhysicalAdapters(machine.sources), (std::vector<std::string>{"enp0s31f6", "eth1", "wlp2s0"}));

  machine.sources.netFolder = (machine.root / "absent").string();
  EXPECT_TRUE(ListPhysicalAdapters(machine.sources).empty());
}

TEST(MachineIdTest, VirtualMachineTableComparesExactly) {
  const struct {
    const char* name;
    std::optional<std::string> model;
    std::optional<std::string> vendor;
    // False when either string could not be read. The machine is then treated as physical and gets
    // its identifier from the adapter.
    bool answered;
    bool isVirtual;
  } kCases[] = {
      {"VirtualBox", "VirtualBox\n", "innotek GmbH\n", true, true},
      {"VMware", "VMware Virtual Platform\n", "VMware, Inc.\n", true, true},
      {"Hyper-V", "Virtual Machine\n", "Microsoft Corporation\n", true, true},
      {"no final newline", "VirtualBox", "innotek GmbH", true, true},
      {"manufacturer's case differs", "VirtualBox\n", "Innotek GmbH\n", true, false},
      {"model's case differs", "virtualbox\n", "innotek GmbH\n", true, false},
      {"rows do not mix", "VirtualBox\n", "VMware, Inc.\n", true, false},
      {"trailing blank", "VirtualBox \n", "innotek GmbH\n", true, false},
      {"only one newline is the file's", "VirtualBox\n\n", "innotek GmbH\n", true, false},
      {"empty strings", "", "", true, false},
      {"no model", std::nullopt, "innotek GmbH\n", false, false},
      {"no manufacturer", "VirtualBox\n", std::nullopt, false, false},
  };
  for (const auto& c : kCases) {
    FakeMachine machine;
    machine.Add(kPhysical);
    machine.SetDmi(c.model, c.vendor);
    // Starts as false, so the check below also shows that an unanswered question does not leave
    // the flag set.
    bool flag = false;
    EXPECT_EQ(IsVirtualMachine(machine.sources, flag), c.answered) << c.name;
    EXPECT_EQ(flag, c.isVirtual) << c.name;
    EXPECT_EQ(ComputeMachineId(machine.sources), c.isVirtual ? kFirstGuidId : kFirstAddressId) << c.name;
  }
}

TEST(MachineIdTest, VirtualMachineKeepsItsRandomIdAcrossRunsAndProcesses) {
  FakeMachine machine;
  machine.Add(kPhysical);
  machine.SetVirtualBox();

  // The first call draws a GUID and stores it, the second finds it in the file; a count of 1 after
  // both proves that.
  EXPECT_EQ(ComputeMachineId(machine.sources), kFirstGuidId);
  EXPECT_EQ(ComputeMachineId(machine.sources), kFirstGuidId);
  EXPECT_EQ(machine.guidCalls, 1u);
  // The child's GUID counter starts where the parent's stands: a GUID of its
  // own would differ.
  EXPECT_EQ(ComputeInChild([&] { return ComputeMachineId(machine.sources); }), kFirstGuidId);
}

// The three texts fail in different ways: the right length without hexadecimal digits, nothing at
// all, and too short. The adapter does not step in, although it could name a physical machine.
TEST(MachineIdTest, VirtualMachineWithoutAGuidGetsTheFallback) {
  FakeMachine machine;
  machine.Add(kPhysical);
  machine.SetVirtualBox();
  for (const std::string guid : {"XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", "", "1234"}) {
    machine.sources.newGuid = [guid] { return guid; };
    EXPECT_EQ(ComputeMachineId(machine.sources), kFallbackMachineId) << guid;
    EXPECT_FALSE(fs::exists(machine.DataFile())) << guid;
  }
}

// 38 is the prefix letter and its hyphen plus the 36 characters of the GUID pattern. Neither
// prefix nor pattern is checked on reading, so a value starting with Z is kept.
TEST(MachineIdTest, StoredValueIsUsedOnlyWhenItHoldsExactly38Characters) {
  const std::u16string ascii38 = u"Z-0123456789ABCDEF0123456789ABCDEF0123";
  ASSERT_EQ(ascii38.size(), 38u);
  const auto withUnit = [&](std::size_t at, char16_t unit) {
    std::u16string text = ascii38;
    text[at] = unit;
    return text;
  };
  // Kept short so that its three escaped bytes would make 38 units.
  const std::u16string loneLow = std::u16string(1, char16_t(0xDC00)) + ascii38.substr(3);

  // Length counts UTF-16 units, not characters or bytes. A surrogate pair plus 36 characters makes
  // 38 units and is used, though it shows 37 characters; U+00E9 plus 36 makes 37 units and is
  // replaced, though it fills 38 UTF-8 bytes.
  const struct {
    const char* name;
    sys::Bytes plain;                 // what the protected file holds
    std::optional<std::string> read;  // what reading the file gives
    bool used;                        // else replaced by a new identifier
  } kCases[] = {
      {"38 characters of another form", Utf16Le(ascii38), "Z-0123456789ABCDEF0123456789ABCDEF0123", true},
      {"the fallback text itself", Utf16Le(u"X-XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"),
       "X-XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", true},
      {"38 units, one not ASCII", Utf16Le(u"\u00e9" + ascii38.substr(1)),
       "\xC3\xA9"
       "-0123456789ABCDEF0123456789ABCDEF0123",
       true},
      {"38 units, one surrogate pair", Utf16Le(u"\U0001F600" + ascii38.substr(2)),
       "\xF0\x9F\x98\x80"
       "0123456789ABCDEF0123456789ABCDEF0123",
       true},
      {"36 characters", Utf16Le(ascii38.substr(2)), "0123456789ABCDEF0123456789ABCDEF0123", false},
      {"39 characters", Utf16Le(ascii38 + u"4"), "Z-0123456789ABCDEF0123456789ABCDEF01234", false},
      {"37 units in 38 UTF-8 bytes", Utf16Le(u"\u00e9" + ascii38.substr(2)),
       "\xC3\xA9"
       "0123456789ABCDEF0123456789ABCDEF0123",
       false},
      {"nothing", {}, "", false},
      {"odd byte count",
       [&] {
         // 77 bytes, which cannot be a whole number of two-byte units.
         sys::Bytes odd = Utf16Le(ascii38);
         odd.push_back('x');
         return odd;
       }(),
       std::nullopt, false},
      {"high surrogate alone", Utf16Le(withUnit(10, 0xD800)), std::nullopt, false},
      {"high surrogate last", Utf16Le(withUnit(37, 0xDBFF)), std::nullopt, false},
      {"low surrogate alone", Utf16Le(loneLow), std::nullopt, false},
  };
  for (const auto& c : kCases) {
    // Runs both kinds of machine because a usable stored value wins on either, while an unusable
    // one is replaced by the kind's own identifier.
    for (const bool isVirtual : {false, true}) {
      FakeMachine machine;
      machine.Add(kPhysical);
      if (isVirtual) machine.SetVirtualBox();
      machine.WriteData(machine.Protect(c.plain));
      EXPECT_EQ(machine.Stored(), c.read) << c.name;
      const std::string expected = c.used ? *c.read : isVirtual ? kFirstGuidId : kFirstAddressId;
      EXPECT_EQ(ComputeMachineId(machine.sources), expected) << c.name << " virtual " << isVirtual;
      // A second read shows that the replacement went into the file and was not just returned.
      EXPECT_EQ(machine.Stored(), expected) << c.name << " virtual " << isVirtual;
    }
  }
}

// Each file fails before its text could be judged: no bytes, the right text without protection,
// and the right text under another entropy. The file is then overwritten, so one bad file does not
// cost the machine its stored identifier for good.
TEST(MachineIdTest, UnreadableStoredFileIsReplaced) {
  const struct {
    const char* name;
    std::function<sys::Bytes(const FakeMachine&)> file;
  } kCases[] = {
      {"empty file", [](const FakeMachine&) { return sys::Bytes(); }},
      {"not protected", [](const FakeMachine&) { return Utf16Le(u"Z-0123456789ABCDEF0123456789ABCDEF0123"); }},
      {"other entropy",
       [](const FakeMachine& m) { return m.Protect(Utf16Le(u"Z-0123456789ABCDEF0123456789ABCDEF0123"), "0000000"); }},
  };
  for (const auto& c : kCases) {
    FakeMachine machine;
    machine.Add(kPhysical);
    machine.WriteData(c.file(machine));
    EXPECT_EQ(ComputeMachineId(machine.sources), kFirstAddressId) << c.name;
    EXPECT_EQ(machine.Stored(), kFirstAddressId) << c.name;
  }
}

TEST(MachineIdTest, WithoutMachineIdentityNothingIsStoredButHardwareStillNames) {
  FakeMachine machine;
  machine.Add(kPhysical);
  // Without a machine identity there is nothing to protect the file with. An address can be read
  // again on the next run, so its identifier is still given out; a random one would differ each
  // time, so a virtual machine gets the fallback.
  machine.sources.keySource.machineIdFiles = {(machine.root / "absent").string()};
  EXPECT_EQ(ComputeMachineId(machine.sources), kFirstAddressId);
  EXPECT_FALSE(fs::exists(machine.DataFile()));

  machine.SetVirtualBox();
  EXPECT_EQ(ComputeMachineId(machine.sources), kFallbackMachineId);
}

TEST(MachineIdTest, UnusableDataFolders) {
  for (const bool isVirtual : {false, true}) {
    FakeMachine machine;
    machine.Add(kPhysical);
    if (isVirtual) machine.SetVirtualBox();
    // Neither folder can hold a UniqueId folder, whoever runs this.
    fs::remove(machine.root / "common");
    fs::remove(machine.root / "user");
    FakeMachine::WriteFile(machine.root / "common", "");
    FakeMachine::WriteFile(machine.root / "user", "");

    EXPECT_EQ(StoredMachineIdPath(machine.sources), "");
    // Storing reports the failure and does not throw, which lets the computation go on to choose
    // between address and fallback.
    EXPECT_FALSE(StoreMachineId(machine.sources, kFirstAddressId));
    EXPECT_EQ(ComputeMachineId(machine.sources), isVirtual ? kFallbackMachineId : kFirstAddressId)
        << "virtual " << isVirtual;
  }
}

TEST(MachineIdTest, MachineWideFolderIsSharedAndTheFileReadableByAll) {
  FakeMachine machine;
  machine.Add(kPhysical);
  // This mask would cut 01777 down to 01700 and 0644 to 0600, so the expected modes show that they
  // are set explicitly. It is restored before the first check, since a failed ASSERT would
  // otherwise leave it in place for later tests.
  const mode_t previous = ::umask(077);
  const std::string id = ComputeMachineId(machine.sources);
  ::umask(previous);

  EXPECT_EQ(id, kFirstAddressId);
  struct stat folder {};
  struct stat file {};
  // lstat and not stat, so a link in place of the folder or file would show its own mode and not
  // its target's.
  ASSERT_EQ(::lstat(machine.CommonFolder().c_str(), &folder), 0);
  ASSERT_EQ(::lstat(machine.DataFile().c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 07777, 01777u);
  EXPECT_EQ(file.st_mode & 07777, 0644u);
}

TEST(MachineIdTest, UserFolderServesWhenTheMachineWideOneCannotBeUsed) {
  const struct {
    const char* name;
    std::function<void(FakeMachine&)> spoil;
  } kCases[] = {
      {"common folder is a file",
       [](FakeMachine& m) {
         fs::remove(m.root / "common");
         FakeMachine::WriteFile(m.root / "common", "");
       }},
      {"UniqueId is a file", [](FakeMachine& m) { FakeMachine::WriteFile(m.CommonFolder(), ""); }},
      {"UniqueId is a link to a folder",
       [](FakeMachine& m) {
         fs::create_directories(m.root / "elsewhere");
         fs::create_symlink(m.root / "elsewhere", m.CommonFolder());
       }},
      {"no common folder configured", [](FakeMachine& m) { m.sources.commonDataFolder.clear(); }},
  };
  for (const auto& c : kCases) {
    FakeMachine machine;
    machine.SetVirtualBox();
    // Has to happen before the first computation, which would otherwise create and use the common
    // folder.
    c.spoil(machine);
    // Folders above the account's data folder are made as needed.
    machine.sources.userDataFolder = (machine.root / "home/.local/share").string();

    EXPECT_EQ(ComputeMachineId(machine.sources), kFirstGuidId) << c.name;
    EXPECT_EQ(ComputeMachineId(machine.sources), kFirstGuidId) << c.name;
    // The second call must find the file in the user folder; a count of 2 would mean that the
    // first GUID was lost.
    EXPECT_EQ(machine.guidCalls, 1u) << c.name;
    EXPECT_TRUE(fs::is_regular_file(machine.root / "home/.local/share/UniqueId/data")) << c.name;
    // Matters for the linked UniqueId: the folder behind the link must not receive the file.
    EXPECT_FALSE(fs::exists(machine.root / "elsewhere/data")) << c.name;
  }
}

// Holds a FIFO's other end open for as long as the test needs: a reader that
// took it for the file would wait for data forever.
int HoldUntilReleased(int, int control) {
  // Nobody writes to the control pipe, so the read returns 0 when the parent closes its end; any
  // other result becomes status 1.
  char byte;
  return ::read(control, &byte, 1) == 0 ? 0 : 1;
}

// Opening a FIFO for reading waits for a writer, and reading one with a silent writer waits for
// data, so the two FIFO cases catch different ways to hang.
TEST(MachineIdTest, PlantedDataFileIsNeverFollowedNorWaitedOn) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<FileHolder>(const FakeMachine&)> plant;
  } kCases[] = {
      {"link to a file",
       [](const FakeMachine& m) {
         FakeMachine::WriteFile(m.root / "victim", "keep");
         fs::create_symlink(m.root / "victim", m.DataFile());
         return std::unique_ptr<FileHolder>();
       }},
      {"FIFO",
       [](const FakeMachine& m) {
         EXPECT_EQ(::mkfifo(m.DataFile().c_str(), 0666), 0);
         return std::unique_ptr<FileHolder>();
       }},
      {"FIFO with a writer",
       [](const FakeMachine& m) {
         EXPECT_EQ(::mkfifo(m.DataFile().c_str(), 0666), 0);
         auto holder = std::make_unique<FileHolder>(m.DataFile(), HoldUntilReleased, FileHolder::Lock::kLeave);
         EXPECT_TRUE(holder->Ready());
         return holder;
       }},
      {"folder",
       [](const FakeMachine& m) {
         fs::create_directory(m.DataFile());
         return std::unique_ptr<FileHolder>();
       }},
  };
  for (const auto& c : kCases) {
    FakeMachine machine;
    machine.Add(kPhysical);
    // Creates the UniqueId folder first; without it the plants below would have no folder to stand
    // in.
    ASSERT_EQ(StoredMachineIdPath(machine.sources), machine.DataFile().string());
    const auto holder = c.plant(machine);

    EXPECT_FALSE(machine.Stored()) << c.name;
    // The account's own folder keeps the identifier instead.
    machine.SetVirtualBox();
    EXPECT_EQ(ComputeMachineId(machine.sources), kFirstGuidId) << c.name;
    EXPECT_EQ(ComputeMachineId(machine.sources), kFirstGuidId) << c.name;
    EXPECT_EQ(machine.guidCalls, 1u) << c.name;
    EXPECT_TRUE(fs::is_regular_file(machine.UserDataFile())) << c.name;
    // Present in the link case alone. Its content shows that nothing was written through the link.
    if (fs::exists(machine.root / "victim")) {
      std::ifstream victim(machine.root / "victim");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep") << c.name;
    }
    if (holder) {
      EXPECT_EQ(holder->Wait(), 0) << c.name;
    }
  }
}

TEST(MachineIdTest, IncompleteWriteLeavesNoFile) {
  FakeMachine machine;
  machine.Add(kPhysical);
  // Leaves a complete file behind, so the child starts by overwriting an existing one and not by
  // creating it.
  ASSERT_TRUE(StoreMachineId(machine.sources, kFirstAddressId));

  // A file size limit below the blob's size makes the write come up short.
  const int status = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Set in a child because a lowered hard limit cannot be raised again without privilege.
    // SIGXFSZ is ignored just above, since by default it would end the process before the failed
    // write could be handled.
    const rlimit limit{40, 40};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    if (StoreMachineId(machine.sources, kSmallerAddressId)) return 1;
    // The file has to be gone altogether, the earlier complete one included: after a short write a
    // reader should find nothing and not a cut blob.
    return fs::exists(machine.DataFile()) ? 2 : 0;
  });
  EXPECT_EQ(status, 0) << "1: reported success, 2: partial file left";
}

// Uses pread with its own offset, so it starts at the first byte wherever the descriptor stands
// and does not move it.
std::string FileContent(int fd) {
  std::string content;
  char chunk[256];
  off_t offset = 0;
  ssize_t got;
  while ((got = ::pread(fd, chunk, sizeof chunk, offset)) > 0) {
    content.append(chunk, static_cast<std::size_t>(got));
    offset += got;
  }
  return content;
}

TEST(MachineIdLockTest, ReaderWaitsWhileAnotherProcessRewritesTheFile) {
  FakeMachine machine;
  ASSERT_TRUE(StoreMachineId(machine.sources, kFirstAddressId));
  std::ifstream in(machine.DataFile(), std::ios::binary);
  // Must be read before the holder starts, because the child empties the file and writes this copy
  // back.
  const std::string blob(std::istreambuf_iterator<char>(in), {});

  // Anyone reading while the lock is held sees an empty file.
  FileHolder holder(machine.DataFile(), [&](int fd, int) {
    if (::ftruncate(fd, 0) != 0) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return ::pwrite(fd, blob.data(), blob.size(), 0) == static_cast<ssize_t>(blob.size()) ? 0 : 2;
  });
  ASSERT_TRUE(holder.Ready());
  // Runs while the file is empty for about 300 ms. A reader that did not wait for the lock would
  // find no identifier here.
  EXPECT_EQ(machine.Stored(), kFirstAddressId);
  EXPECT_EQ(holder.Wait(), 0);
}

TEST(MachineIdLockTest, WriterLeavesTheFileAloneUntilItHoldsTheLock) {
  FakeMachine machine;
  ASSERT_TRUE(StoreMachineId(machine.sources, kFirstAddressId));
  std::ifstream in(machine.DataFile(), std::ios::binary);
  const std::string blob(std::istreambuf_iterator<char>(in), {});

  // Compares after 300 ms, while the parent is already trying to store. A writer that emptied the
  // file on opening it, before getting the lock, would be seen.
  FileHolder holder(machine.DataFile(), [&](int fd, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return FileContent(fd) == blob ? 0 : 1;
  });
  ASSERT_TRUE(holder.Ready());
  EXPECT_TRUE(StoreMachineId(machine.sources, kSmallerAddressId));
  EXPECT_EQ(holder.Wait(), 0) << "the file changed while another process held it";
  EXPECT_EQ(machine.Stored(), kSmallerAddressId);
}

TEST(MachineIdLockTest, FileHeldForLongerThanThreeSecondsCannotBeRead) {
  FakeMachine machine;
  ASSERT_TRUE(StoreMachineId(machine.sources, kFirstAddressId));

  {
    FileHolder holder(machine.DataFile(), HoldUntilReleased);
    ASSERT_TRUE(holder.Ready());
    // The holder lets go only when Wait() is called below, so this read has to give up by itself
    // or the test would hang.
    EXPECT_FALSE(machine.Stored());
    EXPECT_EQ(holder.Wait(), 0);
  }
  // Once released, the file reads as before: giving up did not change it.
  EXPECT_EQ(machine.Stored(), kFirstAddressId);
}

TEST(MachineIdCacheTest, KeepsTheFirstIdWithoutLookingAgain) {
  FakeMachine machine;
  machine.Add(kPhysical);
  MachineIdCache cache;
  EXPECT_EQ(cache.Get(machine.sources), kFirstAddressId);

  // Everything the computation reads now answers differently.
  ASSERT_TRUE(StoreMachineId(machine.sources, "Z-0123456789ABCDEF0123456789ABCDEF0123"));
  machine.addresses["enp0s31f6"] = kSmallerAddress;
  machine.SetVirtualBox();
  // Proves that a new computation would now differ; without this the checks on the cache would
  // show nothing.
  ASSERT_EQ(ComputeMachineId(machine.sources), "Z-0123456789ABCDEF0123456789ABCDEF0123");

  EXPECT_EQ(cache.Get(machine.sources), kFirstAddressId);
  fs::remove(machine.DataFile());
  EXPECT_EQ(cache.Get(machine.sources), kFirstAddressId);
  // The cached answer neither reads the file nor puts it back.
  EXPECT_FALSE(fs::exists(machine.DataFile()));
  EXPECT_EQ(machine.guidCalls, 0u);
}

TEST(MachineIdCacheTest, FallbackIsNotKept) {
  FakeMachine machine;
  MachineIdCache cache;
  EXPECT_EQ(cache.Get(machine.sources), kFallbackMachineId);
  machine.Add(kPhysical);
  EXPECT_EQ(cache.Get(machine.sources), kFirstAddressId);
  machine.addresses["enp0s31f6"] = kSmallerAddress;
  // The stored file would answer with kFirstAddressId by itself. With it gone and the address
  // changed, the same identifier can come from the cache alone.
  fs::remove(machine.DataFile());
  EXPECT_EQ(cache.Get(machine.sources), kFirstAddressId);
}

TEST(MachineIdTest, OtherAccountsReadTheIdAndMayCreateTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  FakeMachine machine;
  machine.SetVirtualBox();
  machine.ShareWithOtherAccounts();
  const auto asNobody = [&](auto body) {
    return ComputeInChild([&] {
      // The group goes first, because after giving up the user id the process may no longer change
      // its group. All three ids of each kind are set, so the child cannot switch back.
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
        return std::string("could not drop privileges");
      }
      return body();
    });
  };

  EXPECT_EQ(ComputeMachineId(machine.sources), kFirstGuidId);
  EXPECT_EQ(asNobody([&] { return ComputeMachineId(machine.sources); }), kFirstGuidId);

  // The folder made by one account takes another account's file.
  fs::remove(machine.DataFile());
  // The child starts with the parent's count of 1, so the GUID it draws is the second.
  EXPECT_EQ(asNobody([&] { return ComputeMachineId(machine.sources); }), kSecondGuidId);
  struct stat file {};
  ASSERT_EQ(::lstat(machine.DataFile().c_str(), &file), 0);
  EXPECT_EQ(file.st_uid, 65534u);
  EXPECT_EQ(machine.Stored(), kSecondGuidId);
}

// Bytes this process has read so far, from files and pipes alike.
std::uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // Each line is a name with a colon and a number, so the pairs can be read with plain extraction.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// What the shared data path holds, to tell whether anyone wrote through it.
struct FileSnapshot {
  ino_t inode = 0;
  // -1 marks a path that cannot be examined, which keeps it apart from an empty file.
  off_t size = -1;
  std::string head;  // the first KiB
  // Compares all three fields: a replaced file changes the inode, a longer or shorter one the
  // size, and one rewritten in place the head.
  bool operator==(const FileSnapshot&) const = default;
};
FileSnapshot Snapshot(const fs::path& path) {
  FileSnapshot snapshot;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return snapshot;
  snapshot.inode = st.st_ino;
  snapshot.size = st.st_size;
  std::ifstream in(path, std::ios::binary);
  snapshot.head.resize(1024);
  in.read(snapshot.head.data(), static_cast<std::streamsize>(snapshot.head.size()));
  // Cuts the text to what was really read, since a file shorter than 1024 bytes would otherwise
  // end in zeros.
  snapshot.head.resize(static_cast<std::size_t>(in.gcount()));
  return snapshot;
}

// Whatever another account put at the shared path before we came, we read
// no more than a few KiB of it, take no identifier it may rewrite, and write
// nothing through it: our identifier goes to our own folder.
TEST(MachineIdTest, WhatAnotherAccountPlantedIsNeitherTrustedNorWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  const std::string planted = "Z-0123456789ABCDEF0123456789ABCDEF0123";
  // The blob is valid, with the right entropy and machine identity, so it has to be refused for
  // who can write it and not because it fails to decode.
  const auto writePlanted = [&](const FakeMachine& m, mode_t mode) {
    const sys::Bytes blob = m.Protect(Utf16Le(u"Z-0123456789ABCDEF0123456789ABCDEF0123"));
    FakeMachine::WriteFile(m.DataFile(), std::string(blob.begin(), blob.end()));
    return ::chmod(m.DataFile().c_str(), mode) == 0 ? 0 : 1;
  };
  const struct {
    const char* name;
    bool ourFolder;                                  // else the other account makes it, 01777
    std::function<int(const FakeMachine&)> asOther;  // 0 when planted
    std::function<void(const FakeMachine&)> asUs;
  } kCases[] = {
      {"identifier in the other account's folder", false, [&](const FakeMachine& m) { return writePlanted(m, 0644); },
       nullptr},
      {"identifier that anyone may rewrite", true, [&](const FakeMachine& m) { return writePlanted(m, 0666); },
       nullptr},
      {"sparse file of 64 MiB", true,
       [](const FakeMachine& m) {
         FakeMachine::WriteFile(m.DataFile(), "");
         // Sets a length of 67108864 bytes without writing them; a reader that took in the whole
         // file would exceed the limit checked below.
         return ::truncate(m.DataFile().c_str(), 64 << 20) == 0 ? 0 : 1;
       },
       nullptr},
      // Made here because this system protects hard links; where it does
      // not, any account can link to a file it cannot write.
      {"second name of one of our files", true, nullptr,
       [](const FakeMachine& m) {
         FakeMachine::WriteFile(m.root / "victim", "keep");
         fs::create_hard_link(m.root / "victim", m.DataFile());
       }},
  };
  for (const auto& c : kCases) {
    FakeMachine machine;
    machine.Add(kPhysical);
    machine.SetVirtualBox();
    if (c.ourFolder) {
      // Creates the folder under our own account before the other one gets its turn.
      ASSERT_EQ(StoredMachineIdPath(machine.sources), machine.DataFile().string()) << c.name;
    }
    machine.ShareWithOtherAccounts();
    if (c.asOther) {
      ASSERT_EQ(testing_support::RunUnprivileged([&] {
                  // mkdir applies the umask to its mode, so the exact 01777 needs the separate
                  // chmod.
                  if (!c.ourFolder && (::mkdir(machine.CommonFolder().c_str(), 0) != 0 ||
                                       ::chmod(machine.CommonFolder().c_str(), 01777) != 0)) {
                    return 1;
                  }
                  return c.asOther(machine);
                }),
                0)
          << c.name;
    }
    if (c.asUs) c.asUs(machine);
    const FileSnapshot before = Snapshot(machine.DataFile());
    // Taken after the snapshot, whose own reading would otherwise count against the limit.
    const std::uint64_t readBefore = BytesReadSoFar();

    EXPECT_EQ(ComputeMachineId(machine.sources), kFirstGuidId) << c.name;
    EXPECT_EQ(ComputeMachineId(machine.sources), kFirstGuidId) << c.name;
    // Both computations together stay under 1 MiB, a 64th of the sparse file's length.
    EXPECT_LT(BytesReadSoFar() - readBefore, 1u << 20) << c.name;
    EXPECT_EQ(machine.guidCalls, 1u) << c.name;
    EXPECT_NE(machine.Stored(), planted) << c.name;
    EXPECT_TRUE(fs::is_regular_file(machine.UserDataFile())) << c.name;
    EXPECT_TRUE(Snapshot(machine.DataFile()) == before) << c.name;
    // The planted file is the one entry, so no temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(machine.CommonFolder()), {}), 1) << c.name;
    if (fs::exists(machine.root / "victim")) {
      EXPECT_EQ(testing_support::ReadTextFile(machine.root / "victim"), "keep") << c.name;
    }
  }
}

TEST(MachineIdTest, ReadsPermanentAddressesOfRealInterfacesOnly) {
  // Every network namespace has a loopback interface; its address is zero.
  EXPECT_EQ(ReadPermanentAddress("lo"), "00:00:00:00:00:00");
  // Each name could go wrong in its own way. The third does not fit the system's 16-byte name
  // field, and the last has a zero byte inside: handed on as a C string it would be read as "lo"
  // and give the loopback address.
  for (const std::string& name :
       {std::string(), std::string("no-such-if0"), std::string("name-longer-than-ifnamsiz"), std::string("lo\0x", 4)}) {
    EXPECT_FALSE(ReadPermanentAddress(name)) << name;
  }
}

}  // namespace
}  // namespace env
