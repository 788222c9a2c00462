// The UI end of the bridge without a web view: a peer of our own speaks the
// protocol to the listening socket while the UI thread runs its context.
#include "htmlui/script_bridge_host.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "scriptable/handler_contract.h"
#include "scriptable/mshtml_external.h"
#include "com/bstr.h"
#include "support/scratch_folder.h"

namespace htmlui {
namespace {

class Echo : public MSHTMLExternal {
 public:
  com::UINT GetMethodTable(const MethodEntry** table) override {
    static const MethodEntry kTable[] = {{u"echo", AsHandler(&Echo::EchoText)}};
    *table = kTable;
    return 1;
  }
  void OnDocumentComplete(MSHTMLClient*) override {}
  com::HRESULT EchoText(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result) {
    if (auto hr = CheckHandlerCall(flags, params, com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET, {com::VT_BSTR});
        com::FAILED(hr))
      return hr;
    return result ? com::VariantCopy(result, &ScriptArgument(params, 0)) : com::S_OK;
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
