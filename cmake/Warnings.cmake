# Warning flags for our own targets only; libraries and gtest never see them.
add_library(orvelle_warnings INTERFACE)
target_compile_options(orvelle_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion
  $<$<BOOL:${ORVELLE_WERROR}>:-Werror>)
target_compile_definitions(orvelle_warnings INTERFACE
  $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
