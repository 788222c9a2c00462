// The version of the product that its setup installed, as the setup recorded
// it in the machine's key store: value "VersionString" of the key
// "Software\\Installed\\" + the edition's product code.
//
// Any thread.
#pragma once

#include <string>
#include <string_view>

#include "sys/key_store.h"

namespace product {

constexpr char kInstalledProductsKey[] = "Software\\Installed";
constexpr char kVersionValueName[] = "VersionString";

// The edition's product code, a build-time setting: an upper-case GUID in
// braces, 38 characters.
const std::string& EditionProductCode(bool isProEdition);

// True for a product code of that form.
bool IsProductCode(std::string_view text);

// The key under which the setup records the product's facts.
std::string InstalledProductKey(std::string_view productCode);

// The recorded version, or empty text when the product is not recorded, the
// code is not a product code, or the version does not fit the 255
// characters the query's buffer holds.
std::string QueryInstalledVersion(const std::string& productCode);
std::string QueryInstalledVersion(const sys::KeyStore& store, const std::string& productCode);

}  // namespace product
