# cmake -DIN=<file> -DOUT=<.cpp> -DNAME=<identifier> -P embed_bytes.cmake: writes a source
# defining tdr::detail::NAME[] (the file's bytes) and NAME##Size, so a build step can compile a
# file made at build time into a program.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(from ${IN} NAME)
file(CONFIGURE OUTPUT ${OUT} @ONLY CONTENT
     "// Generated from @from@ at build time. Do not edit.\n#include <cstddef>\nnamespace tdr::detail {\nextern const unsigned char @NAME@[];\nextern const std::size_t @NAME@Size;\nconst unsigned char @NAME@[] = {@bytes@};\nconst std::size_t @NAME@Size = @size@;\n}  // namespace tdr::detail\n")
