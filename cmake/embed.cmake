# Script mode: turns the file IN into a C++ source OUT defining
# corvane::embedded::SYMBOL as a std::string_view over its exact bytes.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
# Break the initialiser into lines of 16 bytes so compilers stay fast.
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n" body "${body}")
file(WRITE "${OUT}"
"// Generated from ${IN}; do not edit.\n#include <string_view>\nnamespace corvane::embedded {\nnamespace {\nconstexpr char kData[] = {\n${body}'\\0'};\n}  // namespace\nextern const std::string_view ${SYMBOL};\nconst std::string_view ${SYMBOL}{kData, ${size}};\n}  // namespace corvane::embedded\n")
