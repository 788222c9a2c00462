// window.external in a page of the web process: an instance of a JSCClass
// whose vtable forwards every property get, set, has and delete to the UI
// process, where the script object answers them through IDispatchEx.
//
// Web process, main thread only.
#pragma once

#include <cstdint>
#include <vector>

typedef struct _JSCContext JSCContext;

namespace webext {

class BridgeChannel;
class ScriptObjectTable;

// What the pages of this web process share: the channel to the UI process
// and the table of script objects it holds.
struct ModuleState {
  BridgeChannel* channel = nullptr;
  ScriptObjectTable* objects = nullptr;
  // Released handles wait until no script runs: a release sent after a reply
  // may be read together with it, before the reply's value is used.
  std::vector<std::uint64_t> releases;
  unsigned releaseIdle = 0;
};

// Defines window.external in the context of a document of the page folder;
// null when the UI process has no script object for the page.
void InstallExternal(ModuleState& state, JSCContext* context, std::uint64_t frameId, bool withObject);

// The frame has been destroyed: the objects it holds now are released once
// no script runs (a frame may go in the middle of a script or of a
// collection); objects that a later document of the same number adds stay.
void DropFrameLater(ModuleState& state, std::uint64_t frameId);

// Serves the UI process's requests to call or release a script object.
struct Message;
Message ServeUiRequest(ModuleState& state, const Message& request);

}  // namespace webext
