// The script objects (functions and other objects) of the web process that
// the UI process holds as handles. An entry keeps its JSCValue alive until
// the UI process releases the handle or the frame's document goes away.
//
// Web process, main thread only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/glib_ptr.h"

typedef struct _JSCValue JSCValue;

namespace webext {

class ScriptObjectTable {
 public:
  ScriptObjectTable() = default;
  ScriptObjectTable(const ScriptObjectTable&) = delete;
  ScriptObjectTable& operator=(const ScriptObjectTable&) = delete;

  // A new handle (never 0, never reused) for the value of the given frame.
  std::uint64_t Add(JSCValue* value, std::uint64_t frameId);
  // Borrowed; null for an unknown or dropped handle.
  JSCValue* Find(std::uint64_t handle) const;
  // The frame a handle's object came from; 0 when unknown.
  std::uint64_t FrameOf(std::uint64_t handle) const;
  void Release(std::uint64_t handle);
  std::vector<std::uint64_t> HandlesOf(std::uint64_t frameId) const;
  // The frame's document is gone: its objects may not be called any more.
  void DropFrame(std::uint64_t frameId);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    base::GObjectPtr<JSCValue> value;
    std::uint64_t frameId;
  };
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::uint64_t nextHandle_ = 1;
};

}  // namespace webext
