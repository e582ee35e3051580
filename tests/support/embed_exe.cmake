# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P embed_exe.cmake: writes the
# bytes of INPUT as the definition of launcher_kit::kit_game_exe(), which
# the disc kit puts on its release discs as the boot program.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" n)
if(n EQUAL 0)
  message(FATAL_ERROR "embed_exe: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Written by tests/support/embed_exe.cmake from the built kit_game.exe.\n"
  "#include \"tests/support/launcher_kit.h\"\n\n"
  "namespace launcher_kit {\n\n"
  "namespace {\nconst uint8_t kExe[] = {\n${bytes}\n};\n}  // namespace\n\n"
  "Bytes kit_game_exe() { return Bytes(kExe, kExe + sizeof kExe); }\n\n"
  "}  // namespace launcher_kit\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
