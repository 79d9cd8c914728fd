# Writes a C++ source holding the badge catalogue document as a byte array, so the native core
# names badges without reading a file. Run as a script: -DSRC=<badges.json> -DOUT=<generated .cpp>.
file(READ ${SRC} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
set(body "// Generated from resources/badges.json by cmake/EmbedBadges.cmake; edit scripts/make-badges.mjs.\n")
string(APPEND body "#include <string_view>\n\nnamespace va::account {\n\nnamespace {\n")
string(APPEND body "const char badges[] = {${bytes} 0};\n}  // namespace\n\n")
string(APPEND body "std::string_view embedded_badge_catalogue() { return std::string_view(badges, ${size}); }\n\n")
string(APPEND body "}  // namespace va::account\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
