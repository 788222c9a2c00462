// The product's names as this build sets them (CMakeLists.txt checks each):
// what the reports and the user's folders show of the product, and what
// tells this installer's instances from other products'.
#pragma once

#if !defined(STUB_PRODUCT_ID) || !defined(STUB_CACHE_FOLDER_NAME) || !defined(STUB_LOG_FOLDER_NAME) || \
    !defined(STUB_INSTANCE_NAME)
#error "The product's names are build-time settings (CMakeLists.txt)"
#endif

namespace product {

// The id the installer reports; the product's object takes it (exactly) as
// its Pro edition's.
inline constexpr char kProProductId[] = STUB_PRODUCT_ID;
// The Pro edition's folders in the user's cache folder: the download's, and
// the one that keeps the copies of setup's logs.
inline constexpr char kProFolderName[] = STUB_CACHE_FOLDER_NAME;
inline constexpr char kProLogFolderName[] = STUB_LOG_FOLDER_NAME;
// The single-instance name: the product's name without its blanks, then
// "DownloadManager". Installers of one product find each other by it, and
// leave another product's installer alone.
inline constexpr char kInstanceName[] = STUB_INSTANCE_NAME;

}  // namespace product
