/*
 * Keeps script values under handle numbers, each tagged with the frame it came from. Add hands out
 * the number, Find and FrameOf look it up without changing the table, and an entry leaves singly
 * through Release or with its whole frame through DropFrame. Numbers count up from 1, so an old
 * handle finds nothing rather than a newer object.
 */
#include "webext/script_object_table.h"

#include <jsc/jsc.h>

#include <utility>

namespace webext {

std::uint64_t ScriptObjectTable::Add(JSCValue* value, std::uint64_t frameId) {
  const std::uint64_t handle = nextHandle_++;
  entries_.emplace(handle, Entry{base::GObjectPtr<JSCValue>(value), frameId});
  return handle;
}

JSCValue* ScriptObjectTable::Find(std::uint64_t handle) const {
  auto it = entries_.find(handle);
  return it == entries_.end() ? nullptr : it->second.value.Get();
}

std::uint64_t ScriptObjectTable::FrameOf(std::uint64_t handle) const {
  auto it = entries_.find(handle);
  return it == entries_.end() ? 0 : it->second.frameId;
}

void ScriptObjectTable::Release(std::uint64_t handle) {
  auto it = entries_.find(handle);
  if (it == entries_.end()) return;
  // Moved out so that the entry is already erased when this reference is dropped at the end of the
  // function.
  const base::GObjectPtr<JSCValue> value = std::move(it->second.value);
  entries_.erase(it);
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
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace webext
