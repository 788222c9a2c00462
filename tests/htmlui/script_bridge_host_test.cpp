// The UI end of the bridge without a web view: a peer of our own speaks the
// protocol to the listening socket while the UI thread runs its context.
#include "htmlui/script_bridge_host.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "com/bstr.h"
#include "scriptable/handler_contract.h"
#include "scriptable/scriptable_object.h"
#include "support/scratch_folder.h"

namespace htmlui {
namespace {

class Echo : public scriptable::ScriptableObject {
 public:
  com::UINT GetMethodTable(const MethodEntry** table) override {
    static const MethodEntry kTable[] = {{u"echo", AsHandler(&Echo::EchoText)}};
    *table = kTable;
    return 1;
  }
  void OnDocumentComplete(DocumentSite*) override {}
  com::HRESULT EchoText(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result) {
    if (auto hr = scriptable::CheckHandlerCall(flags, params, com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET, {com::VT_BSTR});
        com::FAILED(hr))
      return hr;
    return result ? com::VariantCopy(result, &scriptable::ScriptArgument(params, 0)) : com::S_OK;
  }
};

struct ModuleData {
  std::string address, token, folder;
};

ModuleData Read(GVariant* data) {
  g_variant_ref_sink(data);
  const char *a, *t, *f;
  g_variant_get(data, "(&s&s&s)", &a, &t, &f);
  ModuleData out{a, t, f};
  g_variant_unref(data);
  return out;
}

int Connect(const std::string& address) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, address.data(), address.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

// Runs the peer on a thread of its own while this thread iterates the main
// context, as the UI thread does.
template <class Body>
void WithPeer(Body body) {
  std::atomic<bool> finished{false};
  std::thread peer([&] {
    body();
    finished = true;
    g_main_context_wakeup(nullptr);
  });
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  peer.join();
}

webext::Message Hello(const std::string& token) {
  webext::Message m;
  m.kind = webext::MessageKind::kHello;
  m.name = token;
  return m;
}

// Whether the UI end closed the connection before the deadline; the deadline
// only keeps a broken build from hanging the test.
bool ClosedByTheOtherEnd(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return false;
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
}

// One channel's session: hello, then the echo method's number.
struct Page {
  webext::BridgeChannel channel;
  std::int32_t echo = 0;
  explicit Page(const ModuleData& data)
      : channel(Connect(data.address), [](const webext::Message&) { return webext::Message{}; }) {}
  bool Authenticate(const std::string& token) {
    std::optional<webext::Message> hello = channel.Call(htmlui::Hello(token));
    webext::Message get;
    get.kind = webext::MessageKind::kGetMember;
    get.name = "echo";
    std::optional<webext::Message> member = hello && hello->hr == com::S_OK ? channel.Call(get) : std::nullopt;
    echo = member ? member->dispid : 0;
    return echo > 0;
  }
  bool Echoes(const std::string& text) {
    webext::Message call;
    call.kind = webext::MessageKind::kCallMember;
    call.dispid = echo;
    call.args = {text};
    std::optional<webext::Message> reply = channel.Call(call);
    return reply && reply->hr == com::S_OK && reply->value == webext::Value(text);
  }
};

// Connections that have not said hello cannot pile up: one announcing a
// frame larger than a hello is closed at once, those beyond the pending
// limit are refused, the silent ones go at the deadline; the page's calls go
// on throughout, and a web process that comes afterwards is served.
TEST(ScriptBridgeHost, ConnectionsWithoutAHelloAreBoundedWhileThePageKeepsCalling) {
  testing_support::ScratchFolder folder;
  auto* object = new Echo;
  const HelloLimits limits{.deadlineMs = 100, .maxPending = 4};
  std::unique_ptr<ScriptBridgeHost> host = ScriptBridgeHost::Create(folder.path(), object, limits);
  ASSERT_TRUE(host);
  const ModuleData data = Read(host->NewModuleData("/pages"));
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);

