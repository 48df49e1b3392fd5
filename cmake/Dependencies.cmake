# Everything comes from Debian's packages (scripts/install-deps). The command
# needs the first three; the rest only what their option builds.
find_package(CURL REQUIRED)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)

if(ORVELLE_SANDBOX)
  find_package(Threads REQUIRED)
  # cpp-httplib is built with OpenSSL; its flags must match the library's.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  # The sandbox serves TLS connections itself; tests make throwaway
  # certificates with it.
  find_package(OpenSSL REQUIRED)
endif()
if(ORVELLE_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVELLE_BENCH)
  find_package(benchmark REQUIRED)
endif()
