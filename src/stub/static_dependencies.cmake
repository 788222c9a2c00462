# What the programs a person receives carry inside (build/stub, the release
# installer, the web process's module and the tests' copies of build/stub):
# included by the top-level CMakeLists.txt before its find_package calls,
# whose imported targets it turns to Debian's static archives.
#
# Linked in: libstdc++ (its symbol versions follow the compiler, and a
# distribution with an older GCC refuses the program), minizip
# (libminizip.so.1 is not installed by default, and some distributions name
# it differently) and zlib. libcurl stays shared: its static archive needs
# Kerberos's GSS-API, of which Debian ships no static archive, and
# libcurl.so.4 is the same soname on every major distribution. OpenSSL's
# libcrypto stays shared too: linked in, it made the installer 3.6 MiB
# larger (6.1 MB in all), while libcurl.so.4 of the distributions that ship
# OpenSSL 3 loads libcrypto.so.3 into the process anyway. libgcc's
# unwinder stays shared too (libgcc_s.so.1, the same soname since GCC 3 and
# loaded by glibc itself for thread cancellation): GCC 12's static
# libgcc_eh calls _dl_find_object, which needs glibc 2.35.
#
# Only the default builds link so: AddressSanitizer and ThreadSanitizer
# intercept the C++ runtime and allocation functions, and a static libstdc++
# beside their shared runtimes is a known source of false reports and
# failed interception, so sanitizer and fuzzer builds stay dynamic.
if(STUB_SANITIZE OR STUB_SANITIZE_THREAD OR STUB_FUZZERS)
  set(STUB_STATIC_DEPENDENCIES OFF)
else()
  set(STUB_STATIC_DEPENDENCIES ON)
endif()

# A build folder configured the other way has the other kind of library in
# its cache: look it up again. OpenSSL is shared in every build; a folder
# that linked it in before looks the shared library up again.
foreach(library OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY)
  if(DEFINED CACHE{${library}} AND "$CACHE{${library}}" MATCHES "[.]a$")
    unset(${library} CACHE)
  endif()
endforeach()
foreach(library ZLIB_LIBRARY_RELEASE)
  if(DEFINED CACHE{${library}})
    if(STUB_STATIC_DEPENDENCIES AND NOT "$CACHE{${library}}" MATCHES "[.]a$")
      unset(${library} CACHE)
    elseif(NOT STUB_STATIC_DEPENDENCIES AND "$CACHE{${library}}" MATCHES "[.]a$")
      unset(${library} CACHE)
    endif()
  endif()
endforeach()

if(STUB_STATIC_DEPENDENCIES)
  set(ZLIB_USE_STATIC_LIBS TRUE)
  # GTK loads the system's libz and WebKit the system's libstdc++, and GTK's
  # link flags export the program's symbols (--export-dynamic): these
  # archives' symbols stay local to the program that links them, so that
  # those libraries never bind to our copies. The project's own archives stay
  # exported as before: a debugger without the debug files still names the
  # program's functions.
  add_link_options(-Wl,--exclude-libs,libz.a:libminizip.a:libstdc++.a:libgcc.a)
endif()

# Minizip's archive in place of the shared library that pkg-config names,
# after the top-level find_package and pkg_check_modules calls.
function(stub_use_static_minizip)
  if(NOT STUB_STATIC_DEPENDENCIES)
    return()
  endif()
  find_library(STUB_MINIZIP_ARCHIVE NAMES libminizip.a REQUIRED)
  set_property(TARGET PkgConfig::MINIZIP PROPERTY INTERFACE_LINK_LIBRARIES ${STUB_MINIZIP_ARCHIVE} ZLIB::ZLIB)
endfunction()

# A program or module that a person receives: the C++ runtime linked in. No
# C++ object crosses a shared library's boundary in these: GTK, WebKit,
# GLib, libcurl and X11 are C interfaces. The static libstdc++ of Debian 12
# refers to arc4random (glibc 2.36) from code of std::random_device that
# its locale support drags in: arc4random_before_glibc_2_36.cpp gives the
# program its own, hidden, definition.
function(stub_link_as_shipped target)
  if(STUB_STATIC_DEPENDENCIES)
    target_link_options(${target} PRIVATE -static-libstdc++)
    target_link_libraries(${target} PRIVATE stub_glibc_compatibility)
  endif()
endfunction()
