// stubtool reg [--root FOLDER] set KEY NAME VALUE | get KEY NAME | list KEY |
// delete KEY: the machine-wide key store as a product's setup and a person
// use it, without knowing how it is laid out on disk. KEY is written as in
// the registry ("Software\Maker\Product"); the store is the machine's
// (changed by root only) unless --root names another.
//
// get prints the value and a line break; list prints one line per value,
// its name, a tab and its text, in the store's name order.
#include <cstdio>
#include <string>

#include "stubtool/commands.h"
#include "sys/key_store.h"

namespace stubtool {
namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: stubtool reg [--root FOLDER] set KEY NAME VALUE\n"
               "       stubtool reg [--root FOLDER] get KEY NAME\n"
               "       stubtool reg [--root FOLDER] list KEY\n"
               "       stubtool reg [--root FOLDER] delete KEY\n");
  return 2;
}

int Fail(const std::string& what, int error) {
  std::fprintf(stderr, "stubtool reg: %s: %s\n", what.c_str(), sys::KeyStoreErrorText(error).c_str());
  return 1;
}

// Byte for byte: a value may hold any text.
void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int RunReg(Arguments arguments) {
  std::string root = sys::MachineKeyStoreRoot();
  if (arguments.size() >= 2 && arguments[0] == "--root") {
    root = arguments[1];
    arguments = arguments.subspan(2);
  }
  if (arguments.empty() || root.empty()) return Usage();
  const sys::KeyStore store(root);
  const std::string_view verb = arguments[0];
  const Arguments rest = arguments.subspan(1);

  if (verb == "set" && rest.size() == 3) {
    const sys::Result<void> set = store.SetValue(rest[0], rest[1], rest[2]);
    return set.ok() ? 0 : Fail(std::string(rest[0]) + " " + std::string(rest[1]), set.error());
  }
  if (verb == "get" && rest.size() == 2) {
    const sys::Result<std::string> text = store.GetValue(rest[0], rest[1]);
    if (!text.ok()) return Fail(std::string(rest[0]) + " " + std::string(rest[1]), text.error());
    Print(text.value() + "\n");
    return 0;
  }
  if (verb == "list" && rest.size() == 1) {
    const sys::Result<std::vector<std::string>> names = store.ListValues(rest[0]);
    if (!names.ok()) return Fail(std::string(rest[0]), names.error());
    for (const std::string& name : names.value()) {
      // A value deleted since the listing is simply no longer there.
      if (const sys::Result<std::string> text = store.GetValue(rest[0], name); text.ok()) {
        Print(name + "\t" + text.value() + "\n");
      }
    }
    return 0;
  }
  if (verb == "delete" && rest.size() == 1) {
    const sys::Result<void> deleted = store.DeleteKey(rest[0]);
    return deleted.ok() ? 0 : Fail(std::string(rest[0]), deleted.error());
  }
  return Usage();
}

}  // namespace stubtool