  WithPeer([&] {
    Page page(data);
    ASSERT_TRUE(page.Authenticate(data.token));
    const int bomb = Connect(data.address);
    // A length of 64 MiB and the start of its payload.
    const std::string start = std::string("\0\0\0\x04", 4) + std::string(4096, 'x');
    EXPECT_EQ(write(bomb, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    EXPECT_TRUE(ClosedByTheOtherEnd(bomb, giveUp));
    close(bomb);
    std::vector<int> flood;
    for (int i = 0; i < 40; ++i) {
      flood.push_back(Connect(data.address));
      EXPECT_TRUE(page.Echoes("call " + std::to_string(i)));
    }
    for (int fd : flood) {
      EXPECT_TRUE(ClosedByTheOtherEnd(fd, giveUp));
      close(fd);
    }
    EXPECT_TRUE(page.Echoes("after the flood"));
    Page later(data);
    EXPECT_TRUE(later.Authenticate(data.token));
    EXPECT_TRUE(later.Echoes("a later web process"));
  });
  host.reset();
  object->Release();
}

// A module folder too deep for a socket path: the socket goes into a short
// folder of its own, private to us, that goes with the host.
TEST(ScriptBridgeHost, ADeepModuleFolderListensInAPrivateShortFolder) {
  testing_support::ScratchFolder folder;
  const std::string deep = folder / std::string(120, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  auto* object = new Echo;
  std::unique_ptr<ScriptBridgeHost> host = ScriptBridgeHost::Create(deep, object);
  ASSERT_TRUE(host);
  const ModuleData data = Read(host->NewModuleData("/pages"));
  ASSERT_EQ(data.address.rfind("/tmp/stub-bridge-", 0), 0u) << data.address;
  EXPECT_EQ(data.address.substr(0, data.address.rfind('/')), host->ownFolder());
  struct stat st {};
  ASSERT_EQ(lstat(host->ownFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  WithPeer([&] {
    Page page(data);
    ASSERT_TRUE(page.Authenticate(data.token));
    EXPECT_TRUE(page.Echoes("short path"));
  });
  const std::string own = host->ownFolder();
  host.reset();
  EXPECT_NE(access(own.c_str(), F_OK), 0);
  object->Release();
}

TEST(ScriptBridgeHost, ServesAPeerThatPresentsTheTokenAndDropsOneThatDoesNot) {
  testing_support::ScratchFolder folder;
  auto* object = new Echo;
  std::unique_ptr<ScriptBridgeHost> host = ScriptBridgeHost::Create(folder.path(), object);
  ASSERT_TRUE(host);
  const ModuleData data = Read(host->NewModuleData("/pages"));
  EXPECT_EQ(data.folder, "/pages");
  EXPECT_EQ(data.token.size(), 32u);
  EXPECT_EQ(data.address.rfind(folder.path() + "/bridge-", 0), 0u);

  WithPeer([&] {
    webext::BridgeChannel page(Connect(data.address), [](const webext::Message&) { return webext::Message{}; });
    std::optional<webext::Message> hello = page.Call(Hello(data.token));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->hr, com::S_OK);
    EXPECT_EQ(hello->dispid, 1);  // the page gets an object
    webext::Message get;
    get.kind = webext::MessageKind::kGetMember;
    get.name = "echo";
    std::optional<webext::Message> member = page.Call(get);
    ASSERT_TRUE(member);
    webext::Message call;
    call.kind = webext::MessageKind::kCallMember;
    call.dispid = member->dispid;
    call.args = {std::string("round trip")};
    std::optional<webext::Message> reply = page.Call(call);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->hr, com::S_OK);
    EXPECT_EQ(reply->value, webext::Value(std::string("round trip")));
  });

  struct Case {
    const char* name;
    webext::Message first;
  };
  webext::Message early;
  early.kind = webext::MessageKind::kGetMember;
  early.name = "echo";
  const Case refused[] = {
      {"wrong token", Hello(std::string(32, '0'))},
      {"token cut short", Hello(data.token.substr(0, 31))},
      {"a request before the hello", early},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    WithPeer([&] {
      webext::BridgeChannel page(Connect(data.address), [](const webext::Message&) { return webext::Message{}; });
      // Refused: the connection is closed without an answer.
      EXPECT_FALSE(page.Call(c.first));
      EXPECT_TRUE(page.broken());
    });
  }
  host.reset();
  EXPECT_NE(access(data.address.c_str(), F_OK), 0);
  object->Release();
}

}  // namespace
}  // namespace htmlui
