# The fuzz build (TESSARAN_FUZZ=ON, clang): every library is instrumented for libFuzzer's coverage
# and built with AddressSanitizer and UBSan; the targets under fuzz/ add the fuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # clang before 19 does not define __cpp_concepts 202002, which libstdc++ 12 requires for <expected>.
  message(FATAL_ERROR "TESSARAN_FUZZ needs clang 19 or later (CXX=clang++-19)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)

# qpdf 11.3's <qpdf/JSON.hh> defines two nested classes whose defaulted virtual destructors destroy a
# std::vector<JSON> / std::map<std::string, JSON> while JSON is still incomplete; g++ accepts that,
# clang (which instantiates the C++20 constexpr destructors at once) does not. The fuzz build reads
# a copy of that header whose two destructors are only declared: they are defined in libqpdf, and
# our sources never create those classes.
set(tq_qpdf_json /usr/include/qpdf/JSON.hh)
if(EXISTS ${tq_qpdf_json})
  file(READ ${tq_qpdf_json} text)
  string(REPLACE "virtual ~JSON_dictionary() = default;" "virtual ~JSON_dictionary();" text "${text}")
  string(REPLACE "virtual ~JSON_array() = default;" "virtual ~JSON_array();" text "${text}")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/qpdf-compat/qpdf)
  file(WRITE ${CMAKE_BINARY_DIR}/qpdf-compat/JSON.hh.new "${text}")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/qpdf-compat/JSON.hh.new ${CMAKE_BINARY_DIR}/qpdf-compat/qpdf/JSON.hh
       ONLY_IF_DIFFERENT)
  include_directories(BEFORE SYSTEM ${CMAKE_BINARY_DIR}/qpdf-compat)
endif()
