#include "webext/script_object_table.h"

#include <jsc/jsc.h>

namespace webext {

ScriptObjectTable::~ScriptObjectTable() {
  for (auto& [handle, entry] : entries_) g_object_unref(entry.value);
}

std::uint64_t ScriptObjectTable::Add(JSCValue* value, std::uint64_t frameId) {
  const std::uint64_t handle = nextHandle_++;
  entries_.emplace(handle, Entry{JSC_VALUE(g_object_ref(value)), frameId});
  return handle;
}

JSCValue* ScriptObjectTable::Find(std::uint64_t handle) const {
  auto it = entries_.find(handle);
  return it == entries_.end() ? nullptr : it->second.value;
}

std::uint64_t ScriptObjectTable::FrameOf(std::uint64_t handle) const {
  auto it = entries_.find(handle);
  return it == entries_.end() ? 0 : it->second.frameId;
}

void ScriptObjectTable::Release(std::uint64_t handle) {
  auto it = entries_.find(handle);
  if (it == entries_.end()) return;
  JSCValue* value = it->second.value;
  entries_.erase(it);
  g_object_unref(value);
}

std::vector<std::uint64_t> ScriptObjectTable::HandlesOf(std::uint64_t frameId) const {
  std::vector<std::uint64_t> handles;
  for (const auto& [handle, entry] : entries_)
    if (entry.frameId == frameId) handles.push_back(handle);
  return handles;
}

void ScriptObjectTable::DropFrame(std::uint64_t frameId) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.frameId == frameId) {
      g_object_unref(it->second.value);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace webext
