# Everything comes from Debian's packages (scripts/install-deps). The command
# needs the first four; the rest only what their option builds.
find_package(CURL REQUIRED)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
# The progress log's flushes to disk run on a thread of their own.
find_package(Threads REQUIRED)

if(ORVELLE_SANDBOX)
  # The sandbox serves HTTP with Boost.Beast over Asio (headers only), and
  # TLS through Asio's OpenSSL stream; tests make throwaway certificates
  # with OpenSSL.
  find_package(Boost 1.74 REQUIRED)
  find_package(OpenSSL REQUIRED)
endif()
if(ORVELLE_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVELLE_BENCH)
  find_package(benchmark REQUIRED)
endif()
