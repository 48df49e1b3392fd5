# AddressSanitizer and UndefinedBehaviorSanitizer. ORVELLE_SANITIZE builds
# everything with them (scripts/test runs the tests so a second time); the
# fuzz targets always carry them.
set(ORVELLE_SANITIZER_FLAGS
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(ORVELLE_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)

if(ORVELLE_SANITIZE)
  add_compile_options(${ORVELLE_SANITIZER_FLAGS})
  add_link_options(${ORVELLE_SANITIZER_LINK_FLAGS})
endif()
