# Turns one data file into a C++ source holding its bytes, so the program
# carries its data without reading anything at run time.
#   cmake -DINPUT=file -DOUTPUT=out.cpp -DSYMBOL=name -DNAMESPACE=ns -P embed.cmake
# The source defines `const unsigned char ns::name[]` (the bytes and one
# trailing zero, so a text file can be viewed as a C string) and
# `const std::size_t ns::name_size` (the file's length).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Line breaks keep the generated file friendly to editors and compilers.
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time; do not edit.\n"
  "#include <cstddef>\n"
  "namespace ${NAMESPACE} {\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_size;\n"
  "alignas(16) const unsigned char ${SYMBOL}[] = {\n${bytes}0x00};\n"
  "const std::size_t ${SYMBOL}_size = ${size};\n"
  "}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
