# Writes the source that carries the built-in font files in the executable.
#
#   cmake -DMANIFEST=font_manifest.json -DMODULES=node_modules -DOUTPUT=library_fonts.cpp -P embed_fonts.cmake
#
# Every file the manifest names is taken from its npm package under MODULES (web fonts from
# their TrueType conversion under MODULES/.lumora-fonts, made by tools/setup) and checked against
# the manifest's SHA-256; a missing or different file stops the build. The output holds one
# assembler `.incbin` per file and the tables of library_fonts.h over them, so the bytes are part
# of the executable and nothing is read from disk when it runs. The output is rewritten only when
# its text changes.
cmake_minimum_required(VERSION 3.25)

foreach(variable MANIFEST MODULES OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "embed_fonts.cmake: ${variable} is not set")
  endif()
endforeach()

file(READ "${MANIFEST}" manifest)
string(JSON files GET "${manifest}" files)
string(JSON count LENGTH "${files}")
math(EXPR last "${count} - 1")

set(asm "")
set(font_rows "")
set(licence_rows "")
set(missing "")
foreach(i RANGE ${last})
  string(JSON entry GET "${files}" ${i})
  string(JSON name GET "${entry}" file)
  string(JSON kind GET "${entry}" kind)
  string(JSON package GET "${entry}" package)
  string(JSON source GET "${entry}" source)
  string(JSON expected GET "${entry}" sha256)
  if(source MATCHES "\\.woff2?$")
    set(path "${MODULES}/.lumora-fonts/${name}")
  else()
    set(path "${MODULES}/${package}/${source}")
  endif()
  if(NOT EXISTS "${path}")
    string(APPEND missing "\n  ${name}: ${path} is missing")
    continue()
  endif()
  file(SHA256 "${path}" actual)
  if(NOT actual STREQUAL expected)
    string(APPEND missing "\n  ${name}: ${path} has SHA-256 ${actual}, the manifest pins ${expected}")
    continue()
  endif()
  string(APPEND asm "    .global lumora_embedded_${i}\n    .hidden lumora_embedded_${i}\n"
    "    .balign 16\nlumora_embedded_${i}:\n    .incbin \"${path}\"\n"
    "    .global lumora_embedded_${i}_end\n    .hidden lumora_embedded_${i}_end\nlumora_embedded_${i}_end:\n")
  string(APPEND declarations "extern \"C\" unsigned char const lumora_embedded_${i}[], lumora_embedded_${i}_end[];\n")
  set(row "        { \"${name}\", bytes(lumora_embedded_${i}, lumora_embedded_${i}_end) },\n")
  if(kind STREQUAL "licence")
    string(APPEND licence_rows "${row}")
  else()
    string(APPEND font_rows "${row}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "The built-in font files do not match engine/render/fonts/font_manifest.json; run tools/setup:${missing}")
endif()

set(text "// Generated from engine/render/fonts/font_manifest.json by engine/render/fonts/embed_fonts.cmake.
#include \"render/fonts/library_fonts.h\"

asm(R\"(
    .section .rodata.lumora_fonts,\"a\",@progbits
    .global lumora_embedded_manifest
    .hidden lumora_embedded_manifest
lumora_embedded_manifest:
    .incbin \"${MANIFEST}\"
    .global lumora_embedded_manifest_end
    .hidden lumora_embedded_manifest_end
lumora_embedded_manifest_end:
${asm}    .previous
)\");

extern \"C\" unsigned char const lumora_embedded_manifest[], lumora_embedded_manifest_end[];
${declarations}
namespace library_fonts {

namespace {

// The bytes between two labels of the assembler block above.
std::span<unsigned char const> bytes(unsigned char const* begin, unsigned char const* end)
{
    return { begin, reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(begin) };
}

}

std::span<File const> files()
{
    static File const files[] = {
${font_rows}    };
    return files;
}

std::span<File const> licences()
{
    static File const licences[] = {
${licence_rows}    };
    return licences;
}

std::string_view manifest()
{
    auto const text = bytes(lumora_embedded_manifest, lumora_embedded_manifest_end);
    return { reinterpret_cast<char const*>(text.data()), text.size() };
}

}
")

if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
