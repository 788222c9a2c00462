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

int Fail(const std::string& what, com::DWORD error) {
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
    const com::DWORD error = store.SetValue(rest[0], rest[1], rest[2]);
    return error ? Fail(std::string(rest[0]) + " " + std::string(rest[1]), error) : 0;
  }
  if (verb == "get" && rest.size() == 2) {
    std::string text;
    if (const com::DWORD error = store.GetValue(rest[0], rest[1], text)) {
      return Fail(std::string(rest[0]) + " " + std::string(rest[1]), error);
    }
    Print(text + "\n");
    return 0;
  }
  if (verb == "list" && rest.size() == 1) {
    std::vector<std::string> names;
    if (const com::DWORD error = store.ListValues(rest[0], names)) return Fail(std::string(rest[0]), error);
    for (const std::string& name : names) {
      std::string text;
      // A value deleted since the listing is simply no longer there.
      if (store.GetValue(rest[0], name, text) == com::ERROR_SUCCESS) {
        Print(name + "\t" + text + "\n");
      }
    }
    return 0;
  }
  if (verb == "delete" && rest.size() == 1) {
    const com::DWORD error = store.DeleteKey(rest[0]);
    return error ? Fail(std::string(rest[0]), error) : 0;
  }
  return Usage();
}

}  // namespace stubtool
