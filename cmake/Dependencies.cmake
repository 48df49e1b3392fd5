# Everything comes from Debian's packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
# Tests make throwaway certificates with it.
find_package(OpenSSL REQUIRED)
# cpp-httplib is built with OpenSSL; its flags must match the library's.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(ORVELLE_BENCH)
  find_package(benchmark REQUIRED)
endif()
