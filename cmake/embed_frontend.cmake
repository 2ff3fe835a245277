# Writes a C++ source that embeds every file of a folder (the built front end) into the binary,
# as a table sorted by path. Run at build time: `cmake -DDIST=... -DOUT=... -P embed_frontend.cmake`.
# The file is rewritten only when its text changes, and the text carries each file's digest, so
# a changed front end recompiles exactly one translation unit.
set(entries "")
set(blobs "")
set(files "")
if(EXISTS "${DIST}/index.html")
  file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
  list(SORT files)
endif()
set(index 0)
foreach(rel ${files})
  file(SHA256 "${DIST}/${rel}" digest)
  file(SIZE "${DIST}/${rel}" size)
  string(APPEND blobs
    "// ${rel} ${size} ${digest}\n"
    "__asm__(\".section .rodata\\n.balign 16\\nkorvel_ui_${index}:\\n.incbin \\\"${DIST}/${rel}\\\"\\n.byte 0\\n.previous\");\n"
    "extern \"C\" const unsigned char korvel_ui_${index}[];\n")
  string(APPEND entries "  {\"${rel}\", {korvel_ui_${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Generated from the built front end; do not edit.\n#include \"server/http/assets_table.hpp\"\n\n${blobs}\nnamespace korvel_server::assets {\nconst std::span<const EmbeddedUiFile> embedded_ui_files() {\n  static const EmbeddedUiFile table[] = {\n${entries}    {\"\", {}},\n  };\n  return {table, sizeof(table) / sizeof(table[0]) - 1};\n}\n}  // namespace korvel_server::assets\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
