/*
 * Reads the version recorded under a product code in a key store. The one-argument query takes the
 * machine's store and passes it to the other, which checks the code's form before building a key
 * from it. A refused code, a failed read and an overlong version all give empty text.
 */
#include "product/installed_version.h"

#include "com/utf16.h"

#ifndef STUB_PRO_PRODUCT_CODE
#error "STUB_PRO_PRODUCT_CODE and STUB_PRODUCT_CODE are build-time settings (CMakeLists.txt)"
#endif

namespace product {
namespace {

// The query's buffer: 256 characters with the terminator.
constexpr std::size_t kVersionBufferCharacters = 256;

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

const std::string& EditionProductCode(bool isProEdition) {
  static const std::string pro = STUB_PRO_PRODUCT_CODE;
  static const std::string other = STUB_PRODUCT_CODE;
  return isProEdition ? pro : other;
}

bool IsProductCode(std::string_view text) {
  constexpr std::string_view kForm = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An X stands for one digit or A to F, so "a" fails; braces and hyphens must match exactly.
    if (kForm[i] == 'X' ? !IsUpperHex(text[i]) : text[i] != kForm[i]) return false;
  }
  return true;
}

std::string InstalledProductKey(std::string_view productCode) {
  return std::string(kInstalledProductsKey) + "\\" + std::string(productCode);
}

std::string QueryInstalledVersion(const std::string& productCode) {
  return QueryInstalledVersion(sys::KeyStore(sys::MachineKeyStoreRoot()), productCode);
}

std::string QueryInstalledVersion(const sys::KeyStore& store, const std::string& productCode) {
  // Anything else would name some other key of the store.
  if (!IsProductCode(productCode)) return {};
  // A UTF-16 unit takes at most three UTF-8 bytes.
  sys::Result<std::string> version =
      store.GetValue(InstalledProductKey(productCode), kVersionValueName, 3 * kVersionBufferCharacters);
  if (!version.ok()) return {};
  // The terminator takes one of the 256 places: 255 units pass, 256 do not. 300 ASCII characters
  // stay under 768 bytes but are refused here.
  if (com::Utf16Length(version.value()) >= kVersionBufferCharacters) return {};
  return std::move(version).value();
}

}  // namespace product
