# Writes the tray image (INPUT) as a C++ byte array into OUTPUT.
file(READ ${INPUT} bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
file(WRITE ${OUTPUT} "#include \"desktop/tray.hpp\"\n\nnamespace desktop {\nnamespace {\nconst unsigned char tray_png[] = {${bytes}};\n}\n\nstd::span<const unsigned char> tray_image_png()\n{\n    return tray_png;\n}\n\n} // namespace desktop\n")
