# Writes OUTPUT: a C++ source defining WebAssets() with the bytes of each
# file in FILES ("path|file" entries, separated by commas), as arrays so
# that any byte of a script is kept as it is. Each file is also kept
# compressed with gzip (made here, once, at its best level: the server never
# compresses a file per request), and named by a version, the start of its
# SHA-256, which the page puts into the file's address so that a browser may
# keep it for good. The content type follows the file's extension.
set(body "// Generated at build time from the page's files.\n#include \"web/web_assets.h\"\n\nnamespace tz4 {\nnamespace {\n")
set(table "")
set(n 0)
string(REPLACE "," ";" FILES "${FILES}")
# The bytes of `file` as the elements of a char array.
function(array_of file out)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
  set(${out}_size ${size} PARENT_SCOPE)
endfunction()
foreach(entry IN LISTS FILES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 url)
  list(GET parts 1 file)
  if(file MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(file MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(file MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  else()
    message(FATAL_ERROR "no content type for ${file}")
  endif()
  file(SHA256 "${file}" sha)
  string(SUBSTRING "${sha}" 0 16 version)
  # -n: no name or time in the header, so that the same file gives the same
  # bytes on every build.
  set(packed "${OUTPUT}.${n}.gz")
  execute_process(COMMAND gzip -9 -n -c "${file}" OUTPUT_FILE "${packed}" RESULT_VARIABLE gzip_status)
  if(NOT gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
  array_of("${file}" plain)
  array_of("${packed}" gzipped)
  file(REMOVE "${packed}")
  string(APPEND body "const char kAsset${n}[] = {${plain}};\n")
  string(APPEND body "const char kAsset${n}Gzip[] = {${gzipped}};\n")
  string(APPEND table "    {\"${url}\", \"${type}\", std::string_view(kAsset${n}, ${plain_size}),\n"
                      "     std::string_view(kAsset${n}Gzip, ${gzipped_size}), \"${version}\"},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND body "const WebAsset kAssets[] = {\n${table}};\n}  // namespace\n\nstd::span<const WebAsset> WebAssets() { return kAssets; }\n\n}  // namespace tz4\n")
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
