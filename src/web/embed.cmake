# Writes a C++ source file that holds the given files as byte arrays, so the
# program carries its stylesheet and reads nothing from disk at run time.
#   cmake -DROOT=<dir> -DOUT=<file.cpp> -DFILES="a;b;c" -P embed.cmake
# FILES are paths relative to ROOT; they keep those paths inside the program.
set(body "// Generated from the files under src/web by embed.cmake; do not edit.\n")
string(APPEND body "#include \"web/server.hpp\"\n\nnamespace vorl::web {\nnamespace {\n")
set(entries "")
set(i 0)
foreach(f IN LISTS FILES)
  file(READ "${ROOT}/${f}" hex HEX)
  file(SIZE "${ROOT}/${f}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char kFile${i}[] = {\n${bytes}0};\n")
  string(APPEND entries "      {\"${f}\", std::string_view(reinterpret_cast<const char*>(kFile${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst std::vector<EmbeddedFile>& assets() {\n")
string(APPEND body "  static const std::vector<EmbeddedFile> kFiles = {\n${entries}  };\n  return kFiles;\n}\n\n}  // namespace vorl::web\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
